/*
 * Converts production reports and service-order keys between text and fields, and fills employee,
 * machine and machine-indicator records from the database. A report keeps its items as one text:
 * adding appends to it, saving embeds it, and loading both replaces it and parses it into process
 * objects. The loaders share one pattern: query by id, return false before touching the record
 * when no row comes back, else copy the columns with small conversions for flags and integers.
 * Database errors are not caught here.
 */
#include "runtime/juv_objects.h"

#include <climits>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/regional.h"
#include "core/text_utils.h"

namespace vyn::JUVObjects {
namespace {

// Every part, empty ones included; an empty text has no parts.
std::vector<std::string> SplitKeepingEmpty(char separator, std::string_view text) {
  // Keeping empty parts holds the later ones in place: "1::5" gives "1", "" and "5", so the
  // quantity is still found at index 2.
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The digits at the start of the text, after blanks and an optional sign;
// reading stops at the first other character or before the value leaves the
// 32-bit range. No digits read as 0.
int64_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The negative limit is one larger, so that -2147483648 can be read; 64 bits hold it as a
  // positive number until the sign is applied.
  const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, so the value never passes the limit. For 2147483648 the value is
    // 214748364 when the digit 8 comes; (2147483647 - 8) / 10 is 214748363, so reading stops and
    // 214748364 is returned.
    if (value > (limit - digit) / 10) break;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// The search goes on after the inserted text, so a replacement is not itself searched again. The
// text to find must not be empty: it would match at every position and the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::string WithoutLastChar(std::string_view text) {
  return std::string(text.empty() ? text : text.substr(0, text.size() - 1));
}

std::out_of_range ListIndexError(size_t index) {
  return std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

bool IsOne(const Value& value) { return value.AsInteger(0) == 1; }

// A number outside the int range becomes 0 instead of being cut to its low bits.
int AsInt(const Value& value) {
  const int64_t v = value.AsInteger(0);
  return v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
}

}  // namespace

ProcessoProdutivo::ProcessoProdutivo(int codEmpresa, std::string codigo, double qtde, int origem, int sequencia,
                                     int qtdeConforme, int qtdeNaoConforme, int codNaoConforme)
    : Codigo(std::move(codigo)),
      Qtde(qtde),
      CodEmpresa(codEmpresa),
      Origem(origem),
      Sequencia(sequencia),
      QtdeConforme(qtdeConforme),
      QtdeNaoConforme(qtdeNaoConforme),
      CodNaoConforme(codNaoConforme) {}

// ---- production report ----------------------------------------------------------

void Apontamento::Add(int codEmpresa, std::string_view codigo, double qtde) {
  // Items are joined by "#" and their fields by ":", as in "1:A10:3#1:B7:4". The code goes in as
  // given, so it must not contain these separators or the ";" that ends the report's fields.
  if (!Trim(listaItem_).empty()) listaItem_ += '#';
  listaItem_ += std::to_string(codEmpresa);
  listaItem_ += ':';
  listaItem_ += codigo;
  listaItem_ += ':';
  listaItem_ += FloatToStr(qtde);
}

void Apontamento::ClearItens() { listaItem_.clear(); }

std::string Apontamento::SaveToString() const {
  std::string text = std::to_string(Canal) + ';' + std::to_string(FuncionarioCodigo) + ';' +
                     std::to_string(MaquinaCodigo) + ';' + std::to_string(MaquinaTipo) + ';' +
                     (EmEquipe ? "True" : "False") + ';' + listaItem_ + ';';
  // A negative QtdeConforme means that the report has no quantities, and then all three are left
  // out. The choice rests on this one field, whatever the other two hold.
  if (QtdeConforme >= 0)
    text += std::to_string(QtdeConforme) + ';' + std::to_string(QtdeNaoConforme) + ';' +
            std::to_string(CodNaoConforme) + ';';
  return text;
}

void Apontamento::LoadFromString(std::string_view text) {
  const std::vector<std::string> parts = SplitText(';', text);
  const auto integer = [&parts](size_t i) { return StrToIntDef(parts[i], -1); };
  const auto boolean = [&parts](size_t i) { return Trim(parts[i]) == "True"; };

  // Reset before anything is read, because short layouts leave some of these fields out and a
  // reused object would otherwise keep old values. After an exception, the header fields not yet
  // reached stay at -1.
  Canal = FuncionarioCodigo = MaquinaCodigo = MaquinaTipo = -1;
  QtdeConforme = QtdeNaoConforme = CodNaoConforme = -1;
  EmEquipe = false;

  int* const header[] = {&Canal, &FuncionarioCodigo, &MaquinaCodigo, &MaquinaTipo};
  for (size_t i = 0; i < 4; ++i) {
    // A missing header field is an error, but one that is present and not an integer reads as -1.
    if (i >= parts.size()) throw ListIndexError(i);
    *header[i] = integer(i);
  }

  size_t quantities = 0;  // where the three report quantities start, 0 for none
  // The number of parts alone selects the layout. Five and eight have no team flag, so the item
  // list is at index 4; six, and nine or more, have the flag there and the list at 5. Eight and
  // nine or more also carry the three quantities. Fewer than four parts never get here, since the
  // header loop has thrown.
  switch (parts.size()) {
    case 4:
      throw ListIndexError(4);
    case 5:
      listaItem_ = parts[4];
      break;
    case 6:
      EmEquipe = boolean(4);
      listaItem_ = parts[5];
      break;
    case 7:
      // Seven parts fit no layout: with the list at 4, the third quantity would be at index 7, one
      // past the end.
      throw ListIndexError(7);
    case 8:
      listaItem_ = parts[4];
      quantities = 5;
      break;
    default:
      EmEquipe = boolean(4);
      listaItem_ = parts[5];
      quantities = 6;
      break;
  }
  // 0 can stand for none because index 0 belongs to the header.
  if (quantities != 0) {
    QtdeConforme = integer(quantities);
    QtdeNaoConforme = integer(quantities + 1);
    CodNaoConforme = integer(quantities + 2);
  }

  for (const std::string& item : SplitKeepingEmpty('#', listaItem_)) {
    const std::vector<std::string> fields = SplitKeepingEmpty(':', item);
    // An item needs at least a company and a code; one with less is skipped without an error.
    if (fields.size() < 2) continue;
    const auto optionalInt = [&fields](size_t i) { return i < fields.size() ? StrToIntDef(fields[i], -1) : -1; };
    const double qtde = fields.size() > 2 ? TryStrToFloat(fields[2]).value_or(0) : 0;
    // "1:A10:3:2:1:7" gives company 1, code A10, quantity 3, then 2 conforming, 1 nonconforming
    // and nonconformity code 7. An unreadable company becomes 1, a missing or unreadable quantity
    // 0, and missing trailing numbers -1. Origem and Sequencia are not in the text, so they are
    // -1.
    processos_.emplace_back(StrToIntDef(fields[0], 1), fields[1], qtde, -1, -1, optionalInt(3), optionalInt(4),
                            optionalInt(5));
  }
}

void Apontamento::LoadCamposAdc(std::string_view text) {
  const std::vector<std::string> parts = SplitKeepingEmpty(';', text);
  std::string* const fields[] = {&CampoAdc1, &CampoAdc2, &CampoAdc3, &CampoAdc4, &CampoAdc5};
  // Fields without a part keep their value: "a;;c" sets the first and third, empties the second
  // and leaves the last two alone.
  for (size_t i = 0; i < 5 && i < parts.size(); ++i) *fields[i] = parts[i];
}

// ---- service-order key ----------------------------------------------------------

std::array<int64_t, 4> ExtrairChaveOS(std::string_view text) {
  std::string rest(text);
  rest = ReplaceAll(std::move(rest), "\"|", "|");
  rest = ReplaceAll(std::move(rest), "|\"", "|");
  rest = ReplaceAll(std::move(rest), "\\\"", "\"");
  if (!rest.empty() && rest.front() == '|') rest.erase(0, 1);

  std::array<int64_t, 4> keys{};
  for (size_t k = 0; k < 3; ++k) {
    const size_t bar = rest.find('|');
    // Without a bar nothing is taken: this key is 0 and the rest stays for the fourth key.
    const size_t taken = bar == std::string::npos ? 0 : bar + 1;
    keys[k] = LeadingInteger(WithoutLastChar(std::string_view(rest).substr(0, taken)));
    rest.erase(0, taken);
  }
  // The last character is dropped here too, so the fourth number must be followed by a closing
  // character, such as the final bar.
  keys[3] = LeadingInteger(WithoutLastChar(rest));
  return keys;
}

// ---- loaders --------------------------------------------------------------------

bool FuncionarioDB::Load(data::Connection& connection, Funcionario& funcionario, int id, bool loadFoto) {
  // FOTO is selected only on request, and the reading below tests the same flag. Without it, or
  // with a null photo, the record keeps the FOTO it had.
  const std::string sql = std::string("select CODIGO, INDENTIFICACAO, APELIDO, NOME, ") + (loadFoto ? "FOTO, " : "") +
                          "CARGO, SETOR, FUNCIONARIO_PRODUCAO, SUPERVISOR, INATIVO from TFUNCION "
                          "where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO";
  const MemTable t = connection.Query(sql, {{"COD_EMPRESA", 1}, {"CODIGO", id}});
  if (t.IsEmpty()) return false;

  funcionario.CODIGO = id;
  funcionario.IDENTIFICACAO = t.Get(0, "INDENTIFICACAO").AsString();
  funcionario.APELIDO = t.Get(0, "APELIDO").AsString();
  funcionario.NOME = t.Get(0, "NOME").AsString();
  funcionario.CARGO = t.Get(0, "CARGO").AsString();
  funcionario.SETOR = t.Get(0, "SETOR").AsString();
  if (loadFoto) {
    const Value& foto = t.Get(0, "FOTO");
    if (!foto.IsNull()) {
      // A binary column gives its raw bytes; a value of another kind is taken as text.
      const auto* bytes = std::get_if<Value::Bytes>(&foto.Raw());
      funcionario.FOTO = bytes != nullptr ? bytes->data : foto.AsString();
    }
  }
  funcionario.PRODUCAO = IsOne(t.Get(0, "FUNCIONARIO_PRODUCAO"));
  funcionario.SUPERVISOR = IsOne(t.Get(0, "SUPERVISOR"));
  funcionario.INATIVO = IsOne(t.Get(0, "INATIVO"));
  return true;
}

bool MaquinaDB::Load(data::Connection& connection, Maquina& maquina, int id) {
  const MemTable t = connection.Query(
      "select CODIGO, NOME, COD_TP_MAQUINA, TIPO_MAQUINA, EXECUTA_VARIOS_SERVICOS, SENSORIZADA, "
      "NAO_FECHAR_TODOS_APONTAME, INFORMAR_TP_SERVICO, IDVYN_SENSOR, CONNECT_LIMITE_OP_DISPONI "
      "from TMAQUINA where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
      {{"COD_EMPRESA", 1}, {"CODIGO", id}});
  if (t.IsEmpty()) return false;

  maquina.CODIGO = id;
  maquina.NOME = t.Get(0, "NOME").AsString();
  const Value& tipo = t.Get(0, "COD_TP_MAQUINA");
  // A machine without a type gets -1, which keeps it apart from a stored type 0.
  maquina.TIPO_CODIGO = tipo.IsNull() ? -1 : AsInt(tipo);
  maquina.TIPO_NOME = t.Get(0, "TIPO_MAQUINA").AsString();
  maquina.MULT_SERVICOS = IsOne(t.Get(0, "EXECUTA_VARIOS_SERVICOS"));
  maquina.SENSORIZADA = IsOne(t.Get(0, "SENSORIZADA"));
  maquina.NAO_FECHA_APONT = IsOne(t.Get(0, "NAO_FECHAR_TODOS_APONTAME"));
  maquina.INFORMAR_TP_SERVICO = IsOne(t.Get(0, "INFORMAR_TP_SERVICO"));
  maquina.ID_SENSOR = t.Get(0, "IDVYN_SENSOR").AsString();
  const Value& limite = t.Get(0, "CONNECT_LIMITE_OP_DISPONI");
  maquina.QTDE_OPERACOES = limite.IsNull() ? 10 : AsInt(limite);
  // Needs MULT_SERVICOS, read above. A null limit has already become 10, so the 20 applies only to
  // a stored limit below 1, or one outside the int range, on a machine with several services.
  if (maquina.QTDE_OPERACOES < 1) maquina.QTDE_OPERACOES = maquina.MULT_SERVICOS ? 20 : 10;
  return true;
}

bool KpiMaquinaDB::Load(data::Connection& connection, KpiMaquina& kpi, int id) {
  // Sequenced tasks only: position 0 is the one in progress.
  static constexpr std::string_view kTarefas =
      "from TLISTA_TAREFA L join TPRO_PRO P on P.COD_EMPRESA = L.COD_EMPRESA and P.CODIGO = L.COD_OPERACAO "
      "where L.COD_MAQUINA = :COD_MAQUINA and coalesce(L.SEQUENCIA, 0) <> 0";
  // Both subqueries use the same task filter, so count and hours cover the same rows. Tasks at
  // positions 0, 1 and 2 with 4, 3 and null hours give a count of 2 and 3 hours. A null position
  // counts as 0, and a task without its operation row is in neither.
  const std::string sql =
      "select K.QTDE_OP_FILA, K.PREVISAO_OCIOSIDADE, K.GARGALO, K.FORMADOR_GARGALO, "
      "(select count(*) " + std::string(kTarefas) + ") as QTDE_OP_FILA_SEM_ZERO, "
      "(select sum(coalesce(P.TOTAL_HRS, 0)) " + std::string(kTarefas) + ") as QTDE_OP_FILA_HORAS_SEM_ZERO "
      "from TKPI_MAQUINA K where K.COD_MAQUINA = :COD_MAQUINA";
  const MemTable t = connection.Query(sql, {{"COD_MAQUINA", id}});
  if (t.IsEmpty()) return false;

  kpi.COD_MAQUINA = id;
  kpi.QTDE_OP_FILA = AsInt(t.Get(0, "QTDE_OP_FILA"));
  kpi.PREVISAO_OCIOSIDADE = IsOne(t.Get(0, "PREVISAO_OCIOSIDADE"));
  kpi.GARGALO = IsOne(t.Get(0, "GARGALO"));
  kpi.FORMADOR_GARGALO = IsOne(t.Get(0, "FORMADOR_GARGALO"));
  kpi.QTDE_OP_FILA_SEM_ZERO = AsInt(t.Get(0, "QTDE_OP_FILA_SEM_ZERO"));
  // The sum is null when no task matches, hence the default of 0.
  kpi.QTDE_OP_FILA_HORAS_SEM_ZERO = t.Get(0, "QTDE_OP_FILA_HORAS_SEM_ZERO").AsFloat(0);
  return true;
}

}  // namespace vyn::JUVObjects
