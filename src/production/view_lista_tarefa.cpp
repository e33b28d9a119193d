// The task-list queries and the display lines of one task.
#include "production/view_lista_tarefa.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/datetime.h"
#include "core/regional.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

// ---- SQL --------------------------------------------------------------------

// Typed placeholders the callers fill row by row; the display lines keep
// their size in the dataset the terminals get.
constexpr const char* kNullInteger = "cast(null as integer)";
constexpr const char* kNullFloat = "cast(null as float)";
constexpr const char* kNullLinha = "cast(null as varchar(350))";

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) out += (k ? "\n" : "") + lines[k];
  return out;
}

// "select a,\n       b, ..." from the columns in order.
std::string SelectList(const std::string& top, const std::vector<std::string>& columns) {
  // The row cap goes directly before the first column, so it has to bring its own trailing space.
  // An empty string means no cap at this place.
  std::string out = "select " + top;
  for (size_t k = 0; k < columns.size(); ++k) out += (k ? ",\n       " : "") + columns[k];
  return out;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Note the prefixes: the order's fields come out as SERVICO_ and the sub-order's as OS_.
// MarcasConnect builds the same aliases, so both must change together.
std::vector<std::string> CamposAdicionais() {
  std::vector<std::string> out;
  for (int k = 1; k <= 10; ++k)
    out.push_back("TOS.CAMPO_ADICIONAL" + std::to_string(k) + " as SERVICO_CAMPO_ADICIONAL_" + std::to_string(k));
  for (int k = 1; k <= 10; ++k)
    out.push_back("TOS_AUX.CAMPO_ADICIONAL" + std::to_string(k) + " as OS_CAMPO_ADICIONAL_" + std::to_string(k));
  return out;
}

// LINHA_01 to LINHA_04 leave the database as nulls wide enough for the text lines that are filled
// in afterwards.
std::vector<std::string> LinhasVazias() {
  std::vector<std::string> out;
  for (int k = 1; k <= 4; ++k) out.push_back(std::string(kNullLinha) + " as LINHA_0" + std::to_string(k));
  return out;
}

// The columns every machine list opens with, up to the order's fields.
std::vector<std::string> ColunasTarefa(const std::string& travada) {
  // The argument is an SQL expression, either the pin test of Travada or a null placeholder. In
  // the result, CODIGO is the process's code, while the task's own code is TAREFA_CODIGO.
  return {"TLISTA_TAREFA.COD_EMPRESA",
          "TLISTA_TAREFA.CODIGO as TAREFA_CODIGO",
          "TLISTA_TAREFA.SEQUENCIA as TAREFA_SEQUENCIA",
          travada + " as TAREFA_TRAVADA",
          "TLISTA_TAREFA.COD_OPERACAO as CODIGO",
          "TLISTA_TAREFA.SEQ_OPERACAO as OPERACAO_CODIGO",
          "TLISTA_TAREFA.NOME_OPERACAO as OPERACAO_NOME"};
}

std::vector<std::string> ColunasOrdem() {
  return {"TLISTA_TAREFA.COD_OS",   "TLISTA_TAREFA.COD_OS_AUX", "TLISTA_TAREFA.COD_OS_COMPLETO",
          "TLISTA_TAREFA.SUBTITULO", "TLISTA_TAREFA.QTDE_PECAS", "TLISTA_TAREFA.TITULO",
          "TLISTA_TAREFA.OBS_OPERACAO as OBS"};
}

std::vector<std::string> ColunasTipoMaquina() {
  return {"TLISTA_TAREFA.COD_TP_SERVICO as TP_MAQUINA_ID", "TLISTA_TAREFA.TIPO_SERVICO as TP_MAQUINA_NOME"};
}

std::vector<std::string> ColunasMaquinaAnterior() {
  return {"TLISTA_TAREFA.COD_MAQ_PP_ANTERIOR as COD_MAQUINA_PP_ANTERIOR",
          "TLISTA_TAREFA.NOME_MAQ_PP_ANTERIOR as NOME_MAQUINA_PP_ANTERIOR"};
}

// TAPONTAMENTO_FIM_DATA holds the conclusion of the previous process, not of this one.
// GetConnectLinha03 shows it next to the previous process's machine.
std::vector<std::string> ColunasApontamentos() {
  return {"TLISTA_TAREFA.APONTAMENTO_DATA_INI as TAPONTAMENTO_INI_DATA",
          "TLISTA_TAREFA.DT_CONCLU_PP_ANTERIOR as TAPONTAMENTO_FIM_DATA"};
}

// Desenho needs the three drawing columns, and GetConnectLinha04 needs the three times.
std::vector<std::string> ColunasDesenhoETempos() {
  return {"TLISTA_TAREFA.N_DESENHO",        "TLISTA_TAREFA.POSICAO_DESENHO",     "TLISTA_TAREFA.REVISAO_DESENHO",
          "TLISTA_TAREFA.TEMPO_SETUP_TIME", "TLISTA_TAREFA.ESTIMATIVA_TIME_UNI", "TLISTA_TAREFA.TOTAL_HRS_TIME"};
}

const std::string kImgIndex = "coalesce(TLISTA_TAREFA.NIVEL_URGENCIA, 0) as IMG_INDEX";

// As an inner join, this drops a task whose process row does not exist.
const std::string kJoinProcesso =
    "inner join TPRO_PRO on (TPRO_PRO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
    "(TPRO_PRO.CODIGO = TLISTA_TAREFA.COD_OPERACAO)";
const std::string kJoinOrdem =
    "inner join TOS on (TOS.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and (TOS.CODIGO = TLISTA_TAREFA.COD_OS)";

// The task's process, order and sub-order; `condicaoProcesso` narrows the
// process join.
std::vector<std::string> JoinsTarefa(const std::string& condicaoProcesso) {
  // The extra condition goes into the join itself. Since the join is inner, it removes tasks just
  // as a where clause would.
  std::string processo = kJoinProcesso;
  if (!condicaoProcesso.empty()) processo += " and\n      " + condicaoProcesso;
  return {"from TLISTA_TAREFA", processo, kJoinOrdem,
          "inner join TOS_AUX on (TOS_AUX.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
          "(TOS_AUX.COD_OS = TLISTA_TAREFA.COD_OS) and (TOS_AUX.CODIGO = TLISTA_TAREFA.COD_OS_AUX)"};
}

// Opens the where clause, so further conditions have to be appended after it and start with "and".
// It reads TPRO_PRO and therefore needs JoinsTarefa before it. A null FINALIZADO counts as not
// finished.
std::vector<std::string> FiltroMaquina() {
  return {"where (TLISTA_TAREFA.COD_MAQUINA = :COD_MAQUINA)", "  and (coalesce(TPRO_PRO.FINALIZADO, 0) = 0)"};
}

// An open report of the task's process on a machine other than (or equal
// to) the task's own.
std::string AbertaNaMaquina(const char* comparacao) {
  // The argument is spliced in as an SQL operator: "<>" asks about reports on other machines, "="
  // about reports on the task's own. The text refers to TLISTA_TAREFA, so it works only in a query
  // that selects from that table.
  return std::string("exists (select 1 from TAPONTA_ABERTO ") +
         "where (TAPONTA_ABERTO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
         "(TAPONTA_ABERTO.COD_BARR = TLISTA_TAREFA.COD_OPERACAO) and (TAPONTA_ABERTO.COD_MAQUINA " +
         comparacao + " TLISTA_TAREFA.COD_MAQUINA))";
}

// A task pinned on its machine. Read as a sub-select: a second pin row of
// the same task must not list the task twice.
std::string Travada() {
  // Compares the same five columns that identify a pin, machine included, so a pin made for
  // another machine does not mark this task. The result is 1 or 0, not null.
  return "case when exists (select 1 from TLISTA_TAREFA_TRAVA "
         "where (TLISTA_TAREFA_TRAVA.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
         "(TLISTA_TAREFA_TRAVA.COD_OS = TLISTA_TAREFA.COD_OS) and "
         "(TLISTA_TAREFA_TRAVA.COD_OS_AUX = TLISTA_TAREFA.COD_OS_AUX) and "
         "(TLISTA_TAREFA_TRAVA.COD_MAQUINA = TLISTA_TAREFA.COD_MAQUINA) and "
         "(TLISTA_TAREFA_TRAVA.COD_OPERACAO = TLISTA_TAREFA.COD_OPERACAO)) then 1 else 0 end";
}

// A process locked to machine 7 hides its task on machine 5, while an unlocked one passes on
// either. A null flag counts as unlocked.
const std::string kNaoTravadaEmOutra =
    "((tlista_tarefa.COD_MAQUINA = TPRO_PRO.COD_MAQUINA) or (coalesce(tpro_pro.travar_maquina,0) = 0))";

// The columns of the business-system and supervisor lists up to the
// process's machine.
std::vector<std::string> ColunasProcesso() {
  // Here the machine's code and name are those stored in the process. The operator and supervisor
  // lists take them from the task under the same aliases.
  return {"TPRO_PRO.TRAVAR_MAQUINA as MAQUINA_TRAVADA", "TPRO_PRO.COD_MAQUINA as MAQUINA_TRAVADA_CODIGO",
          "TPRO_PRO.MAQUINA as MAQUINA_NOME"};
}

std::string OrdemSequencia(const data::SqlDialect& d) {
  return "order by " + d.SortAscending("TLISTA_TAREFA.SEQUENCIA");
}

// ---- display values -----------------------------------------------------------

constexpr int64_t kSemInteiro = std::numeric_limits<int64_t>::min();

// Years 1 to 9999, as the platform's formatter takes them.
bool DataFormatavel(TDateTime v) {
  // The size test comes first so that no infinite, NaN or huge value reaches the decoding. Three
  // million days is more than 8,000 years, wide enough to let the valid years through to the exact
  // test below.
  if (!std::isfinite(v) || std::fabs(v) > 3.0e6) return false;
  const int year = DecodeDateTime(v).year;
  return year >= 1 && year <= 9999;
}

// A field read as a date: NULL is day 0; text that reads as no date, and
// binary data, give nothing.
std::optional<TDateTime> ComoData(const Value& v) {
  // Text is tried as a regional date first and as ISO 8601 second, so a text that fits both is
  // read the regional way.
  if (const auto* text = std::get_if<std::string>(&v.Raw())) {
    if (auto d = TryStrToDateTime(*text)) return d;
    if (auto d = TryISO8601ToDate(*text)) return d;
    return std::nullopt;
  }
  if (std::holds_alternative<Value::Bytes>(v.Raw())) return std::nullopt;
  return v.AsDateTime();
}

// Anything that gives no showable date becomes empty text. A NULL is different: it counts as day 0
// and is formatted, so a NULL setup time shows as 00:00:00.
std::string FormatarData(const Value& v, const char* formato) {
  const std::optional<TDateTime> d = ComoData(v);
  if (!d || !DataFormatavel(*d)) return {};
  return FormatDateTime(formato, *d);
}

// The field's display text; a number or date that cannot be shown is empty.
std::string Texto(const Value& v) {
  if (const auto* d = std::get_if<double>(&v.Raw()); d && !std::isfinite(*d)) return {};
  if (const auto* d = std::get_if<Value::DateTimeValue>(&v.Raw()); d && !DataFormatavel(d->value)) return {};
  return v.AsString();
}

std::string TextoInteiro(const Value& v) {
  // The fallback is a value no real field is expected to hold, which keeps "no number" apart from
  // a genuine 0. The first prints as nothing and the second as "0".
  const int64_t n = v.AsInteger(kSemInteiro);
  return n == kSemInteiro ? std::string() : std::to_string(n);
}

std::string TextoQuantidade(const Value& v) {
  // NaN plays the same part for decimals: it marks a field without a number, and the finite test
  // turns it into empty text.
  const double q = v.AsFloat(std::numeric_limits<double>::quiet_NaN());
  return std::isfinite(q) ? FormatFloat("0.00", q) : std::string();
}

// For columns the query must supply. Where a column may be absent, TextoSeHouver is used instead.
const Value& Campo(const MemTable& t, size_t row, const char* nome) { return t.Get(row, t.ColumnIndex(nome)); }

std::string CampoTexto(const MemTable& t, size_t row, const char* nome) { return Texto(Campo(t, row, nome)); }

// The helper takes drawing, revision and position in that order, which differs from the order of
// the columns in the queries.
std::string Desenho(const MemTable& t, size_t row) {
  return Utilitarios::TextoDesenho(CampoTexto(t, row, "N_DESENHO"), CampoTexto(t, row, "REVISAO_DESENHO"),
                                   CampoTexto(t, row, "POSICAO_DESENHO"));
}

// The date at the start of the field's text (a time after it does not
// matter); day 0 when it reads as none.
TDateTime DataDoTexto(const Value& v) {
  // Trimming comes first, since a leading blank would otherwise make the first part empty.
  // "05/03/2024 10:30" is cut to "05/03/2024" before it is read, and a text without a blank is
  // taken whole.
  const std::string text = Trim(v.AsString());
  const std::string primeiro = text.substr(0, text.find_first_of(" \t"));
  return TryStrToDate(primeiro).value_or(0);
}

// ---- masks ----------------------------------------------------------------------

char Maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds the letters of the text alone, so the placeholder must already be in upper case or it will
// not be found. Folding covers a to z and leaves other bytes as they are. A text shorter than the
// placeholder gives npos without entering the loop.
size_t Procurar(const std::string& text, const std::string& marca, size_t from) {
  for (size_t k = from; k + marca.size() <= text.size(); ++k) {
    size_t j = 0;
    while (j < marca.size() && Maiuscula(text[k + j]) == marca[j]) ++j;
    if (j == marca.size()) return k;
  }
  return std::string::npos;
}

// Every occurrence of the (upper-case) placeholder in any letter case; the
// inserted value is not searched again.
void Substituir(std::string& text, const std::string& marca, const std::string& valor) {
  // The result is built in a second string while the search stays on the original. For
  // "[OS_CODIGO]/[os_codigo]" and the value 12 it gives "12/12".
  std::string out;
  size_t from = 0;
  for (size_t at = Procurar(text, marca, 0); at != std::string::npos; at = Procurar(text, marca, from)) {
    out.append(text, from, at - from).append(valor);
    from = at + marca.size();
  }
  // Placeholders are not empty, so a match moves this index past 0. Still being 0 means nothing
  // was found, and the text stays as it was.
  if (from == 0) return;
  text = out.append(text, from, std::string::npos);
}

// Runs on the finished text, so semicolons that came in with field values turn into spaces as
// well.
std::string TrocarPontoEVirgula(std::string text) {
  for (char& c : text)
    if (c == ';') c = ' ';
  return text;
}

// Tells ValorMarca how to show the field: as its display text, as a formatted date, or as a
// drawing composed of three columns.
enum class Tipo { kTexto, kData, kDesenho };

// Links a placeholder, written in upper case with its brackets, to a column. For a drawing the
// column serves to test that the field is present; the value is composed from fixed column names.
struct Marca {
  std::string marca;
  std::string campo;
  Tipo tipo = Tipo::kTexto;
};

// The fields must be columns of the machine task lists above. [OP_NUMERO] gives the process's
// code, and [OP_CODIGO] gives the operation's sequence, because the lists use those aliases.
std::vector<Marca> MarcasConnect() {
  std::vector<Marca> out = {
      {"[OS_COD_EMPRESA]", "COD_EMPRESA"},
      {"[OS_CODIGO]", "COD_OS_COMPLETO"},
      {"[OS_TITULO]", "TITULO"},
      {"[OS_SUBTITULO]", "SUBTITULO"},
      {"[OS_QTDE]", "QTDE_PECAS"},
      {"[OS_DESENHO]", "N_DESENHO", Tipo::kDesenho},
      {"[OP_NUMERO]", "CODIGO"},
      {"[OP_CODIGO]", "OPERACAO_CODIGO"},
      {"[OP_DESCRICAO]", "TIPOSERVICO"},
      {"[OP_TEMPO_SETUP]", "TEMPO_SETUP_TIME", Tipo::kData},
      {"[OP_TEMPO_UNITARIO]", "ESTIMATIVA_TIME_UNI"},
      {"[OP_TEMPO_TOTAL]", "TOTAL_HRS_TIME"},
      {"[APT_PRI_DATA]", "TAPONTAMENTO_INI_DATA", Tipo::kData},
      {"[APT_ANT_DATA]", "TAPONTAMENTO_FIM_DATA", Tipo::kData},
      {"[APT_ANT_MAQUINA]", "NOME_MAQUINA_PP_ANTERIOR"},
      {"[MAQUINA_TRAVADA]", "MAQUINA_NOME"},
      {"[TAREFA_CODIGO]", "TAREFA_CODIGO"},
      {"[TAREFA_SEQUENCIA]", "TAREFA_SEQUENCIA"},
  };
  // The closing bracket is part of the placeholder, so number 1 does not match inside number 10.
  for (int k = 1; k <= 10; ++k)
    out.push_back({"[OS_CAMPO_ADICIONAL_" + std::to_string(k) + "]", "OS_CAMPO_ADICIONAL_" + std::to_string(k)});
  for (int k = 1; k <= 10; ++k)
    out.push_back(
        {"[SERVICO_CAMPO_ADICIONAL_" + std::to_string(k) + "]", "SERVICO_CAMPO_ADICIONAL_" + std::to_string(k)});
  return out;
}

// The same placeholder can point to another column than in MarcasConnect: [OS_TITULO] reads
// ITEM_NOME here and TITULO there, following the aliases of the dashboard queries. The list is
// built on first use and then shared.
const std::vector<Marca>& MarcasVision() {
  static const std::vector<Marca> marcas = {
      {"[OS_COD_EMPRESA]", "COD_EMPRESA"},
      {"[OS_CODIGO]", "COD_OS_COMPLETO"},
      {"[OS_TITULO]", "ITEM_NOME"},
      {"[OS_SUBTITULO]", "SUBTITULO"},
      {"[OS_QTDE]", "QTDE_PECAS"},
      {"[OS_DESENHO]", "N_DESENHO", Tipo::kDesenho},
      {"[OP_CODIGO]", "COD_OPERACAO"},
      {"[OP_TIPO_SERVICO]", "TIPO_SERVICO"},
      {"[CLIENTE]", "CLIENTE_NOME"},
      {"[ORCAMENTO]", "ORCAMENTO_NUMERO"},
  };
  return marcas;
}

// A field the dashboard row may lack reads as empty text.
std::string TextoSeHouver(const MemTable& t, size_t row, const char* nome) {
  const std::optional<size_t> c = t.FindColumn(nome);
  return c ? Texto(t.Get(row, *c)) : std::string();
}

// The last argument says whether missing drawing columns are tolerated. The dashboard masks pass
// true and get empty parts, while the terminal masks pass false and need all three columns.
std::string ValorMarca(const MemTable& t, size_t row, const Marca& m, bool faltaVazio) {
  switch (m.tipo) {
    case Tipo::kData: return FormatarData(Campo(t, row, m.campo.c_str()), "dd/mm/yy hh:mm");
    case Tipo::kDesenho:
      if (!faltaVazio) return Desenho(t, row);
      return Utilitarios::TextoDesenho(TextoSeHouver(t, row, "N_DESENHO"), TextoSeHouver(t, row, "REVISAO_DESENHO"),
                                       TextoSeHouver(t, row, "POSICAO_DESENHO"));
    // Plain text leaves the switch and is handled by the return below it.
    case Tipo::kTexto: break;
  }
  return CampoTexto(t, row, m.campo.c_str());
}

}  // namespace

