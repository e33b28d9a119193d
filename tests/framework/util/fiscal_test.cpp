/*
 * Checks the Brazilian fiscal rules: check digits, states, postal codes, state registrations, tax
 * codes, code conversions and pick lists. Nearly all are plain functions, tested with values on
 * both sides of each limit. Bad input usually gives a false result, but text that must be
 * converted to a number and cannot be throws std::invalid_argument, so callers must be ready for
 * both. State registrations differ: they go through a validator and a notifier installed for the
 * whole process, which their fixture sets and removes.
 */
#include "framework/util/fiscal.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/util/notifier_spy.h"

namespace vyn::util {
namespace {

// Every digit position changed by one, in turn: each must break the number.
void CadaDigitoTrocadoFalha(const std::string& valido, bool (*verifica)(std::string_view)) {
  // The number must pass as it is; otherwise the failures below would prove nothing.
  ASSERT_TRUE(verifica(valido)) << valido;
  for (size_t i = 0; i < valido.size(); ++i) {
    std::string outro = valido;
    // The remainder keeps the result a digit: 9 becomes 0, not the character after '9'.
    outro[i] = static_cast<char>('0' + (outro[i] - '0' + 1) % 10);
    EXPECT_FALSE(verifica(outro)) << outro;
  }
}

TEST(CheckDigits, PublishedNumbersPassAndEveryChangedDigitFails) {
  CadaDigitoTrocadoFalha("11222333000181", VCGC);
  CadaDigitoTrocadoFalha("11444777000161", VCGC);
  CadaDigitoTrocadoFalha("52998224725", VCPF);
  CadaDigitoTrocadoFalha("11144477735", VCPF);
  CadaDigitoTrocadoFalha("17033259504", VPIS);
  CadaDigitoTrocadoFalha("12056412545", VPIS);
  // The combined check takes both kinds, the 11 digits of a CPF and the 14 of a CNPJ.
  CadaDigitoTrocadoFalha("52998224725", VerificaCPF_CNPJ);
  CadaDigitoTrocadoFalha("11222333000181", VerificaCPF_CNPJ);
}

TEST(CheckDigits, LengthsLettersAndEmptyTexts) {
  // An empty text passes the two single checks but not the combined one nor VPIS, so swapping one
  // function for another changes how a blank field is treated.
  EXPECT_TRUE(VCGC(""));
  EXPECT_TRUE(VCPF(""));
  EXPECT_FALSE(VerificaCPF_CNPJ(""));
  EXPECT_FALSE(VPIS(""));
  EXPECT_FALSE(VCGC("1A222333000181"));  // a letter among the first digits
  EXPECT_FALSE(VCPF("5299822X725"));
  EXPECT_FALSE(VCGC("1122233300018"));
  EXPECT_FALSE(VCPF("529982247250"));
  EXPECT_FALSE(VCGC("11.222.333/0001-81"));  // formatted numbers are cleaned by the caller
  // A CPF number is no CNPJ and the other way round.
  EXPECT_FALSE(VCGC("52998224725"));
  EXPECT_FALSE(VCPF("11222333000181"));
}

// Where the odd character stands decides the outcome. Among the leading digits it gives false, as
// in the test above, but in a check digit it throws. The "X" in "112223330001X1" is the 13th
// character, the first of the two check digits.
TEST(CheckDigits, ANonDigitCheckDigitIsAConversionError) {
  EXPECT_THROW(VCGC("112223330001X1"), std::invalid_argument);
  EXPECT_THROW(VCPF("529982247X5"), std::invalid_argument);
  EXPECT_THROW(VerificaCPF_CNPJ("5299822472 "), std::invalid_argument);
  EXPECT_THROW(VPIS("1703325950-"), std::invalid_argument);
}

TEST(States, UfListAndTheTwoLetterText) {
  for (const char* uf : {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                         "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO", "EX"})
    EXPECT_TRUE(VerificaUF(uf)) << uf;
  // VerificaUF wants an exact entry in capitals, whereas VESTADO below ignores case and takes "FN"
  // but not "EX".
  EXPECT_FALSE(VerificaUF("sp"));
  EXPECT_FALSE(VerificaUF("FN"));
  EXPECT_FALSE(VerificaUF(""));
  // VESTADO looks for the text inside one run of joined state codes and accepts it when its first
  // occurrence starts at an odd position, counted from 1. That is why a single "S" passes, and
  // "SPMG" too, as two neighbouring codes.
  EXPECT_TRUE(VESTADO(""));
  EXPECT_TRUE(VESTADO("S"));
  EXPECT_TRUE(VESTADO("sp"));
  EXPECT_TRUE(VESTADO("FN"));
  EXPECT_FALSE(VESTADO("PM"));  // only at an even position
  EXPECT_FALSE(VESTADO("EX"));
  // "GR" first occurs at an even position (MG|RJ), so it is refused although
  // "RS" and "SC" stand at odd ones.
  EXPECT_FALSE(VESTADO("GR"));
  EXPECT_TRUE(VESTADO("SPMG"));
}

// One state and the inclusive range of the first three digits of its postal codes.
struct CasoCep {
  const char* uf;
  int de, ate;
};

TEST(PostalCodes, EachStatesLimitsAndTheirNeighbours) {
  // DF and GO share 700 to 769, so the state cannot be told from the code alone. AM has two rows
  // because RR holds 693 in the middle.
  const std::vector<CasoCep> faixas = {
      {"SP", 10, 199},  {"RJ", 200, 289}, {"ES", 290, 299}, {"MG", 300, 399}, {"BA", 400, 489},
      {"SE", 490, 499}, {"PE", 500, 569}, {"AL", 570, 579}, {"PB", 580, 589}, {"RN", 590, 599},
      {"CE", 600, 639}, {"PI", 640, 649}, {"MA", 650, 659}, {"PA", 660, 688}, {"AP", 689, 689},
      {"AM", 690, 692}, {"AM", 694, 698}, {"RR", 693, 693}, {"AC", 699, 699}, {"DF", 700, 769},
      {"GO", 700, 769}, {"TO", 770, 779}, {"MT", 780, 788}, {"RO", 789, 789}, {"MS", 790, 799},
      {"PR", 800, 879}, {"SC", 880, 899}, {"RS", 900, 999}};
  // Builds a full code from its first three digits, padded with zeros: 10 becomes "01000-000".
  auto cep = [](int p) {
    std::string s = std::to_string(p);
    return std::string(3 - s.size(), '0') + s + "00-000";
  };
  for (const CasoCep& f : faixas) {
    EXPECT_TRUE(VerificaCEP(cep(f.de), f.uf)) << f.uf << f.de;
    EXPECT_TRUE(VerificaCEP(cep(f.ate), f.uf)) << f.uf << f.ate;
    if (std::string(f.uf) == "AM") continue;  // its two ranges are checked below
    if (f.de > 0) {
      EXPECT_FALSE(VerificaCEP(cep(f.de - 1), f.uf)) << f.uf << f.de - 1;
    }
    // RS ends at 999. A neighbour of 1000 would have four digits, and the padding length in cep,
    // being unsigned, would wrap around to a huge number.
    if (f.ate < 999) {
      EXPECT_FALSE(VerificaCEP(cep(f.ate + 1), f.uf)) << f.uf << f.ate + 1;
    }
  }
  EXPECT_FALSE(VerificaCEP(cep(689), "AM"));
  EXPECT_FALSE(VerificaCEP(cep(693), "AM"));
  EXPECT_FALSE(VerificaCEP(cep(699), "AM"));
  EXPECT_FALSE(VerificaCEP(cep(9), "SP"));
}

TEST(PostalCodes, EdgeCases) {
  EXPECT_TRUE(VerificaCEP("01310-100", "SP"));
  EXPECT_FALSE(VerificaCEP("01310-100", "RJ"));
  // The hyphen is optional: what counts is that characters 6 to 8 still hold three characters once
  // trimmed, "100" here and "-10" in the hyphenated form.
  EXPECT_TRUE(VerificaCEP("01310100", "SP"));
  EXPECT_FALSE(VerificaCEP("", "SP"));
  // Eight blanks pass although the empty text is refused.
  EXPECT_TRUE(VerificaCEP("        ", "SP"));
  EXPECT_FALSE(VerificaCEP("01310", "SP"));     // nothing at 6-8
  EXPECT_FALSE(VerificaCEP("01310-1 ", "SP"));  // "-1" once trimmed
  EXPECT_FALSE(VerificaCEP("01310-100", "sp"));
  // The first three characters are converted to a number, so a letter among them throws instead of
  // giving false.
  EXPECT_THROW(VerificaCEP("0A310-100", "SP"), std::invalid_argument);
}

// Stands in for the real validator: records each call as "number|state" and returns whatever
// answer the test has set, with 0 meaning valid.
class ValidadorFalso : public ValidadorIE {
 public:
  int Consiste(const std::string& inscricao, const std::string& uf) override {
    recebidos.push_back(inscricao + "|" + uf);
    return resposta;
  }
  int resposta = 0;
  std::vector<std::string> recebidos;
};

class InscricaoEstadual : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNotifier(spy_);
    SetValidadorIE(validador_);
  }
  // Both are shared by the process, so they are removed before another test can reach this
  // fixture's objects.
  void TearDown() override {
    SetValidadorIE(nullptr);
    SetNotifier(nullptr);
  }
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
  std::shared_ptr<ValidadorFalso> validador_ = std::make_shared<ValidadorFalso>();
};

