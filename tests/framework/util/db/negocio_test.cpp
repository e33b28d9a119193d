// The business calculations on in-memory datasets: the cost of a purchased
// item with its explanation, a process step's timing and numbering, the
// financial entries' change logs, copying and duplicating records.
#include "framework/util/db/negocio.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/util/globais.h"

namespace vyn::util {
namespace {

// Builds an in-memory table, columns before rows so that the values in a row line up with the
// columns by position, then moves it into a DataSet and opens it. The result is open in browse
// state, so a test that writes to it must call Edit or Append first. An empty row list gives an
// open dataset without records.
std::unique_ptr<DataSet> Dados(const std::vector<Column>& colunas, const std::vector<MemTable::Row>& linhas) {
  MemTable t;
  for (const Column& c : colunas) t.AddColumn(c);
  for (const MemTable::Row& r : linhas) t.AppendRow(r);
  auto d = std::make_unique<DataSet>(std::move(t));
  d->Open();
  return d;
}

constexpr FieldType kInt = FieldType::dtInt32, kNum = FieldType::dtDouble, kTxt = FieldType::dtAnsiString,
                    kData = FieldType::dtDateTime;

// The fixed middle of the acquisition cost line, between the two amounts and the ICMS rate. It is
// compared byte for byte, so the two leading blanks, the wording and the brackets must match what
// ValorCusto writes.
const char* kAquisicao =
    "  Valor de custo de aquisição (frete, seguro e outras depesas rateados ( (valor unitario valor*qtde "
    "solicitada) / valor dos itens da forma de pagamento) - ";

TEST(ValorCusto, EachRegimeWithAndWithoutIPIAndCostsByteForByte) {
  struct Caso {
    int regime, ipi;
    // The amounts stand in the order of ValorCusto's parameters; the rows below fill them by
    // position, so swapping two would still compile and shift the meaning of the whole table.
    double comICMS, icms, valorIPI, custos, pis, cofins, desconto;
    double custo;
    std::vector<std::string> linhas;
  };
  // The ICMS rate is the ICMS over the price: 180 / 1000 gives 18%. In regime 1 the costs of 100
  // lose that rate and become 82, so the cost is 1000 - 180 + 50 + 82 = 952. In regime 2 without
  // IPI it is 1000 - 180 - 16.5 - 76 - 10 = 717.5. With IPI and costs, 240 / 2000 is 12%, 200
  // becomes 176, and 2000 - 240 + 100 + 176 = 2036. An amount that the regime or the IPI flag
  // leaves out is still passed in, to show that it has no effect.
  const Caso casos[] = {
      // simple regime: only the discount comes off
      {0, 0, 1000, 180, 50, 0, 16.5, 76, 10, 990,
       {"=     R$ 1.000,00 Valor com ICMS", "-        R$ 10,00 Valor do Desconto", "=       R$ 990,00 Valor de custo"}},
      // simple regime, IPI added, costs kept whole
      {0, 1, 100, 18, 5, 50, 0, 0, 0, 155,
       {"=       R$ 100,00 Valor com ICMS", "Empresa contribuinte de IPI (somar Valor do IPI no Valor de custo)",
        "+         R$ 5,00 Valor do IPI",
        std::string("+        R$ 50,00  =        R$ 50,00") + kAquisicao + "18,0000% de aliquota de ICMS.",
        "=       R$ 155,00 Valor de custo"}},
      // normal regime: ICMS off, costs lose the ICMS rate; PIS and COFINS stay
      {1, 1, 1000, 180, 50, 100, 16.5, 76, 0, 952,
       {"=     R$ 1.000,00 Valor com ICMS", "Empresa em Regime Normal", "-       R$ 180,00 Valor do ICMS",
        "Empresa contribuinte de IPI (somar Valor do IPI no Valor de custo)", "+        R$ 50,00 Valor do IPI",
        std::string("+        R$ 82,00  =       R$ 100,00") + kAquisicao + "18,0000% de aliquota de ICMS.",
        "=       R$ 952,00 Valor de custo"}},
      // regime 2: PIS and COFINS off too; no IPI
      {2, 0, 1000, 180, 50, 0, 16.5, 76, 10, 717.5,
       {"=     R$ 1.000,00 Valor com ICMS", "Empresa em Regime Normal", "-       R$ 180,00 Valor do ICMS",
        "-        R$ 16,50 Valor do PIS", "-        R$ 76,00 Valor do COFINS", "-        R$ 10,00 Valor do Desconto",
        "=       R$ 717,50 Valor de custo"}},
      // regime 2 with IPI and costs; a PIS and COFINS of 0 write no line
      {2, 1, 2000, 240, 100, 200, 0, 0, 0, 2036,
       {"=     R$ 2.000,00 Valor com ICMS", "Empresa em Regime Normal", "-       R$ 240,00 Valor do ICMS",
        "Empresa contribuinte de IPI (somar Valor do IPI no Valor de custo)", "+       R$ 100,00 Valor do IPI",
        std::string("+       R$ 176,00  =       R$ 200,00") + kAquisicao + "12,0000% de aliquota de ICMS.",
        "=     R$ 2.036,00 Valor de custo"}},
  };
  for (const Caso& c : casos) {
    // Names the case as regime/ipi in a failure message, since the checks in the loop share the
    // same source lines.
    SCOPED_TRACE(std::to_string(c.regime) + "/" + std::to_string(c.ipi));
    auto cfg = Dados({{"REGIME_FEDERAL", kInt}, {"CONTRIBUINTE_IPI", kInt}}, {{c.regime, c.ipi}});
    const TRetornoPadrao r = ValorCusto(*cfg, c.comICMS, c.icms, c.valorIPI, c.custos, c.pis, c.cofins, c.desconto);
    std::string esperado;
    // The lines are joined by a lone carriage return, with none after the last one.
    for (size_t i = 0; i < c.linhas.size(); ++i) esperado += (i ? "\r" : "") + c.linhas[i];
    EXPECT_EQ(r.Result_string, esperado);
    EXPECT_DOUBLE_EQ(r.Result_double, c.custo);
  }
  // With a price of 0 there is no base for the ICMS rate, which is ICMS divided by price. The
  // expected outcome is a cost of 0 and an empty explanation, even though the other amounts are
  // 10.
  auto cfg = Dados({{"REGIME_FEDERAL", kInt}, {"CONTRIBUINTE_IPI", kInt}}, {{2, 1}});
  const TRetornoPadrao zero = ValorCusto(*cfg, 0, 10, 10, 10, 10, 10, 10);
  EXPECT_EQ(zero.Result_double, 0);
  EXPECT_EQ(zero.Result_string, "");
}

TEST(ValorCusto, TheCurrencyFormIsTheRegionalOne) {
  EXPECT_EQ(FormataMoeda(1234.56), "R$ 1.234,56");
  EXPECT_EQ(FormataMoeda(0), "R$ 0,00");
  EXPECT_EQ(FormataMoeda(-0.5), "-R$ 0,50");
  // A 5 in the third decimal is expected to go up to ,01, although 1234567.005 has no exact binary
  // form. The other cases cover the dot for thousands, the comma for decimals and a minus sign
  // that stands before the currency symbol.
  EXPECT_EQ(FormataMoeda(1234567.005), "R$ 1.234.567,01");
}

// Keeps two datasets with the same columns: etapa_ is the step being calculated, and consulta_
// holds the look-up rows whose sequences and codes count as taken. CalcularProPro receives both
// and writes its results into the current record of etapa_.
class ProPro : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<Column> colunas = {{"Codigo", kTxt, 20},     {"Seq", kInt},
                                         {"hr_estimadas", kNum},   {"travar_hr_total", kInt},
                                         {"hr_estimadas_UNI", kNum}, {"estimativa_time_uni", kTxt, 20},
                                         {"Tempo_setup", kData},   {"tempo_setup_time", kData},
                                         {"total_hrs", kNum},      {"TOTAL_HRS_TIME", kTxt, 20}};
    // A row of default values, which read as null, so the result fields start empty and a test can
    // tell whether the calculation wrote them.
    const MemTable::Row vazia(colunas.size());
    MemTable::Row existente = vazia;
    existente[0] = Value("P00110");
    existente[1] = Value(10);
    etapa_ = Dados(colunas, {existente});
    // The look-up rows take sequence 10 with code P00110, sequence 20 with an unrelated code, and
    // code P00130 without a sequence. Sequence and code can therefore collide independently of
    // each other.
    MemTable::Row a = vazia, b = vazia, c = vazia;
    a[0] = Value("P00110"), a[1] = Value(10);
    b[0] = Value("X"), b[1] = Value(20);
    c[0] = Value("P00130");  // a code without a sequence
    consulta_ = Dados(colunas, {a, b, c});
  }
  // Writes the three inputs of the calculation into the current record, so the caller has to put
  // etapa_ into insert or edit state first. The setup time goes into tempo_setup_time; the tests
  // then look for it in Tempo_setup, which the calculation fills.
  void Preenche(double horas, int travar, TDateTime setup) {
    etapa_->FieldByName("hr_estimadas").SetValue(Value(horas));
    etapa_->FieldByName("travar_hr_total").SetValue(Value(travar));
    etapa_->FieldByName("tempo_setup_time").SetValue(Value::FromDateTime(setup));
  }
  std::string S(const char* campo) { return etapa_->FieldByName(campo).AsString(); }
  std::unique_ptr<DataSet> etapa_, consulta_;
};

