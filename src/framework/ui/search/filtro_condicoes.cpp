/*
 * Turns a tree of conditions into WHERE text with named parameters, and into stored text and back.
 * Montador walks the tree recursively, taking column names from the field list and binding the
 * values apart from the text. Loading checks the structure and the operators, but a field name is
 * first checked when the SQL is built. Errors in building reach the caller as exceptions, whereas
 * errors in loading become a false result with a message. Both directions of the stored form share
 * the names in OperadoresFiltro.
 */
#include "framework/ui/search/filtro_condicoes.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/regional.h"
#include "framework/data/connection/sql_dialect.h"

namespace vyn::ui {
namespace {

using nlohmann::json;

// These operators bind a pattern instead of the value and are refused on fields that are not text.
bool EhLike(TOperadorFiltro o) {
  return o == TOperadorFiltro::foContem || o == TOperadorFiltro::foNaoContem || o == TOperadorFiltro::foComecaCom ||
         o == TOperadorFiltro::foTerminaCom;
}

// The default covers foContem, foComecaCom and foTerminaCom, which differ only in their pattern. A
// new operator needs its own case, or it becomes LIKE.
const char* Sql(TOperadorFiltro o) {
  switch (o) {
    case TOperadorFiltro::foIgual:
      return "=";
    case TOperadorFiltro::foDiferente:
      return "<>";
    case TOperadorFiltro::foMenor:
      return "<";
    case TOperadorFiltro::foMenorIgual:
      return "<=";
    case TOperadorFiltro::foMaior:
      return ">";
    case TOperadorFiltro::foMaiorIgual:
      return ">=";
    case TOperadorFiltro::foNaoContem:
      return "NOT LIKE";
    default:
      return "LIKE";
  }
}

// The typed text as a like pattern matching it literally, but for "*",
// which stands for any text as users of the search have always typed it.
std::string Padrao(TOperadorFiltro o, const std::string& valor) {
  std::string escapado;
  for (char c : valor) {
    if (c == '*') {
      escapado += '%';
      continue;
    }
    // "!" is the escape character that Condicao names to the dialect, so the two must change
    // together. It escapes itself too, and "[" because SQL Server opens a character set with it.
    // For foContem, "50%_a*b" becomes "%50!%!_a%b%".
    if (c == '!' || c == '%' || c == '_' || c == '[') escapado += '!';
    escapado += c;
  }
  // "ab" gives "ab%" for foComecaCom, "%ab" for foTerminaCom and "%ab%" for the other two.
  const bool antes = o != TOperadorFiltro::foComecaCom, depois = o != TOperadorFiltro::foTerminaCom;
  return (antes ? "%" : "") + escapado + (depois ? "%" : "");
}

bool TipoInteiro(const std::string& t) {
  return t == "ftInteger" || t == "ftSmallint" || t == "ftWord" || t == "ftAutoInc" || t == "ftLargeint";
}
bool TipoReal(const std::string& t) {
  return t == "ftFloat" || t == "ftCurrency" || t == "ftBCD" || t == "ftFMTBcd" || t.rfind("ftSistemaFloat", 0) == 0;
}

// The value as bound for a field of `campo`'s type.
Value ValorTipado(const TInfoCampos& campo, const std::string& valor) {
  const std::string t = Trim(valor);
  if (TipoInteiro(campo.Tipo)) {
    if (const auto n = TryStrToInt64(t)) return Value(*n);
    throw std::invalid_argument("Valor inválido para " + campo.Descricao + ": " + valor);
  }
  if (TipoReal(campo.Tipo)) {
    std::string ponto = t;
    for (char& c : ponto)
      if (c == ',') c = '.';
    double r = 0;
    const auto [fim, erro] = std::from_chars(ponto.data(), ponto.data() + ponto.size(), r);
    // The whole text must be a number: "12,5" passes as 12.5, but "1.234,5" becomes "1.234.5" and
    // is refused at the second dot. from_chars also accepts "inf" and "nan", hence the finite
    // check.
    if (ponto.empty() || erro != std::errc() || fim != ponto.data() + ponto.size() || !std::isfinite(r))
      throw std::invalid_argument("Valor inválido para " + campo.Descricao + ": " + valor);
    return Value(r);
  }
  // Numbers are trimmed before conversion, but this binds the text with its blanks.
  return Value(valor);  // text; dates as typed, the server reads them
}

// Builds one statement: the parameters and their counter grow as the tree is walked, so each
// statement takes a new instance. The field list is held by reference and must outlive it.
class Montador {
 public:
  Montador(const std::vector<TInfoCampos>& campos, data::DriverKind banco) : campos_(campos), banco_(banco) {}

