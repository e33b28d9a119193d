// The change log written into financial entries and the archive of deleted
// ones.
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/connection/transacao.h"
#include "framework/util/db/negocio.h"
#include "framework/util/fiscal.h"
#include "framework/util/globais.h"

namespace vyn::util {
namespace {

constexpr const char* kSeparador = "========================================================";

// A field's text; "" for a field the dataset lacks.
std::string Texto(const DataSet& d, const char* campo) {
  // Looking the field up without requiring it lets payable and receivable datasets, whose columns
  // differ, share the same log routines.
  const Field* f = d.FindField(campo);
  return f ? f->AsString() : std::string();
}

std::string Data(const DataSet& d, const char* campo) {
  const Field* f = d.FindField(campo);
  // A date of 0 is treated like null, since it would otherwise be printed as a real day.
  return f && !f->IsNull() && f->AsDateTime() != 0 ? DateToStr(f->AsDateTime()) : std::string();
}

std::string SimNao(const DataSet& d, const char* campo) {
  const Field* f = d.FindField(campo);
  if (!f || f->IsNull()) return "NÃO";
  // Blanks and letter case are ignored, so " s " and "True" both give "SIM". Any other text, like
  // a missing or null field, gives "NÃO".
  const std::string v = UpperCase(Trim(f->AsString()));
  return v == "S" || v == "SIM" || v == "1" || v == "TRUE" ? "SIM" : "NÃO";
}

std::string Valor(const DataSet& d, const char* campo) {
  const Field* f = d.FindField(campo);
  // The second part of the format is for negative amounts: -1234.5 becomes "(1.234,50)".
  return f ? FormatFloat("#,##0.00;(#,##0.00)", f->AsFloat()) : std::string();
}

// The entry's log with the separator when it already has lines, and the
// header line of who wrote it and when.
std::string Cabecalho(const DataSet& d) {
  std::string log = Texto(d, "log");
  // A log holding nothing but blanks gets no separator. The line break is added when the old text
  // lacks one, so the separator starts on its own line without an empty line before it.
  if (!Trim(log).empty()) log += std::string(log.ends_with("\n") ? "" : "\r\n") + kSeparador + "\r\n";
  // The dataset is not changed here. The caller receives the old log plus the new header, appends
  // its lines and writes the whole text back.
  return log + "Usuário:\t" + Globais().XUsuario + " Data : " + FormatDateTime("dd/mm/yyyy hh:mm", Now()) + "\r\n";
}

void Linha(std::string& log, const std::string& texto) { log += texto + "\r\n"; }

void LinhasDoLancamento(std::string& log, const DataSet& l, bool pagar, int modulo) {
  Linha(log, "Dt. Lançamento: " + Data(l, "dt_abertura"));
  Linha(log, "Módulo de Origem: " + NomeFormularioToStr(modulo));
  // A payable entry names its supplier; a receivable one names its customer and also its
  // `portador`.
  if (pagar) {
    Linha(log, "Fornecedor: " + Texto(l, "cod_fornecedor") + " " + Texto(l, "fornecedor"));
  } else {
    Linha(log, "Cliente: " + Texto(l, "cod_cliente") + " " + Texto(l, "cliente"));
    Linha(log, "Portador: " + Texto(l, "cod_portador") + " " + Texto(l, "portador"));
  }
  Linha(log, "Dt. Vencimento: " + Data(l, "dt_vencimento"));
  Linha(log, "Dt. Pagamento: " + Data(l, "dt_pagamento"));
  Linha(log, "Pago: " + SimNao(l, "pago"));
  Linha(log, "Previsão: " + SimNao(l, "previsao"));
  Linha(log, "Histórico: " + Texto(l, "historico"));
  Linha(log, "Tipo Documento: " + Texto(l, "tipo_documento"));
  Linha(log, "Documento: " + Texto(l, "documento"));
  Linha(log, "Valor da Parcela: " + Valor(l, "valor"));
  Linha(log, "Parcelas: " + Texto(l, "parcela") + " de " + Texto(l, "n_parcelas"));
  // The grace days may be under either of two field names. The second is used when the first is
  // absent, and Texto gives "" if neither exists.
  Linha(log, "Dias Carência: " + Texto(l, l.FindField("carencia") ? "carencia" : "DIAS_CARENCIA"));
  Linha(log, "Multa (%): " + Texto(l, "multa"));
  Linha(log, "Juros dia (%): " + Texto(l, "juros_dia"));
  Linha(log, "Juros dia ($): " + Texto(l, "juros_dia_valor"));
  Linha(log, "Obs. Lançamento : " + Texto(l, "obs"));
}

// Every row of a dataset, from the first, without moving its cursor.
template <typename F>
void CadaLinha(const DataSet& d, F f) {
  // Reading the table by row index leaves the dataset's current record where it is, which is why a
  // const dataset is enough.
  const MemTable& t = d.Table();
  for (size_t r = 0; r < t.RowCount(); ++r) f(t, r);
}

std::string Celula(const MemTable& t, size_t r, const char* coluna) {
  const auto c = t.FindColumn(coluna);
  return c ? t.Get(r, *c).AsString() : std::string();
}

std::string CelulaValor(const MemTable& t, size_t r) {
  // A missing column is written as "0,00" here, while Celula gives "" for one.
  const auto c = t.FindColumn("valor");
  return FormatFloat("#,##0.00;(#,##0.00)", c ? t.Get(r, *c).AsFloat() : 0.0);
}

bool Editando(const DataSet& d) {
  return d.State() == DataSetState::dsEdit || d.State() == DataSetState::dsInsert;
}

}  // namespace

void MontaLogLancamentoFinanceiro(DataSet& lancamento, const DataSet& planoContas, bool pagar,
                                  const std::string& observacao, int modulo, const DataSet* ordensServico) {
  // Outside edit or insert state the call returns silently with the log untouched, so the caller
  // must open the entry for editing first.
  if (!Editando(lancamento)) return;
  std::string log = Cabecalho(lancamento);
  LinhasDoLancamento(log, lancamento, pagar, modulo);
  if (!observacao.empty()) Linha(log, "Obs. : " + observacao);
  Linha(log, "Detalhamento:");
  // The lambda appends to the same `log` text, so the plan rows follow the heading in table order.
  // With no rows the heading stands alone.
  CadaLinha(planoContas, [&](const MemTable& t, size_t r) {
    Linha(log, "Plano: " + Celula(t, r, "numero_plano_contas") + "\tValor:\t" + CelulaValor(t, r));
  });
  // The heading for service orders is left out both when no dataset is given and when it has no
  // rows.
  if (ordensServico && !ordensServico->Table().IsEmpty()) {
    Linha(log, "Vínculo Outros Custos: ");
    CadaLinha(*ordensServico, [&](const MemTable& t, size_t r) {
      Linha(log, "Ordem de Serviço: " + Celula(t, r, "cod_os_completo") + " - " + Celula(t, r, "descricao") +
                     "\tValor:\t" + CelulaValor(t, r));
    });
  }
  // `log` already begins with the previous text, so this assignment extends the history instead of
  // replacing it. Posting is left to the caller.
  lancamento.FieldByName("log").SetValue(Value(log));
}

void MontaLogCNAB(const DataSet& lancamento, DataSet& destino, int modulo) {
  // The history being continued is that of `destino`, while the values below are read from
  // `lancamento`. The state of `destino` is not tested here, so it must already accept changes.
  std::string log = Cabecalho(destino);
  Linha(log, "Código Conta: " + Texto(lancamento, "cod_conta"));
  Linha(log, "Boleto Impresso: " + SimNao(lancamento, "boleto_impresso"));
  Linha(log, "Gerado Arquivo de Remessa: " + SimNao(lancamento, "gerado_remessa"));
  Linha(log, "Baixado com CNAB: " + SimNao(lancamento, "baixado_cnab"));
  Linha(log, "Data Efetivação de Crédito: " + Data(lancamento, "dt_efetivacao_credito"));
  Linha(log, "Valor Taxa de Cobrança: " + Valor(lancamento, "valor_taxa_cobranca"));
  Linha(log, "Utilizados valores padrões de juros, multa, desconto e dias de protesto: " +
                 SimNao(lancamento, "utiliza_valores_padroes"));
  Linha(log, "Módulo de Origem: " + NomeFormularioToStr(modulo));
  destino.FieldByName("log").SetValue(Value(log));
}

namespace {

// The names that differ between payable and receivable entries. chavePessoa is a column of both
// the entry and its plan rows; chaveLancamento is the entry's field whose value is matched against
// the plan's chavePlano. They are joined straight into SQL text, so they must remain fixed
// literals.
struct TabelasArquivo {
  const char *arquivo, *planoArquivo, *plano, *chavePessoa, *chaveLancamento, *chavePlano;
};

// Accepts ASCII-style names such as "COD_CLIENTE" and refuses "", "1A" and "valor total". The
// unsigned char conversions are needed because the character tests are undefined for negative
// values.
bool Identificador(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

// insert into `tabela` (columns) values (:P0 ...) of one row of values.
void Insere(data::Connection& c, const std::string& tabela, const std::vector<std::string>& colunas,
            const std::vector<Value>& valores) {
  std::string nomes, marcas;
  data::Params p;
  for (size_t i = 0; i < colunas.size(); ++i) {
    // Column names cannot be bound as parameters, so each one is checked before it joins the SQL
    // text; the values are bound. Columns A and B give "(A, B) values (:P0, :P1)". `valores` must
    // hold a value for each column, in the same order.
    if (!Identificador(colunas[i])) throw std::invalid_argument("Nome de campo inválido: " + colunas[i]);
    nomes += (i ? ", " : "") + colunas[i];
    marcas += (i ? ", :P" : ":P") + std::to_string(i);
    p.Set("P" + std::to_string(i), valores[i]);
  }
  c.Execute("insert into " + tabela + " (" + nomes + ") values (" + marcas + ")", p);
}

void ArquivaLancamento(data::Connection& c, const DataSet& l, const TabelasArquivo& t, int modulo) {
  std::vector<std::string> colunas;
  std::vector<Value> valores;
  for (size_t i = 0; i < l.FieldCount(); ++i) {
    const Field& f = l.FieldAt(i);
    // Fields that are not stored data are left out, and so is the entry's CODIGO. Every other
    // field name must exist as a column of the archive table or the insert fails.
    if (f.Kind() != FieldKind::fkData || SameText(f.Name(), "CODIGO")) continue;
    colunas.push_back(f.Name());
    valores.push_back(f.AsValue());
  }
  // The clock is read once so that the date and the time describe the same instant, even around
  // midnight. The whole part is the day and the rest the time: 46000.75 splits into 46000 and
  // 0.75, which is 18:00.
  const TDateTime agora = Now();
  // The two lists are matched by position, so a column added here needs its value at the same
  // place below.
  colunas.insert(colunas.end(), {"USUARIO_EXCLUSAO", "DT_EXCLUSAO", "HORA_EXCLUSAO", "MODULO_EXCLUSAO"});
  valores.insert(valores.end(), {Value(Globais().XUsuario), Value::FromDateTime(std::floor(agora)),
                                 Value::FromDateTime(agora - std::floor(agora)), Value(NomeFormularioToStr(modulo))});
  Insere(c, t.arquivo, colunas, valores);
}

void ArquivaPlano(data::Connection& c, const DataSet& l, const TabelasArquivo& t) {
  // The plan rows are read from the database, so unsaved changes on a screen are not archived.
  // With "select *" the plan archive must have every column of the plan table.
  const MemTable plano = c.Query(std::string("select * from ") + t.plano + " where cod_empresa = :E and " +
                                     t.chavePessoa + " = :P and " + t.chavePlano + " = :L",
                                 {{"E", l.FieldByName("cod_empresa").AsValue()},
                                  {"P", l.FieldByName(t.chavePessoa).AsValue()},
                                  {"L", l.FieldByName(t.chaveLancamento).AsValue()}});
  std::vector<std::string> colunas;
  for (const Column& col : plano.Columns()) colunas.push_back(col.name);
  // Each row is inserted separately under the same column list; an entry without plan rows inserts
  // nothing.
  for (const MemTable::Row& r : plano.Rows()) Insere(c, t.planoArquivo, colunas, r);
}

}  // namespace

void EnviaLancamentoFinanceiroParaExclusao(data::TJUVConnection& conexao, const DataSet& lancamento, bool pagar,
                                           int modulo) {
  static const TabelasArquivo kPagar{"tpagar_exclusao", "tpag_plan_contas_exclusao", "tpag_plan_contas",
                                     "cod_fornecedor", "cod_aut_pagar", "codigo_pagar"};
  static const TabelasArquivo kReceber{"treceber_exclusao", "trec_plan_contas_exclusao", "trec_plan_contas",
                                       "cod_cliente", "cod_aut_receber", "codigo_receber"};
  const TabelasArquivo& t = pagar ? kPagar : kReceber;
  data::Connection& c = conexao.Link();
  // The transaction must be open before the first insert. An exception from either step leaves the
  // function before Commit is reached. The live entry and its plan rows are not deleted here.
  data::Transacao transacao(c);
  ArquivaLancamento(c, lancamento, t, modulo);
  ArquivaPlano(c, lancamento, t);
  transacao.Commit();
}

}  // namespace vyn::util