TEST_F(InscricaoEstadual, TheCleanedNumberReachesTheValidatorAndItsAnswerIsMapped) {
  // The answer is turned round: 0 from the validator becomes 1, and the other answers tried here
  // become 0. The dots are stripped before the validator sees the number.
  EXPECT_EQ(1, VerificaIE("110.042.490.114", "SP", true));
  EXPECT_EQ(std::vector<std::string>{"110042490114|SP"}, validador_->recebidos);
  EXPECT_TRUE(spy_->Caixas().empty());

  validador_->resposta = 1;
  EXPECT_EQ(0, VerificaIE("123", "MG", true));
  // For the same answer 7 the message depends on the state: "XX" is reported as a wrong state,
  // while "PR" is a known one, so the number gets the blame.
  validador_->resposta = 7;
  EXPECT_EQ(0, VerificaIE("123", "XX", true));
  EXPECT_EQ(0, VerificaIE("123", "PR", true));
  const auto caixas = spy_->Caixas();
  ASSERT_EQ(3u, caixas.size());
  EXPECT_EQ("Informação", caixas[0].titulo);
  EXPECT_EQ("Inscrição inválida para MG", caixas[0].texto);
  EXPECT_EQ("UF incorreto ou não informado.", caixas[1].texto);
  EXPECT_EQ("IE incorreto ou não informado", caixas[2].texto);
}