  // A group of several items in parentheses: whatever stands beside it
  // (the company condition, a sibling) cannot split it.
  std::string No(const TNoFiltro& no) {
    if (!no.grupo) return Condicao(no);
    std::string texto;
    int partes = 0;
    for (const TNoFiltro& item : no.itens) {
      // Skipping empty groups avoids a dangling operator. An AND group of A, an empty group and an
      // OR group of B and C gives "(A and (B or C))", where each condition brings its own
      // parentheses.
      if (item.Vazio()) continue;
      if (partes++ > 0) texto += no.ou ? " or " : " and ";
      texto += No(item);
    }
    return partes > 1 ? "(" + texto + ")" : texto;
  }
  data::Params params;

 private:
  const TInfoCampos& Campo(const std::string& nome) const {
    for (const TInfoCampos& c : campos_)
      if (c.Nome == nome) return c;
    throw std::invalid_argument("Campo desconhecido no filtro: " + nome);
  }

  std::string Condicao(const TNoFiltro& no) {
    const TInfoCampos& campo = Campo(no.campo);
    // The first "__" separates table from field, so "CLIENTE__NOME" becomes "CLIENTE.NOME".
    const size_t corte = campo.Nome.find("__");
    const std::string ref = campo.Nome.substr(0, corte) + "." + campo.Nome.substr(corte + 2);
    const bool texto = TipoTexto(campo.Tipo), pg = banco_ == data::DriverKind::kPG;
    // SQL's "=" and "<>" do not match NULL, so a missing value needs its own form, and just these
    // two operators have one. For text, coalesce makes NULL and the empty text count alike.
    if (!no.valor) {
      const bool igual = no.operador == TOperadorFiltro::foIgual;
      if (!igual && no.operador != TOperadorFiltro::foDiferente)
        throw std::invalid_argument("A condição de " + campo.Descricao + " não tem valor.");
      if (texto) return "(coalesce(" + ref + ", '') " + (igual ? "=" : "<>") + " '')";
      return "(" + ref + (igual ? " is null)" : " is not null)");
    }
    if (EhLike(no.operador) && !texto)
      throw std::invalid_argument("A condição de " + campo.Descricao +
                                  " compara partes de texto num campo que não é texto.");
    // Numbering gives each value its own parameter, even when one field is compared twice:
    // pFILTRO1, pFILTRO2.
    const std::string param = "pFILTRO" + std::to_string(++contador_);
    std::string valor = ":" + param;
    if (EhLike(no.operador)) {
      params.Set(param, Value(Padrao(no.operador, *no.valor)));
    } else {
      params.Set(param, ValorTipado(campo, *no.valor));
      // The date is bound as text, so the cast goes around the placeholder and the server does the
      // conversion.
      if (TipoData(campo.Tipo)) valor = std::string("cast(") + valor + (pg ? " as timestamp)" : " as datetime)");
    }
    const char escape = EhLike(no.operador) ? '!' : '\0';
    const std::string op = std::string(" ") + Sql(no.operador) + " ";
    if (!texto) return "(" + ref + op + valor + ")";  // parts of a text were refused above
    return "(" + data::DialectFor(banco_).CompareIgnoringAccents(ref, op, valor, escape) + ")";
  }