TEST_F(ProPro, ANewStepTakesTheFirstFreeSequenceThenTheFirstFreeCode) {
  // The insert state is what makes this a new step: an edited one keeps its sequence and code, as
  // a later test shows.
  etapa_->Append();
  Preenche(6, 0, EncodeTime(0, 30, 0));
  // Six hours over a quantity of 4 give 1.5 hours, or 01:30:00, for one unit. Sequences 10 and 20
  // are taken, so 30 is chosen. The code joins the prefix P, the 1 padded to 001, and the number:
  // P00130 exists already, so the number goes up by ten to P00140. The total is the 6 hours plus
  // half an hour of setup, 6.5.
  CalcularProPro(*etapa_, *consulta_, 0, "1", "P", 4);
  EXPECT_DOUBLE_EQ(etapa_->FieldByName("hr_estimadas_UNI").AsFloat(), 1.5);
  EXPECT_EQ(S("estimativa_time_uni"), "01:30:00");
  EXPECT_DOUBLE_EQ(etapa_->FieldByName("Tempo_setup").AsDateTime(), EncodeTime(0, 30, 0));
  EXPECT_EQ(S("Seq"), "30") << "20 is taken by the look-up rows";
  EXPECT_EQ(S("Codigo"), "P00140") << "P00130 is taken; the sequence stays";
  EXPECT_DOUBLE_EQ(etapa_->FieldByName("total_hrs").AsFloat(), 6.5);
  EXPECT_EQ(S("TOTAL_HRS_TIME"), "06:30:00");
}