// ---- machine task lists -----------------------------------------------------------

std::string ViewListaTarefa::GetSQLListaTarefaJUV(const data::SqlDialect& d) {
  // Lists the machine's unfinished tasks in order, without those at position 0 or with an open
  // report on another machine. The caller supplies COD_MAQUINA.
  std::vector<std::string> c = ColunasTarefa(Travada());
  c.push_back("TLISTA_TAREFA.COD_MAQUINA");
  Append(c, ColunasOrdem());
  Append(c, {"TPRO_PRO.COD_TP_SERVICO", "TPRO_PRO.TIPOSERVICO"});
  Append(c, ColunasTipoMaquina());
  Append(c, ColunasProcesso());
  Append(c, ColunasMaquinaAnterior());
  Append(c, ColunasApontamentos());
  Append(c, ColunasDesenhoETempos());
  c.push_back(std::string(kNullLinha) + " as DESCRITIVO");
  Append(c, CamposAdicionais());

  std::vector<std::string> sql = {SelectList("", c)};
  // Unlike the operator and supervisor lists, this one has no machine-lock condition. A process
  // locked to another machine is still listed, and the MAQUINA_TRAVADA columns tell the reader.
  Append(sql, JoinsTarefa(""));
  Append(sql, FiltroMaquina());
  Append(sql, {"  and (TLISTA_TAREFA.SEQUENCIA <> 0)", "  and not " + AbertaNaMaquina("<>"), OrdemSequencia(d)});
  return Lines(sql);
}