TEST_F(InscricaoEstadual, QuietCallsShowNothingAndNoValidatorIsAnError) {
  validador_->resposta = 1;
  // The last argument only controls the message box; the result is the same as in the call that
  // shows it.
  EXPECT_EQ(0, VerificaIE("123", "MG", false));
  EXPECT_TRUE(spy_->Caixas().empty());
  // A missing validator throws even though an invalid number merely returns 0, so the two cannot
  // be confused.
  SetValidadorIE(nullptr);
  try {
    VerificaIE("123", "MG", true);
    // Reached only if nothing was thrown, which would otherwise let the test pass unnoticed.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("DllInscE32 não carregada", e.what());
  }
}

TEST(FiscalCodes, OperationAndSituationCodes) {
  for (const int c : {1101, 1949, 3949, 5101, 5931, 6932, 7949, 7212, 1933, 3129})
    EXPECT_TRUE(VerificaCFOP(c)) << c;
  // Mostly close neighbours of valid codes, such as 1100 and 7213. The sign and the length count
  // too: -5101 and 51010 are refused although 5101 is valid.
  for (const int c : {0, 1100, 1103, 1950, 5100, 7213, 8000, -5101, 51010}) EXPECT_FALSE(VerificaCFOP(c)) << c;
  EXPECT_TRUE(VerificaCFOPRetorno("5902"));
  // The first character plays no part, nor does anything after the fourth: "x925y" passes on its
  // "925".
  EXPECT_TRUE(VerificaCFOPRetorno("x925y"));
  EXPECT_FALSE(VerificaCFOPRetorno("5901"));

  // The first digit is the origin, 0 to 8 as in ListaOrigem, and the other two are the tax
  // situation. So "890" passes while "900" fails, even though "00" is valid after a 0. The length
  // must be exactly three.
  for (const char* c : {"000", "010", "041", "090", "860", "890", "101"}) EXPECT_TRUE(VerificaCST(c)) << c;
  for (const char* c : {"900", "042", "00", "0000", "102", " 000"}) EXPECT_FALSE(VerificaCST(c)) << c;
  for (const char* c : {"101", "102", "103", "201", "202", "203", "300", "400", "500", "900"})
    EXPECT_TRUE(VerificaCSO(c)) << c;
  EXPECT_FALSE(VerificaCSO("104"));
  // The flag picks the outgoing codes when true and the incoming ones when false. The border is
  // between 49 and 50, as in ListaCST_IPI.
  EXPECT_TRUE(VerificaCST_IPI(true, "99"));
  EXPECT_FALSE(VerificaCST_IPI(true, "49"));
  EXPECT_TRUE(VerificaCST_IPI(false, "49"));
  EXPECT_FALSE(VerificaCST_IPI(false, "50"));
}