TEST_F(ProPro, ModeOneNumbersOnlyTheSequenceAndKeepsOneGiven) {
  etapa_->Append();
  Preenche(2, 1, 0);
  etapa_->FieldByName("Seq").SetValue(Value(99));
  etapa_->FieldByName("Codigo").SetValue(Value("MEU"));
  // The quantity of 0 is accepted here because the total is locked and nothing is divided by it.
  // With the lock off, the same quantity raises, as the last test of this fixture checks.
  CalcularProPro(*etapa_, *consulta_, 1, "1", "P", 0);
  EXPECT_EQ(S("Seq"), "99");
  EXPECT_EQ(S("Codigo"), "MEU");
  EXPECT_DOUBLE_EQ(etapa_->FieldByName("hr_estimadas_UNI").AsFloat(), 2) << "locked: the total is the unit";
  EXPECT_EQ(S("TOTAL_HRS_TIME"), "02:00:00") << "no setup time";
}

TEST_F(ProPro, AnEditedStepKeepsItsNumbersAndLongPrefixesStayWhole) {
  // Edits the record that SetUp created, which already carries P00110 and 10. Both are also among
  // the look-up rows, so a new numbering would have changed them.
  etapa_->Edit();
  Preenche(30, 0, EncodeTime(1, 15, 0));
  CalcularProPro(*etapa_, *consulta_, 0, "1", "P", 10);
  EXPECT_EQ(S("Codigo"), "P00110");
  EXPECT_EQ(S("Seq"), "10");
  EXPECT_EQ(S("estimativa_time_uni"), "03:00:00");
  // 30 hours plus 1:15 of setup are shown as 31:15:00: the hours run on past 24 instead of
  // wrapping into days.
  EXPECT_EQ(S("TOTAL_HRS_TIME"), "31:15:00");
  // Stores the edited record before the next one is appended, so that the second half starts from
  // a new step.
  etapa_->Post();
  etapa_->Append();
  Preenche(1, 0, 0);
  CalcularProPro(*etapa_, *consulta_, 0, "1234", "Q", 1);
  // A number of four digits is neither cut nor padded: Q, 1234 and the first free sequence, 30,
  // make Q123430.
  EXPECT_EQ(S("Codigo"), "Q123430");
}