// A count of zero or less means no cap. This list also shows tasks at position 0, which the other
// two machine lists leave out, and returns null for the pin and machine-lock columns.
std::string ViewListaTarefa::GetSQLListaTarefaOperador(const data::SqlDialect& d, int pQtdeRegistros) {
  const bool limitada = pQtdeRegistros > 0;
  std::vector<std::string> c = ColunasTarefa(kNullInteger);
  Append(c, ColunasOrdem());
  // The type's name is read by a sub-select, so a task whose type has no row in TTP_MAQU is still
  // listed, with a null name.
  Append(c, {"TLISTA_TAREFA.COD_TP_SERVICO",
             "(select TTP_MAQU.TIPO from TTP_MAQU where (TTP_MAQU.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
             "(TTP_MAQU.CODIGO = TLISTA_TAREFA.COD_TP_SERVICO)) as TIPOSERVICO"});
  Append(c, ColunasTipoMaquina());
  Append(c, {std::string(kNullInteger) + " as MAQUINA_TRAVADA", "TLISTA_TAREFA.COD_MAQUINA as MAQUINA_TRAVADA_CODIGO",
             "TLISTA_TAREFA.NOME_MAQUINA as MAQUINA_NOME", kImgIndex,
             std::string(kNullFloat) + " as TEMPO_TAKT_CONFIANCA"});
  Append(c, ColunasApontamentos());
  Append(c, ColunasMaquinaAnterior());
  Append(c, {"TLISTA_TAREFA.DT_CONCLU_PP_ANTERIOR", std::string(kNullInteger) + " as REALIZADO_PRESET",
             std::string(kNullInteger) + " as REALIZADO_INSPECAO", "TLISTA_TAREFA.DT_PREV_CON_OP_ABERTO"});
  Append(c, ColunasDesenhoETempos());
  Append(c, LinhasVazias());
  Append(c, CamposAdicionais());

  std::vector<std::string> sql = {SelectList(limitada ? d.Top(pQtdeRegistros) : "", c)};
  // A task at position 0 passes whatever machine its process is locked to. For other positions the
  // rule is the one in kNaoTravadaEmOutra.
  Append(sql, JoinsTarefa("((tlista_tarefa.SEQUENCIA = 0) or (tlista_tarefa.COD_MAQUINA = TPRO_PRO.COD_MAQUINA) or "
                          "(coalesce(tpro_pro.travar_maquina,0) = 0))"));
  Append(sql, FiltroMaquina());
  // Leaves out processes already recorded by FinalizarProcesso. An open report on another machine
  // then hides a task, unless it is at position 0 and also open on its own machine. With reports
  // open on machines 5 and 7, the task on 5 shows at position 0 but not at position 3.
  Append(sql, {"  and not exists (select 1 from TLISTA_TAREFA_FINALIZADOS "
               "where (TLISTA_TAREFA_FINALIZADOS.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
               "(TLISTA_TAREFA_FINALIZADOS.COD_OS = TLISTA_TAREFA.COD_OS) and "
               "(TLISTA_TAREFA_FINALIZADOS.COD_OS_AUX = TLISTA_TAREFA.COD_OS_AUX) and "
               "(TLISTA_TAREFA_FINALIZADOS.COD_PROCESSO = TLISTA_TAREFA.COD_OPERACAO))",
               "  and ((not " + AbertaNaMaquina("<>") + ") or",
               "       ((TLISTA_TAREFA.SEQUENCIA = 0) and " + AbertaNaMaquina("=") + "))",
               OrdemSequencia(d) + (limitada ? d.Limit(pQtdeRegistros) : "")});
  return Lines(sql);
}

