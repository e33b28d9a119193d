#pragma once
// The newer set of domain objects: an employee with its team and station
// flags, and the production report terminals send, without the process list
// of the older set. Class names match the older set in JUVObjects but not
// their layouts; each handler uses one of the two sets. The machine
// indicators are the older set's.
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/connection/connection.h"
#include "runtime/juv_objects.h"

namespace vyn::Objetos {

// An employee (TFUNCION): the older employee's fields and seven more.
struct Funcionario : JUVObjects::Funcionario {
  Funcionario() = default;
  Funcionario(int codigo, std::string nome, std::string apelido, std::string identificacao, int codSetor,
              std::string cargo, bool supervisor, bool funcionarioProducao);

  int COD_EMPRESA = 0;
  int COD_SETOR = 0;                     // sector code
  bool EQUIPE_APONTAMENTO = false;       // reports as a team
  bool FUNCIONARIO_PRODUCAO = false;     // production employee
  bool FUNCIONARIO_APONT_GRUPO = false;  // reports for a group
  bool FUNCIONARIO_INSPECAO = false;     // inspector
  bool FUNCIONARIO_PRESET = false;       // preset-station operator

  // Every field but the picture and PRODUCAO; nothing for a null origin.
  void Copiar(const Funcionario* origem);
};

// One process of a report's item list.
struct ProcessoProdutivo {
  ProcessoProdutivo(int codEmpresa, std::string codigo, double qtde);

  std::string Codigo;  // process code (TPRO_PRO.CODIGO)
  double Qtde = 0;
  int CodEmpresa = 0;

  bool operator==(const ProcessoProdutivo&) const = default;
};

// A production report, in the text of the older report:
//   Canal;FuncionarioCodigo;MaquinaCodigo;MaquinaTipo;True|False;items;
// followed by QtdeConforme;QtdeNaoConforme;CodNaoConforme; when QtdeConforme
// is 0 or more.
class Apontamento {
 public:
  int Canal = 0;
  int FuncionarioCodigo = 0;
  int MaquinaCodigo = 0;
  int MaquinaTipo = 0;
  bool EmEquipe = false;  // team report
  int QtdeConforme = -1;
  int QtdeNaoConforme = -1;
  int CodNaoConforme = -1;  // rejection reason
  // Items joined by "#": company:code:quantity (decimal comma), optionally
  // followed by :good:rejected:reason.
  std::string ListaItem;

  // Appends company:code:quantity, after a "#" unless the list is blank.
  void Add(int codEmpresa, std::string_view codigo, double qtde);
  // Appends company:code:quantity:good:rejected:reason likewise.
  void Add(int codEmpresa, std::string_view codigo, double qtde, int qtdeConforme, int qtdeNaoConforme,
           int codNaoConforme);
  void ClearItens();

  // One process per item of ListaItem, split as the terminals' platform
  // splits delimited text (see SplitDelimitedText): company (1 when not an
  // integer), code, quantity (0 when not a number); later parts are ignored.
  // Throws std::out_of_range ("List index out of bounds (n)") for an item of
  // fewer than three parts.
  std::vector<ProcessoProdutivo> GetProcProd() const;

  std::string SaveToString() const;
  // Reads the header, the team flag and the item list; the three quantities
  // and later parts are ignored and the items are not parsed. Throws
  // std::out_of_range ("List index out of bounds (n)") when the text has
  // fewer than five parts.
  void LoadFromString(std::string_view text);
};

// The parts of the text split at `separator` as report texts are split
// (blanks, CR and LF at the start of a part skipped, empty parts dropped,
// quoted text not split).
std::vector<std::string> SepararTexto(char separator, std::string_view text);

// The terminals' platform's delimited text, non-strict: items end at the
// delimiter and also at blanks and control characters; blanks and control
// characters between items are skipped. An item that begins with a double
// quote runs to the closing quote, blanks and delimiters included, and a
// doubled quote inside it stands for one quote. Empty items between
// delimiters are kept, and a delimiter that ends the text adds an empty
// item. The text ends at a NUL character.
std::vector<std::string> SplitDelimitedText(char delimiter, std::string_view text);

// The employee `id` of company 1 with its picture. The seven fields of this
// employee alone are not read and keep their values. Leaves the object
// untouched and returns false when no row is found; database errors reach
// the caller.
struct FuncionarioDB {
  static bool Load(data::Connection& connection, Funcionario& funcionario, int id);
};

using JUVObjects::KpiMaquina;
using JUVObjects::KpiMaquinaDB;

}  // namespace vyn::Objetos