TEST_F(ProPro, QuantityZeroRaisesAndChangesNothing) {
  etapa_->Append();
  Preenche(6, 0, EncodeTime(0, 30, 0));
  // The total is not locked, so the unit time would need a division by 0. The exception has to
  // come before the first write, because the loop below expects the seven result fields to be null
  // still.
  EXPECT_THROW(CalcularProPro(*etapa_, *consulta_, 0, "1", "P", 0), std::invalid_argument);
  for (const char* c : {"hr_estimadas_UNI", "estimativa_time_uni", "Tempo_setup", "Seq", "Codigo", "total_hrs",
                        "TOTAL_HRS_TIME"})
    EXPECT_TRUE(etapa_->FieldByName(c).IsNull()) << c;
}

// The header of a log entry carries the current user, which is global state. The fixture sets a
// known name for the test and puts the former one back afterwards, so that other tests are not
// affected.
class LogFinanceiro : public ::testing::Test {
 protected:
  void SetUp() override {
    usuario_ = Globais().XUsuario;
    Globais().XUsuario = "ANA";
  }
  void TearDown() override { Globais().XUsuario = usuario_; }
  // The header line with the time of now, then the rest as it must be.
  static void Confere(const std::string& log, const std::string& antes, const std::string& resto) {
    // A fatal check, because it returns from the helper when the log is shorter than the expected
    // beginning; the substr after it would otherwise throw an out-of-range exception.
    ASSERT_EQ(log.substr(0, antes.size()), antes);
    // Has to be a named string: the match result keeps iterators into it, which must stay valid
    // until the length is read.
    const std::string corpo = log.substr(antes.size());
    std::smatch m;
    // The clock differs from run to run, so only the shape of date and time is checked. The
    // pattern starts at the beginning, so the match length is also where the fixed rest starts.
    ASSERT_TRUE(std::regex_search(corpo, m, std::regex("^Usuário:\tANA Data : \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d\r\n")))
        << corpo;
    EXPECT_EQ(corpo.substr(m.length()), resto);
  }
  std::string usuario_;
};