std::string ViewListaTarefa::GetSQLListaTarefaSupervisor(const data::SqlDialect& d) {
  std::vector<std::string> c = ColunasTarefa(Travada());
  Append(c, ColunasOrdem());
  Append(c, {"TLISTA_TAREFA.COD_TP_SERVICO", "TLISTA_TAREFA.TIPO_SERVICO as TIPOSERVICO"});
  Append(c, ColunasTipoMaquina());
  // The flag comes from the process and the machine from the task. They agree when the flag is
  // set, because the join below lets a locked process through only on its own machine.
  Append(c, {"TPRO_PRO.TRAVAR_MAQUINA as MAQUINA_TRAVADA", "TLISTA_TAREFA.COD_MAQUINA as MAQUINA_TRAVADA_CODIGO",
             "TLISTA_TAREFA.NOME_MAQUINA as MAQUINA_NOME"});
  Append(c, ColunasMaquinaAnterior());
  Append(c, ColunasApontamentos());
  Append(c, ColunasDesenhoETempos());
  // The previous conclusion is passed through the dialect's DateTimeOrZero here, while the
  // operator list returns the same column as stored.
  Append(c, {"TCFG_FILA_DDO.TEMPO_TAKT_CONFIANCA", kImgIndex, std::string(kNullInteger) + " as REALIZADO_PRESET",
             std::string(kNullInteger) + " as REALIZADO_INSPECAO", "TLISTA_TAREFA.DT_PREV_CON_OP_ABERTO",
             d.DateTimeOrZero("TLISTA_TAREFA.DT_CONCLU_PP_ANTERIOR") + " as DT_CONCLU_PP_ANTERIOR"});
  Append(c, LinhasVazias());
  Append(c, CamposAdicionais());

  std::vector<std::string> sql = {SelectList("", c)};
  Append(sql, JoinsTarefa(kNaoTravadaEmOutra));
  // A left join, so tasks whose service type has no row in TCFG_FILA_DDO stay in the list with a
  // null TEMPO_TAKT_CONFIANCA.
  sql.push_back(
      "left join TCFG_FILA_DDO on (TCFG_FILA_DDO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
      "(TCFG_FILA_DDO.COD_TP_MAQU = TLISTA_TAREFA.COD_TP_SERVICO)");
  Append(sql, FiltroMaquina());
  Append(sql, {"  and (TLISTA_TAREFA.SEQUENCIA <> 0)", "  and not " + AbertaNaMaquina("<>"), OrdemSequencia(d)});
  return Lines(sql);
}