TEST(FiscalCodes, FiscalPrinterSituations) {
  // Besides the fixed words, a rate with a decimal comma is accepted if it is above zero: "0,5"
  // and "07" pass, "0" and "00,00" do not. The words must match whole and in capitals.
  for (const char* t : {"F", "I", "N", "CANC", "DESC", "ISS", "18,00", "0,5", "07"})
    EXPECT_TRUE(VerificaSitTributaria(t)) << t;
  for (const char* t : {"X", "", "0", "00,00", "f", "CANCELADO"}) EXPECT_FALSE(VerificaSitTributaria(t)) << t;
}

TEST(FiscalCodes, EditingPermissions) {
  // False means that the field may not be edited. In three-character codes the last two decide:
  // "109" is treated as 09 and "260" as 60.
  EXPECT_FALSE(VerificarPermissaoAlteracaoCSTPisCofins("04"));
  EXPECT_FALSE(VerificarPermissaoAlteracaoCSTPisCofins("109"));
  EXPECT_TRUE(VerificarPermissaoAlteracaoCSTPisCofins("01"));
  EXPECT_FALSE(VerificarPermissaoAlteracaoCSTICMS("040"));
  EXPECT_FALSE(VerificarPermissaoAlteracaoCSTICMS("260"));
  EXPECT_TRUE(VerificarPermissaoAlteracaoCSTICMS("400"));  // "40" at 1-2 only
  EXPECT_TRUE(VerificarPermissaoAlteracaoCSTICMS("000"));
  EXPECT_FALSE(VerificarPermissaoAlteracaoCSTIPI("53"));
  EXPECT_FALSE(VerificarPermissaoAlteracaoCSTIPI("01"));
  EXPECT_TRUE(VerificarPermissaoAlteracaoCSTIPI("50"));
  EXPECT_TRUE(VerificarPermissaoAlteracaoCSTIPI("99"));
}

TEST(Conversions, CaptionsMethodsAndFreight) {
  EXPECT_EQ("", NomeFormularioToStr(0));
  EXPECT_EQ("M18 - Ordem de Compra", NomeFormularioToStr(1));
  EXPECT_EQ("P22_A - Seleção de Lançamentos Financeiros ao Processar Entrada de Estoque", NomeFormularioToStr(3));
  EXPECT_EQ("F36 - CNAB", NomeFormularioToStr(22));
  EXPECT_EQ("Script", NomeFormularioToStr(25));
  EXPECT_EQ("F14_B - Conciliação Bancária", NomeFormularioToStr(26));
  // Numbers outside 1 to 26 give an empty caption, not an error.
  EXPECT_EQ("", NomeFormularioToStr(27));
  EXPECT_EQ("", NomeFormularioToStr(-1));

  // The 5 shows in none of these results, not even for mrNenhum, which gives -1.
  EXPECT_EQ(-1, MetodoReposicaoToInt(TMetodoReposicao::mrNenhum, 5));
  EXPECT_EQ(1, MetodoReposicaoToInt(TMetodoReposicao::mrProducao, 5));
  EXPECT_EQ(0, MetodoReposicaoToInt(TMetodoReposicao::mrCompra, 5));
  EXPECT_EQ(TMetodoReposicao::mrCompra, IntToMetodoReposicao(0));
  EXPECT_EQ(TMetodoReposicao::mrProducao, IntToMetodoReposicao(1));
  EXPECT_EQ(TMetodoReposicao::mrNenhum, IntToMetodoReposicao(-1));
  EXPECT_EQ(TMetodoReposicao::mrNenhum, IntToMetodoReposicao(2));

  // The known codes 1, 2, 3 and 10 go down by one. Another number, such as 4, passes unchanged,
  // and text that is no number becomes 9, the code for no freight.
  const std::vector<std::pair<const char*, int>> paraNfe = {{"1", 0}, {"2", 1}, {"3", 2}, {"10", 9},
                                                             {"4", 4}, {"0", 0}, {"x", 9}, {"", 9}};
  for (const auto& [de, para] : paraNfe) {
    EXPECT_EQ(para, ConverterFretePorConta_JUVParaNFe(de)) << de;
    EXPECT_EQ(para, ConverterFretePorConta_JUVParaSped(de)) << de;
  }
  // The way back adds one to 0, 1, 2 and 9 only. It is no full inverse: "0" converts to 0 above,
  // yet 0 comes back as 1.
  const std::vector<std::pair<const char*, int>> paraJuv = {{"0", 1}, {"1", 2}, {"2", 3}, {"9", 10},
                                                             {"3", 3}, {"x", 10}};
  for (const auto& [de, para] : paraJuv) EXPECT_EQ(para, ConverterFretePorConta_NFeParaJUV(de)) << de;
}