TEST_F(LogFinanceiro, APayableGetsItsLinesAfterTheOldOnes) {
  // The payment date has the value 0 and is expected to come out blank, and the negative amount
  // comes out in brackets, as (1.234,50).
  auto l = Dados({{"log", FieldType::dtMemo}, {"dt_abertura", kData}, {"cod_fornecedor", kInt},
                  {"fornecedor", kTxt, 50}, {"dt_vencimento", kData}, {"dt_pagamento", kData}, {"pago", kTxt, 1},
                  {"previsao", kTxt, 1}, {"historico", kTxt, 50}, {"tipo_documento", kTxt, 10},
                  {"documento", kTxt, 10}, {"valor", kNum}, {"parcela", kInt}, {"n_parcelas", kInt},
                  {"DIAS_CARENCIA", kInt}, {"multa", kNum}, {"juros_dia", kNum}, {"juros_dia_valor", kNum},
                  {"obs", kTxt, 50}},
                 {{"linha antiga", Value::FromDateTime(EncodeDate(2026, 3, 2)), 7, "ACO SA",
                   Value::FromDateTime(EncodeDate(2026, 4, 2)), Value::FromDateTime(0), "S", "N", "Compra", "NF",
                   "123", -1234.5, 1, 3, 5, 2, 0.1, 1.5, "urgente"}});
  auto plano = Dados({{"numero_plano_contas", kTxt, 20}, {"valor", kNum}}, {{"1.01", 1000.0}, {"1.02", 234.5}});
  auto os = Dados({{"cod_os_completo", kTxt, 20}, {"descricao", kTxt, 50}, {"valor", kNum}}, {{"10/1", "Eixo", 50.0}});
  // The old text must survive a call made in browse state, which shows that the routine does not
  // switch the dataset to edit by itself.
  MontaLogLancamentoFinanceiro(*l, *plano, true, "nota", 1, os.get());
  EXPECT_EQ(l->FieldByName("log").AsString(), "linha antiga") << "browse state: nothing changes";
  l->Edit();
  // With true the party is the supplier. The old text is kept, followed by the separator, the
  // header and the new lines. The note gets its own line, and the plan and service-order rows
  // follow in the order of their datasets.
  MontaLogLancamentoFinanceiro(*l, *plano, true, "nota", 0, os.get());
  Confere(l->FieldByName("log").AsString(),
          "linha antiga\r\n========================================================\r\n",
          "Dt. Lançamento: 02/03/2026\r\nMódulo de Origem: \r\nFornecedor: 7 ACO SA\r\n"
          "Dt. Vencimento: 02/04/2026\r\nDt. Pagamento: \r\nPago: SIM\r\nPrevisão: NÃO\r\nHistórico: Compra\r\n"
          "Tipo Documento: NF\r\nDocumento: 123\r\nValor da Parcela: (1.234,50)\r\nParcelas: 1 de 3\r\n"
          "Dias Carência: 5\r\nMulta (%): 2\r\nJuros dia (%): 0,1\r\nJuros dia ($): 1,5\r\n"
          "Obs. Lançamento : urgente\r\nObs. : nota\r\nDetalhamento:\r\nPlano: 1.01\tValor:\t1.000,00\r\n"
          "Plano: 1.02\tValor:\t234,50\r\nVínculo Outros Custos: \r\nOrdem de Serviço: 10/1 - Eixo\tValor:\t50,00\r\n");
}

TEST_F(LogFinanceiro, AReceivableNamesCustomerAndBearerAndTheFirstLogHasNoSeparator) {
  // Most of the columns that the payable had are absent here. Their labels are still written with
  // nothing behind them, so a missing column must not raise.
  auto l = Dados({{"log", FieldType::dtMemo}, {"cod_cliente", kInt}, {"cliente", kTxt, 50}, {"cod_portador", kInt},
                  {"portador", kTxt, 50}, {"carencia", kInt}},
                 {{Value(), 3, "ACME", 2, "BANCO", Value()}});
  auto plano = Dados({{"numero_plano_contas", kTxt, 20}, {"valor", kNum}}, {});
  l->Edit();
  // An empty note leaves out its line, and the service-order block goes away when that dataset is
  // not passed. The plan has no rows, so its heading stands alone at the end.
  MontaLogLancamentoFinanceiro(*l, *plano, false, "", 0);
  Confere(l->FieldByName("log").AsString(), "",
          "Dt. Lançamento: \r\nMódulo de Origem: \r\nCliente: 3 ACME\r\nPortador: 2 BANCO\r\nDt. Vencimento: \r\n"
          "Dt. Pagamento: \r\nPago: NÃO\r\nPrevisão: NÃO\r\nHistórico: \r\nTipo Documento: \r\nDocumento: \r\n"
          "Valor da Parcela: \r\nParcelas:  de \r\nDias Carência: \r\nMulta (%): \r\nJuros dia (%): \r\n"
          "Juros dia ($): \r\nObs. Lançamento : \r\nDetalhamento:\r\n");
}