// ---- dashboard lists ------------------------------------------------------------------

std::string ViewListaTarefa::GetSQLListaTarefaVisionAnterior(const data::SqlDialect& d) {
  // Date and time of day sit in separate columns, so each pair is merged into one moment. The end
  // expression is used twice, as a column and in the filter, which keeps the two in agreement.
  const std::string inicio = d.DatePlusTimeOfDay("TCTRL_PH.DATA", "TCTRL_PH.INICIO");
  const std::string termino = d.DatePlusTimeOfDay("TCTRL_PH.DATA_FIM", "TCTRL_PH.FIM");
  const std::vector<std::string> c = {
      "TCTRL_PH.COD_EMPRESA",        "TCTRL_PH.COD_MAQUINA",      "TCTRL_PH.COD_BARR as COD_OPERACAO",
      "TCTRL_PH.COD_OS",             "TCTRL_PH.COD_OS_AUX",       "TCTRL_PH.COD_OS_COMPLETO",
      "TCTRL_PH.SUBTITULO",          "TCTRL_PH.TP_MAQUINA as TIPO_SERVICO", "TOS.TITULO as ITEM_NOME",
      "TOS_AUX.N_DESENHO",           "TOS_AUX.POSICAO_DESENHO",   "TOS_AUX.REVISAO_DESENHO",
      "0 as TAREFA_RITIMO",          inicio + " as DT_INICIO",    termino + " as DT_TERMINO"};
  // Returns the last ten reports that ended today, newest first. A report begun yesterday and
  // ended today counts, because the day test is on the end date. Besides COD_MAQUINA the caller
  // supplies AGORA and HOJE, the second as a bare date to compare with DATA_FIM.
  return Lines({SelectList(d.Top(10), c), "from TCTRL_PH",
                "inner join TOS_AUX on (TOS_AUX.COD_EMPRESA = TCTRL_PH.COD_EMPRESA) and "
                "(TOS_AUX.COD_OS = TCTRL_PH.COD_OS) and (TOS_AUX.CODIGO = TCTRL_PH.COD_OS_AUX)",
                "inner join TOS on (TOS.COD_EMPRESA = TCTRL_PH.COD_EMPRESA) and (TOS.CODIGO = TCTRL_PH.COD_OS)",
                "where (TCTRL_PH.COD_MAQUINA = :COD_MAQUINA)", "  and (" + termino + " < :AGORA)",
                "  and (TCTRL_PH.DATA_FIM = :HOJE)",
                "order by " + d.SortDescending("TCTRL_PH.DATA_FIM") + ", " + d.SortDescending("TCTRL_PH.FIM") +
                    d.Limit(10)});
}