  const std::vector<TInfoCampos>& campos_;
  data::DriverKind banco_;
  int contador_ = 0;
};

json ParaJson(const TNoFiltro& no) {
  if (no.grupo) {
    json itens = json::array();
    for (const TNoFiltro& item : no.itens) itens.push_back(ParaJson(item));
    return {{"grupo", no.ou ? "ou" : "e"}, {"itens", std::move(itens)}};
  }
  std::string op;
  for (const TNomeOperador& n : OperadoresFiltro())
    if (n.operador == no.operador) op = n.nome;
  json c = {{"campo", no.campo}, {"operador", op}};
  // JSON null stands for no value and stays distinct from an empty text.
  c["valor"] = no.valor ? json(*no.valor) : json(nullptr);
  return c;
}

TNoFiltro DeJson(const json& j, int profundidade) {
  if (!j.is_object()) throw std::invalid_argument("item que não é objeto");
  // Limits the recursion on stored text. The root is at depth 0, so an item at depth 65 is
  // refused.
  if (profundidade > 64) throw std::invalid_argument("grupos demais um dentro do outro");
  if (j.contains("grupo")) {
    const std::string g = j.at("grupo").get<std::string>();
    if (g != "e" && g != "ou") throw std::invalid_argument("grupo desconhecido: " + g);
    TNoFiltro no = TNoFiltro::Grupo(g == "ou");
    for (const json& item : j.at("itens")) no.itens.push_back(DeJson(item, profundidade + 1));
    return no;
  }
  // at and get throw on a missing key or a wrong type; FiltroDeTexto catches that along with the
  // errors thrown here.
  const std::string op = j.at("operador").get<std::string>();
  for (const TNomeOperador& n : OperadoresFiltro()) {
    if (op != n.nome) continue;
    const json& v = j.at("valor");
    return TNoFiltro::Condicao(j.at("campo").get<std::string>(), n.operador,
                               v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>()));
  }
  throw std::invalid_argument("operador desconhecido: " + op);
}

}  // namespace

// The stored names are written into saved filters, so changing one makes older texts fail to load.
// The captions can change freely.
const std::vector<TNomeOperador>& OperadoresFiltro() {
  static const std::vector<TNomeOperador> lista = {
      {TOperadorFiltro::foIgual, "=", "igual a"},
      {TOperadorFiltro::foDiferente, "<>", "diferente de"},
      {TOperadorFiltro::foMenor, "<", "menor que"},
      {TOperadorFiltro::foMenorIgual, "<=", "menor ou igual a"},
      {TOperadorFiltro::foMaior, ">", "maior que"},
      {TOperadorFiltro::foMaiorIgual, ">=", "maior ou igual a"},
      {TOperadorFiltro::foContem, "contem", "contém"},
      {TOperadorFiltro::foNaoContem, "nao_contem", "não contém"},
      {TOperadorFiltro::foComecaCom, "comeca", "começa com"},
      {TOperadorFiltro::foTerminaCom, "termina", "termina com"},
  };
  return lista;
}

bool TNoFiltro::Vazio() const {
  // A condition counts even without a value, since it then compares with NULL. A group holding
  // nothing but empty groups is empty.
  if (!grupo) return false;
  for (const TNoFiltro& item : itens)
    if (!item.Vazio()) return false;
  return true;
}

bool TipoTexto(const std::string& tipo) { return tipo == "ftString"; }
bool TipoData(const std::string& tipo) { return tipo == "ftDate" || tipo == "ftDateTime" || tipo == "ftTimeStamp"; }

std::string FiltroParaTexto(const TNoFiltro& raiz) { return std::string(kMarcaFiltro) + "\n" + ParaJson(raiz).dump(); }

bool EhFiltroNosso(const std::string& texto) {
  const std::string marca = std::string(kMarcaFiltro) + "\n";
  return texto.compare(0, marca.size(), marca) == 0;
}

bool FiltroDeTexto(const std::string& texto, TNoFiltro& raiz, std::string* erro) {
  const auto falha = [erro](const std::string& porque) {
    if (erro) *erro = porque;
    return false;
  };
  if (!EhFiltroNosso(texto)) return falha("filtro de outro formato");
  try {
    // The extra 1 skips the line break after the marker.
    TNoFiltro lido = DeJson(json::parse(texto.substr(std::string(kMarcaFiltro).size() + 1)), 0);
    if (!lido.grupo) return falha("filtro danificado: sem grupo principal");
    // Assigned only once the whole text has been read and its root is a group, so a failure leaves
    // the caller's tree as it was.
    raiz = std::move(lido);
    return true;
  } catch (const std::exception& e) {
    return falha(std::string("filtro danificado: ") + e.what());
  }
}

TWhereFiltro MontaWhereFiltro(const TNoFiltro& raiz, const std::vector<TInfoCampos>& campos, data::DriverKind banco) {
  Montador m(campos, banco);
  TWhereFiltro w;
  // The walk fills m.params, so it must come before they are moved out. A tree without conditions
  // gives empty text and no parameters.
  w.texto = m.No(raiz);
  w.params = std::move(m.params);
  return w;
}

}  // namespace vyn::ui
