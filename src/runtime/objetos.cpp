/*
 * Turns production reports into ";"-separated text and back, and fills or copies the employee
 * object. The Add overloads grow ListaItem as text, SaveToString writes it out and LoadFromString
 * stores it unparsed; only GetProcProd takes it apart, so a malformed item shows up there and not
 * on loading. Report texts go through SepararTexto, while items and their parts go through
 * SplitDelimitedText, whose rules for blanks, quotes and empty items differ.
 */
#include "runtime/objetos.h"

#include <stdexcept>
#include <utility>

#include "core/regional.h"
#include "core/text_utils.h"

namespace vyn::Objetos {
namespace {

std::out_of_range ListIndexError(size_t index) {
  return std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// What non-strict delimited text treats as white space (NUL ends the text).
bool IsBlank(char c) {
  // Compared as unsigned, bytes of 128 and up, such as those of accented letters in UTF-8, do not
  // count as blank.
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

// The item that starts at the double quote at `pos`, up to the closing
// quote (or the end of the text); a doubled quote is one quote. Leaves
// `pos` after the closing quote.
std::string QuotedItem(std::string_view text, size_t& pos) {
  std::string item;
  ++pos;
  for (;;) {
    const size_t quote = text.find('"', pos);
    // Without a closing quote the rest of the text is the item, and `pos` at the end stops the
    // caller's loop.
    if (quote == std::string_view::npos) {
      item += text.substr(pos);
      pos = text.size();
      return item;
    }
    item += text.substr(pos, quote - pos);
    pos = quote + 1;
    // A quote not followed by another closes the item; a pair adds one quote and the search goes
    // on, so "a""b" with its outer quotes gives a"b.
    if (pos >= text.size() || text[pos] != '"') return item;
    item += '"';
    ++pos;
  }
}

void AppendItem(std::string& lista, std::string_view item) {
  if (!Trim(lista).empty()) lista += '#';
  lista += item;
}

}  // namespace

// ---- employee -------------------------------------------------------------------

Funcionario::Funcionario(int codigo, std::string nome, std::string apelido, std::string identificacao,
                         int codSetor, std::string cargo, bool supervisor, bool funcionarioProducao)
    : COD_SETOR(codSetor), FUNCIONARIO_PRODUCAO(funcionarioProducao) {
  // Inherited fields cannot stand in the initializer list of a derived constructor, so they are
  // assigned here.
  CODIGO = codigo;
  NOME = std::move(nome);
  APELIDO = std::move(apelido);
  IDENTIFICACAO = std::move(identificacao);
  CARGO = std::move(cargo);
  SUPERVISOR = supervisor;
}

void Funcionario::Copiar(const Funcionario* origem) {
  // The copy goes field by field, so a new field in either struct is carried over only once it is
  // added below.
  if (origem == nullptr || origem == this) return;
  COD_EMPRESA = origem->COD_EMPRESA;
  APELIDO = origem->APELIDO;
  COD_SETOR = origem->COD_SETOR;
  CODIGO = origem->CODIGO;
  EQUIPE_APONTAMENTO = origem->EQUIPE_APONTAMENTO;
  INATIVO = origem->INATIVO;
  FUNCIONARIO_PRODUCAO = origem->FUNCIONARIO_PRODUCAO;
  FUNCIONARIO_APONT_GRUPO = origem->FUNCIONARIO_APONT_GRUPO;
  FUNCIONARIO_INSPECAO = origem->FUNCIONARIO_INSPECAO;
  IDENTIFICACAO = origem->IDENTIFICACAO;
  CARGO = origem->CARGO;
  FUNCIONARIO_PRESET = origem->FUNCIONARIO_PRESET;
  NOME = origem->NOME;
  SETOR = origem->SETOR;
  SUPERVISOR = origem->SUPERVISOR;
}

bool FuncionarioDB::Load(data::Connection& connection, Funcionario& funcionario, int id) {
  // The older loader receives the object as its base type and so can fill only the inherited
  // fields; `true` asks for the picture.
  return JUVObjects::FuncionarioDB::Load(connection, funcionario, id, true);
}

// ---- production report ----------------------------------------------------------

ProcessoProdutivo::ProcessoProdutivo(int codEmpresa, std::string codigo, double qtde)
    : Codigo(std::move(codigo)), Qtde(qtde), CodEmpresa(codEmpresa) {}

void Apontamento::Add(int codEmpresa, std::string_view codigo, double qtde) {
  AppendItem(ListaItem, std::to_string(codEmpresa) + ':' + std::string(codigo) + ':' + FloatToStr(qtde));
}

void Apontamento::Add(int codEmpresa, std::string_view codigo, double qtde, int qtdeConforme,
                      int qtdeNaoConforme, int codNaoConforme) {
  AppendItem(ListaItem, std::to_string(codEmpresa) + ':' + std::string(codigo) + ':' + FloatToStr(qtde) + ':' +
                            std::to_string(qtdeConforme) + ':' + std::to_string(qtdeNaoConforme) + ':' +
                            std::to_string(codNaoConforme));
}

void Apontamento::ClearItens() { ListaItem.clear(); }

std::vector<ProcessoProdutivo> Apontamento::GetProcProd() const {
  std::vector<ProcessoProdutivo> processos;
  // Two passes: "1:A:2,5#1:B:3" splits at "#" into two items, then each at ":" into three parts.
  // An empty list gives no processes.
  for (const std::string& item : SplitDelimitedText('#', ListaItem)) {
    const std::vector<std::string> parts = SplitDelimitedText(':', item);
    // The number in the error is the index of the first missing part: 2 for "1:A", and 0 for the
    // empty item that a trailing "#" leaves.
    if (parts.size() < 3) throw ListIndexError(parts.size());
    processos.emplace_back(StrToIntDef(parts[0], 1), parts[1], TryStrToFloat(parts[2]).value_or(0));
  }
  return processos;
}

std::string Apontamento::SaveToString() const {
  std::string text = std::to_string(Canal) + ';' + std::to_string(FuncionarioCodigo) + ';' +
                     std::to_string(MaquinaCodigo) + ';' + std::to_string(MaquinaTipo) + ';' +
                     (EmEquipe ? "True" : "False") + ';' + ListaItem + ';';
  // A negative QtdeConforme, the initial value, leaves all three quantities out, so the text ends
  // after the item list.
  if (QtdeConforme >= 0)
    text += std::to_string(QtdeConforme) + ';' + std::to_string(QtdeNaoConforme) + ';' +
            std::to_string(CodNaoConforme) + ';';
  return text;
}

void Apontamento::LoadFromString(std::string_view text) {
  const std::vector<std::string> parts = SepararTexto(';', text);
  // The reset comes before parsing: when a short text throws, the header holds what was read so
  // far and -1 elsewhere, while ListaItem keeps its old value.
  Canal = FuncionarioCodigo = MaquinaCodigo = MaquinaTipo = -1;
  EmEquipe = false;

  // The order of these pointers is the order of the parts in the text.
  int* const header[] = {&Canal, &FuncionarioCodigo, &MaquinaCodigo, &MaquinaTipo};
  for (size_t i = 0; i < 4; ++i) {
    if (i >= parts.size()) throw ListIndexError(i);
    *header[i] = StrToIntDef(parts[i], -1);
  }
  if (parts.size() < 5) throw ListIndexError(4);
  // Five parts are read as a text without the team flag: in "1;2;3;4;1:A:2" the fifth is the item
  // list and EmEquipe stays false.
  if (parts.size() == 5) {
    ListaItem = parts[4];
    return;
  }
  // The comparison is case-sensitive, so "true" or "1" reads as false.
  EmEquipe = Trim(parts[4]) == "True";
  ListaItem = parts[5];
}

// ---- text splitting -------------------------------------------------------------

std::vector<std::string> SepararTexto(char separator, std::string_view text) { return SplitText(separator, text); }

std::vector<std::string> SplitDelimitedText(char delimiter, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> items;
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  // At the top of each turn text[i] is not blank, so a turn consumes a quoted item, a plain item
  // or at least a delimiter, and the loop ends.
  while (i < text.size()) {
    if (text[i] == '"') {
      items.push_back(QuotedItem(text, i));
    } else {
      // Stays empty when text[i] is itself the delimiter, which is how "a##b" split at "#" gives
      // a, an empty item and b.
      const size_t start = i;
      while (i < text.size() && !IsBlank(text[i]) && text[i] != delimiter) ++i;
      items.emplace_back(text.substr(start, i - start));
    }
    skipBlanks();
    if (i < text.size() && text[i] == delimiter) {
      // The loop would stop after a final delimiter, so its empty item is added here: "a#" gives a
      // and an empty item.
      if (i + 1 == text.size()) items.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return items;
}

}  // namespace vyn::Objetos