// The expected end is now plus the hours still to do: with 5 planned and 3 done, 2 × 3600 gives
// 7200 seconds. Once the hours done exceed the plan, 0.04166 × 86400 gives about 3599 seconds, so
// the end stays roughly an hour ahead. With both equal, the end is now.
std::string ViewListaTarefa::GetSQLListaTarefaVisionAtual(const data::SqlDialect& d) {
  // Seconds, not days: SQL Server's dateadd drops a fraction of a day.
  const std::string restante =
      "case when (TPRO_PRO.HS_REALIZADAS > TPRO_PRO.TOTAL_HRS) then 0.04166 * 86400 "
      "else (TPRO_PRO.TOTAL_HRS - TPRO_PRO.HS_REALIZADAS) * 3600 end";
  const std::vector<std::string> c = {
      "TLISTA_TAREFA.COD_EMPRESA",
      "TLISTA_TAREFA.COD_MAQUINA",
      "TLISTA_TAREFA.COD_OPERACAO",
      "TLISTA_TAREFA.COD_OS",
      "TLISTA_TAREFA.COD_OS_AUX",
      "TLISTA_TAREFA.COD_OS_COMPLETO",
      "TLISTA_TAREFA.SUBTITULO",
      "TLISTA_TAREFA.NOME_OPERACAO as TIPO_SERVICO",
      "TOS.TITULO as ITEM_NOME",
      "TLISTA_TAREFA.N_DESENHO",
      "TLISTA_TAREFA.POSICAO_DESENHO",
      "TLISTA_TAREFA.REVISAO_DESENHO",
      "TAPONTA_ABERTO.FUNCIONARIO",
      "coalesce(TLISTA_TAREFA.NIVEL_URGENCIA, 0) as TAREFA_RITIMO",
      "case when TAPONTA_ABERTO.DATA is null then " + d.Now() + " else " +
          d.DatePlusTimeOfDay("TAPONTA_ABERTO.DATA", "TAPONTA_ABERTO.INICIO") + " end as DT_INICIO",
      d.AddSeconds(d.Now(), restante) + " as DT_TERMINO"};
  // The inner join keeps tasks at position 0 that have an open report. It does not compare the
  // report's machine, and a process with two open reports gives two rows, one for each employee.
  return Lines({SelectList("", c), "from TLISTA_TAREFA", kJoinProcesso, kJoinOrdem,
                "inner join TAPONTA_ABERTO on (TAPONTA_ABERTO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
                "(TAPONTA_ABERTO.COD_BARR = TLISTA_TAREFA.COD_OPERACAO)",
                "inner join TFUNCION on (TFUNCION.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
                "(TFUNCION.CODIGO = TAPONTA_ABERTO.COD_FUNCIONARIO)",
                "where (TLISTA_TAREFA.COD_MAQUINA = :COD_MAQUINA)", "  and (TLISTA_TAREFA.SEQUENCIA = 0)"});
}