TEST(PickLists, SizesEntriesAndNeighbours) {
  // Each entry is the caption, a tab and the stored code. The position is not the code: here 99
  // stands at index 11, right after 10.
  const auto tipo = ListaTipoItem();
  ASSERT_EQ(12u, tipo.size());
  EXPECT_EQ("00 - Mercadoria para Revenda\t00", tipo[0]);
  EXPECT_EQ("10 - Outros insumos\t10", tipo[10]);
  EXPECT_EQ("99 - Outras\t99", tipo[11]);

  const auto ipi = ListaCST_IPI();
  ASSERT_EQ(14u, ipi.size());
  EXPECT_EQ("49-Outras entradas\t49", ipi[6]);
  EXPECT_EQ("50-Saída tributada\t50", ipi[7]);

  const auto pis = ListaCST_PIS();
  ASSERT_EQ(33u, pis.size());
  EXPECT_EQ(pis, ListaCST_COFINS());
  // The list starts at 01, so 09 is at index 8, and the next entry jumps to 49.
  EXPECT_EQ("09 - Operação com Suspensão da Contribuição\t09", pis[8]);
  EXPECT_EQ("49 - Outras Operações de Saída\t49", pis[9]);
  EXPECT_EQ(
      "51 - Operação com Direito a Crédito – Vinculada Exclusivamente a Receita Não Tributada no Mercado Interno\t51",
      pis[11]);
  EXPECT_EQ("99 - Outras Operações\t99", pis[32]);

  EXPECT_EQ((std::vector<std::string>{"0 - Margem Valor Agregado (%)\t0", "1 - Pauta (Valor)\t1",
                                      "2 - Preço Tabelado Máx. (valor)\t2", "3 - valor da operação\t3"}),
            ListaModalidadeICMS());
  const auto st = ListaModalidadeICMS_ST();
  ASSERT_EQ(7u, st.size());
  EXPECT_EQ("6 - Valor da Operação\t6", st[6]);

  const auto sn = ListaCST_ICMS_SimplesNacional();
  ASSERT_EQ(10u, sn.size());
  // The blank before the tab belongs to the caption and is compared too.
  EXPECT_EQ("103 - Isenção do ICMS no Simples Nacional para faixa de receita bruta \t103", sn[2]);
  EXPECT_EQ("900 - Outros\t900", sn[9]);

  const auto origem = ListaOrigem();
  ASSERT_EQ(9u, origem.size());
  EXPECT_EQ("0 - Nacional\t0", origem[0]);
  EXPECT_EQ("8 - Nacional, mercadoria ou bem com Conteúdo de Importação superior a 70%\t8", origem[8]);

  // These codes, 1, 2, 3 and 10, are the ones ConverterFretePorConta_JUVParaNFe lowers by one.
  EXPECT_EQ((std::vector<std::string>{"Emitente\t1", "Destinatário\t2", "Terceiros\t3", "Sem frete\t10"}),
            ListaFretePorConta());
}

}  // namespace
}  // namespace vyn::util
