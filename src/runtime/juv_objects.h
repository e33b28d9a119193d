#pragma once
// The older set of domain objects the handlers share: employee, machine and a
// machine's queue indicators, each filled from the manufacturing database by
// its loader, and the production report that operator terminals send as a
// ";"-separated text in the body of "apontamento" messages.
//
// A newer set with the same class names but other layouts lives in its own
// namespace; each set is used by its own handlers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/connection/connection.h"

namespace vyn::JUVObjects {

// An employee (TFUNCION).
struct Funcionario {
  int CODIGO = -1;
  std::string IDENTIFICACAO;
  std::string APELIDO;
  std::string NOME;
  // The picture's bytes; empty (no picture object) until a load with the
  // picture finds one.
  std::optional<std::string> FOTO;
  std::string CARGO;
  std::string SETOR;
  bool PRODUCAO = false;  // production employee
  bool SUPERVISOR = false;
  bool INATIVO = false;
};

// A machine (TMAQUINA).
struct Maquina {
  int CODIGO = -1;
  int TIPO_CODIGO = -1;  // machine type
  std::string NOME;
  std::string TIPO_NOME;
  bool MULT_SERVICOS = false;        // runs several service orders at once
  bool SENSORIZADA = false;          // has a sensor
  bool NAO_FECHA_APONT = false;      // do not close all open reports
  bool INFORMAR_TP_SERVICO = false;  // the operator states the service type
  std::string ID_SENSOR;
  int QTDE_OPERACOES = 0;  // how many operations the terminal offers
};

// Queue indicators of a machine (TKPI_MAQUINA and its task list).
struct KpiMaquina {
  int COD_MAQUINA = 0;
  int QTDE_OP_FILA = 0;
  bool PREVISAO_OCIOSIDADE = false;  // idleness expected
  bool GARGALO = false;              // bottleneck
  bool FORMADOR_GARGALO = false;     // feeds a bottleneck
  int QTDE_OP_FILA_SEM_ZERO = 0;     // sequenced operations in the queue
  double QTDE_OP_FILA_HORAS_SEM_ZERO = 0;  // their total hours
};

// One production process of a report.
struct ProcessoProdutivo {
  ProcessoProdutivo(int codEmpresa, std::string codigo, double qtde, int origem, int sequencia, int qtdeConforme,
                    int qtdeNaoConforme, int codNaoConforme);

  std::string Codigo;  // process code (TPRO_PRO.CODIGO)
  double Qtde = 0;
  int CodEmpresa = 0;
  int Origem = 0;
  int Sequencia = 0;
  int QtdeConforme = 0;
  int QtdeNaoConforme = 0;
  int CodNaoConforme = 0;  // rejection reason

  bool operator==(const ProcessoProdutivo&) const = default;
};

// A production report as terminals send it:
//   Canal;FuncionarioCodigo;MaquinaCodigo;MaquinaTipo;True|False;items;
// followed by QtdeConforme;QtdeNaoConforme;CodNaoConforme; when QtdeConforme
// is 0 or more. Items are joined by "#", each company:code:quantity (decimal
// comma), optionally followed by :good:rejected:reason.
class Apontamento {
 public:
  int Canal = 0;
  int FuncionarioCodigo = 0;
  int MaquinaCodigo = 0;
  int MaquinaTipo = 0;
  bool EmEquipe = false;  // team report
  int QtdeConforme = 0;
  int QtdeNaoConforme = 0;
  int CodNaoConforme = 0;
  std::string CampoAdc1;
  std::string CampoAdc2;
  std::string CampoAdc3;
  std::string CampoAdc4;
  std::string CampoAdc5;

  // The processes read by LoadFromString, in order. The list itself cannot
  // be replaced; its entries may be edited.
  const std::vector<ProcessoProdutivo>& Processos() const { return processos_; }
  std::vector<ProcessoProdutivo>& Processos() { return processos_; }
  const std::string& ListaItem() const { return listaItem_; }

  // Appends company:code:quantity to the item list, after a "#" unless the
  // list is blank.
  void Add(int codEmpresa, std::string_view codigo, double qtde);
  // Empties the item list text; the processes stay.
  void ClearItens();

  std::string SaveToString() const;
  // Reads the report text and appends its items to Processos (the list is
  // not emptied first). Throws std::out_of_range ("List index out of
  // bounds (n)") when the text has fewer than five parts or exactly seven;
  // Processos is then unchanged.
  void LoadFromString(std::string_view text);
  // CampoAdc1..5 from the ";"-separated parts of the text; a field whose
  // part is missing keeps its value.
  void LoadCamposAdc(std::string_view text);

 private:
  std::vector<ProcessoProdutivo> processos_;
  std::string listaItem_;
};

// The four integer keys of a service order from a "|"-separated text such as
// "|1|100|2|5|" (possibly wrapped in double quotes or with escaped quotes):
// company, service order, auxiliary order and a fourth key. A key reads as
// the digits at its start (after blanks and a sign), 0 when there are none.
std::array<int64_t, 4> ExtrairChaveOS(std::string_view text);

// Loaders. Each leaves the object untouched and returns false when no row
// is found; database errors reach the caller.
struct FuncionarioDB {
  // The employee `id` of company 1; the picture only with `loadFoto`.
  static bool Load(data::Connection& connection, Funcionario& funcionario, int id, bool loadFoto);
};

struct MaquinaDB {
  // The machine `id` of company 1.
  static bool Load(data::Connection& connection, Maquina& maquina, int id);
};

struct KpiMaquinaDB {
  // The indicators of machine `id` (any company) with the count and hours
  // of its sequenced tasks.
  static bool Load(data::Connection& connection, KpiMaquina& kpi, int id);
};

}  // namespace vyn::JUVObjects