// Gives up to 15 coming tasks of the machine. The columns all come from the task row, the title
// included, so no join with process or order is needed. Tasks at position 0 belong to the current
// list and are left out.
std::string ViewListaTarefa::GetSQLListaTarefaVisionFuturas(const data::SqlDialect& d) {
  const std::vector<std::string> c = {"TLISTA_TAREFA.COD_EMPRESA",
                                      "TLISTA_TAREFA.COD_MAQUINA",
                                      "TLISTA_TAREFA.COD_OPERACAO",
                                      "TLISTA_TAREFA.COD_OS",
                                      "TLISTA_TAREFA.COD_OS_AUX",
                                      "TLISTA_TAREFA.COD_OS_COMPLETO",
                                      "TLISTA_TAREFA.SUBTITULO",
                                      "TLISTA_TAREFA.NOME_OPERACAO as TIPO_SERVICO",
                                      "TLISTA_TAREFA.TITULO as ITEM_NOME",
                                      "TLISTA_TAREFA.N_DESENHO",
                                      "TLISTA_TAREFA.POSICAO_DESENHO",
                                      "TLISTA_TAREFA.REVISAO_DESENHO",
                                      "coalesce(TLISTA_TAREFA.NIVEL_URGENCIA, 0) as TAREFA_RITIMO",
                                      "TLISTA_TAREFA.TOTAL_HRS_TIME"};
  return Lines({SelectList(d.Top(15), c), "from TLISTA_TAREFA", "where (TLISTA_TAREFA.COD_MAQUINA = :COD_MAQUINA)",
                "  and (TLISTA_TAREFA.SEQUENCIA > 0)", "  and not " + AbertaNaMaquina("<>"),
                OrdemSequencia(d) + d.Limit(15)});
}