TEST_F(LogFinanceiro, TheBankCollectionStateGoesIntoTheOtherDataset) {
  auto l = Dados({{"cod_conta", kInt}, {"boleto_impresso", kTxt, 1}, {"gerado_remessa", kTxt, 1},
                  {"baixado_cnab", kTxt, 1}, {"dt_efetivacao_credito", kData}, {"valor_taxa_cobranca", kNum},
                  {"utiliza_valores_padroes", kTxt, 1}},
                 {{12, "S", "N", "S", Value::FromDateTime(EncodeDate(2026, 5, 1)), 3.5, "S"}});
  auto destino = Dados({{"log", FieldType::dtMemo}}, {{"x"}});
  // The text is written to destino, so that is the dataset that needs the edit state; the source
  // is just read and stays in browse.
  destino->Edit();
  MontaLogCNAB(*l, *destino, 0);
  Confere(destino->FieldByName("log").AsString(), "x\r\n========================================================\r\n",
          "Código Conta: 12\r\nBoleto Impresso: SIM\r\nGerado Arquivo de Remessa: NÃO\r\nBaixado com CNAB: SIM\r\n"
          "Data Efetivação de Crédito: 01/05/2026\r\nValor Taxa de Cobrança: 3,50\r\n"
          "Utilizados valores padrões de juros, multa, desconto e dias de protesto: SIM\r\nMódulo de Origem: \r\n");
}

TEST(CopiaRegistros, TheCopyLeavesKeysListedFieldsAndTheCompanyAsAsked) {
  auto d = Dados({{"COD_EMPRESA", kInt}, {"CODIGO", kInt}, {"NOME", kTxt, 20}, {"OBS", kTxt, 20}, {"QTDE", kNum}},
                 {{1, 5, "Eixo", "frágil", 2.5}});
  // Marks the key by hand, since an in-memory table brings no key information from a database.
  d->FieldByName("CODIGO").inKey = true;
  DuplicaRegistro(*d, " obs ;");
  EXPECT_EQ(d->State(), DataSetState::dsInsert);
  EXPECT_TRUE(d->FieldByName("CODIGO").IsNull()) << "a key field is never copied";
  EXPECT_TRUE(d->FieldByName("OBS").IsNull()) << "listed, in any case and with blanks";
  EXPECT_EQ(d->FieldByName("NOME").AsString(), "Eixo");
  EXPECT_EQ(d->FieldByName("COD_EMPRESA").AsInteger(), 1);
  // Drops the unfinished duplicate so that d is back on its single original row, which is the
  // source of the copies below.
  d->Cancel();

  // The layouts differ on purpose: CODIGO and OBS have no counterpart here, OUTRO has no source,
  // and QTDE is an integer against a floating-point source. The copy has to cope with fields
  // present on one side.
  auto destino = Dados({{"COD_EMPRESA", kInt}, {"NOME", kTxt, 20}, {"QTDE", kInt}, {"OUTRO", kTxt, 5}}, {});
  destino->FieldByName("NOME").required = true;
  bool novo = false;
  destino->events.onNewRecord = [&](DataSet&) { novo = true; };
  // This call and the next copiaTabela call differ in their first and third flags. With both off,
  // the company stays null and the event does not run; with both on, the company is copied and the
  // event runs.
  copiaTabela(*d, *destino, false, true, false, false);
  EXPECT_FALSE(novo) << "the new-record event runs only when asked";
  ASSERT_EQ(destino->RecordCount(), 1u);
  EXPECT_TRUE(destino->FieldByName("COD_EMPRESA").IsNull());
  EXPECT_EQ(destino->FieldByName("NOME").AsString(), "Eixo");
  EXPECT_TRUE(destino->FieldByName("NOME").required) << "the check comes back";
  copiaTabela(*d, *destino, true, true, true, false);
  EXPECT_TRUE(novo);
  EXPECT_EQ(destino->FieldByName("COD_EMPRESA").AsInteger(), 1);
  copiaClientDataSet(*d, *destino);
  // One source row was copied three times, twice by copiaTabela and once by copiaClientDataSet.
  // The copies are appended, so the rows already there remain.
  EXPECT_EQ(destino->RecordCount(), 3u);
}

}  // namespace
}  // namespace vyn::util