// ---- display lines --------------------------------------------------------------------

std::string ViewListaTarefa::GetConnectLinha01(const MemTable& t, size_t row) {
  // A quantity that cannot be read as a number leaves nothing after its label, while the rest of
  // the line still appears.
  return CampoTexto(t, row, "COD_EMPRESA") + " - OS: " + CampoTexto(t, row, "COD_OS_COMPLETO") + " - " +
         CampoTexto(t, row, "SUBTITULO") + " - Qtde.: " + TextoQuantidade(Campo(t, row, "QTDE_PECAS"));
}

std::string ViewListaTarefa::GetConnectLinha02(const MemTable& t, size_t row) {
  // The first number is the operation's sequence and the last one the process's code, which the
  // lists return as CODIGO. The row must have TIPOSERVICO, an alias that the three machine lists
  // supply.
  return "OP:" + TextoInteiro(Campo(t, row, "OPERACAO_CODIGO")) + " - " + Desenho(t, row) + " - " +
         CampoTexto(t, row, "TIPOSERVICO") + " - Nº Proc.:" + CampoTexto(t, row, "CODIGO");
}

std::string ViewListaTarefa::GetConnectLinha03(const MemTable& t, size_t row) {
  const Value& fim = Campo(t, row, "TAPONTAMENTO_FIM_DATA");
  // Day 0, which stands for an unreadable date, falls well before 2000 and so means no report. The
  // test works on the year, so any other date up to the end of 1999 is treated the same way.
  if (DecodeDateTime(DataDoTexto(fim)).year <= 1999) return "Sem Apontamento";
  return "Ultimo Apontamento: " + FormatarData(fim, "dd/mm/yy hh:mm") + " Maquina: " +
         CampoTexto(t, row, "NOME_MAQUINA_PP_ANTERIOR");
}

std::string ViewListaTarefa::GetConnectLinha04(const MemTable& t, size_t row, bool pExibirTempo,
                                               const std::string& AMascara) {
  // A mask that is not blank replaces the whole line: neither the lock notice nor the times are
  // added, whatever pExibirTempo says.
  if (!Trim(AMascara).empty()) return PreencherMascaraConnect(t, row, AMascara);
  std::string linha;
  if (Campo(t, row, "MAQUINA_TRAVADA").AsInteger() == 1)
    linha = "Travada na Máquina: " + CampoTexto(t, row, "MAQUINA_NOME");
  // The times follow the lock notice when there is one. With no lock and no times wanted, the line
  // is empty.
  if (pExibirTempo)
    linha += " Setup : " + FormatarData(Campo(t, row, "TEMPO_SETUP_TIME"), "hh:mm:ss") + " Unit.: " +
             CampoTexto(t, row, "ESTIMATIVA_TIME_UNI") + " Total Op.: " + CampoTexto(t, row, "TOTAL_HRS_TIME");
  return linha;
}

// A blank mask falls back to showing the drawing alone.
std::string ViewListaTarefa::GetVisionLinha03(const MemTable& t, size_t row, const std::string& AMascara) {
  return PreencherMascaraVision(t, row, Trim(AMascara).empty() ? std::string("[OS_DESENHO]") : AMascara);
}

std::string ViewListaTarefa::PreencherMascaraConnect(const MemTable& t, size_t row, const std::string& AMascara) {
  static const std::vector<Marca> marcas = MarcasConnect();
  std::string text = AMascara;
  // Placeholders are filled one after another in list order, each searching the text left by the
  // one before. A value that contains a later placeholder therefore has it filled too.
  for (const Marca& m : marcas) {
    // The mask needs every field, used or not.
    t.ColumnIndex(m.campo);
    if (m.tipo == Tipo::kDesenho) {
      t.ColumnIndex("REVISAO_DESENHO");
      t.ColumnIndex("POSICAO_DESENHO");
    }
    // The search comes first so that a value is formatted only when the mask uses it.
    if (Procurar(text, m.marca, 0) != std::string::npos) Substituir(text, m.marca, ValorMarca(t, row, m, false));
  }
  return TrocarPontoEVirgula(std::move(text));
}

// The tolerant counterpart of PreencherMascaraConnect, for dashboard rows whose columns differ
// from one query to the next.
std::string ViewListaTarefa::PreencherMascaraVision(const MemTable& t, size_t row, const std::string& AMascara) {
  std::string text = AMascara;
  for (const Marca& m : MarcasVision()) {
    // A placeholder whose column is absent from the row stays in the text as typed. It is not
    // replaced by an empty value.
    if (!t.FindColumn(m.campo) || Procurar(text, m.marca, 0) == std::string::npos) continue;
    Substituir(text, m.marca, ValorMarca(t, row, m, true));
  }
  return TrocarPontoEVirgula(std::move(text));
}

}  // namespace vyn
