#pragma once
// Who is connected and who wants to hear about what: the process-wide
// machine-watch registry (persisted to TMONITORAMENTO of each plant
// database), and per plant database the terminal-session and dashboard
// registries. Every registry locks its own list, since the dispatcher and
// any number of handler threads use them at the same time; the per-plant
// ones are meant to be held by std::shared_ptr, so that a broker
// reconnection that replaces them never frees one a handler still uses.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace vyn {

// The time source of a registry; tests put a fake one in.
using ControleClock = std::function<TDateTime()>;

// Client kinds by broker user name (case-sensitive).
// Terminal: begins with "VYNCONNECT_".
bool IsTerminalUser(std::string_view userName);
// Dashboard: contains "_VYNVision" or "VYN_VISION_".
bool IsDashboardUser(std::string_view userName);

// One watch entry: a client that wants the changes of one machine or
// employee of one company.
struct RMonitoramentoMaquina {
  std::string UserName;     // the watcher's broker user (its messaging instance)
  int Codigo = 0;           // the watcher's code
  std::string Holding;      // company key: the plant alias
  std::string Dispositivo;  // device of the watcher
  std::string Funcionario;  // watched employee code as text (may be blank)
  std::string Maquina;      // watched machine code as text (may be blank)
  bool Supervisor = false;
  bool Vision = false;

  bool operator==(const RMonitoramentoMaquina&) const = default;
};

using TArrayMonitoramentoMaquina = std::vector<RMonitoramentoMaquina>;

// One terminal session or dashboard.
struct RAplicativo {
  std::string Usuario;  // broker user name
  std::string Empresa;  // company key (plant alias)
  std::string FuncionarioID;
  std::string FuncionarioNome;
  std::string FuncionarioApelido;
  std::string FuncionarioSetor;
  std::string FuncionarioCargo;
  TDateTime Data = 0;  // last time the client was heard from
  int Perfil = 0;      // 0 = not yet set
  int Sessao = 0;      // session number given at login

  // Usuario, Empresa and Data = now; everything else empty or 0.
  static RAplicativo Create(std::string usuario, std::string empresa);
  static RAplicativo Create(std::string usuario, std::string empresa, TDateTime now);

  bool operator==(const RAplicativo&) const = default;
};

using TArrayAplicativo = std::vector<RAplicativo>;

// The machine-watch registry, one for the process. Entries compare by exact
// text and integer equality; lookups return copies in registry order.
class ControleMonitoramentoMaquina {
 public:
  ControleMonitoramentoMaquina() = delete;

  // Overwrites the first entry with the same UserName, Codigo, Holding,
  // Dispositivo, Funcionario and Maquina (true) or appends one (false); the
  // stored Vision is true exactly when the user name holds "VYN_VISION_".
  // Unless item.Vision was set, the entry is then recorded in TMONITORAMENTO
  // of the plant database whose connection definition is named item.Holding.
  // Throws (after the in-memory change) when Funcionario / Maquina is no
  // integer or the database fails.
  static bool Update(const RMonitoramentoMaquina& item);
  // Removes the first entry equal in the six key fields; false when none.
  static bool Delete(const RMonitoramentoMaquina& item);
  // Removes every entry of the broker user; how many were removed.
  static int DeleteByUserName(std::string_view userName);

  // The company's entries, terminals ("VYNCONNECT_") first, then the others;
  // the stored Vision flags of that company are recomputed from the user
  // names (either dashboard marker).
  static TArrayMonitoramentoMaquina GetAll(std::string_view holding);
  static TArrayMonitoramentoMaquina GetByCodigo(int codigo);
  // Vision recomputed in the copies only.
  static TArrayMonitoramentoMaquina GetPorMaquina(std::string_view holding, std::string_view maquina);
  static TArrayMonitoramentoMaquina GetByUserName(std::string_view userName);
  // Entries of the company that watch the employee or the machine (decimal
  // text), the first one of each broker user only; Supervisor is not tested.
  static TArrayMonitoramentoMaquina GetSupervisor(std::string_view holding, int codFuncionario, int codMaquina);
  // Supervisor entries whose trimmed Holding equals the trimmed holding.
  static TArrayMonitoramentoMaquina GetSupervisor(std::string_view holding);
  // Supervisors or dashboards (stored flags) of the company watching a machine.
  static TArrayMonitoramentoMaquina GetTemMaquinas(std::string_view holding);

  // The clock of the persisted DATA_HORA; an empty function restores Now().
  static void SetClock(ControleClock clock);
};

// Dashboards heard from in the last minutes, one registry per plant database.
class ControleVision {
 public:
  explicit ControleVision(ControleClock clock = {});
  ControleVision(const ControleVision&) = delete;
  ControleVision& operator=(const ControleVision&) = delete;

  // Dashboard users only: refreshes or appends the entry, then drops the
  // idle ones.
  void Update(const std::string& usuario, const std::string& empresa);
  // Drops every entry more than 6 whole minutes old.
  void LimparInativos();
  // Drops the idle entries, then the company's dashboards stamped now.
  TArrayAplicativo GetAplicativos(std::string_view empresa);

  void SetClock(ControleClock clock);

 private:
  TDateTime NowLocked() const;
  void LimparInativosLocked();

  mutable std::mutex mutex_;
  TArrayAplicativo FLista;
  ControleClock clock_;
};

// Terminal sessions, one registry per plant database.
class ControleConnect {
 public:
  explicit ControleConnect(ControleClock clock = {});
  ControleConnect(const ControleConnect&) = delete;
  ControleConnect& operator=(const ControleConnect&) = delete;

  // Appends the session, or fills one whose profile is still 0; a session
  // that already has a profile is left as it is.
  void Registrar(const std::string& usuario, const std::string& empresa, const std::string& funcionarioID,
                 const std::string& funcionarioNome, const std::string& funcionarioApelido,
                 const std::string& funcionarioSetor, const std::string& funcionarioCargo, int perfil,
                 int sessao);
  // True at once for non-terminal users; otherwise refreshes the session
  // (true) or reports it unknown (false), dropping idle sessions either way.
  bool Update(const std::string& usuario, const std::string& empresa);
  // Terminal users only: refreshes the session with the profile and number.
  void SetPerfil(const std::string& usuario, const std::string& empresa, int perfil, int sessao);
  // Removes the user's watch entries and its last session entry: the number
  // of watch entries removed, plus 1 for the session.
  int DeleteUsuario(const std::string& usuario, std::string_view empresa);
  // Whether the session carries that number (a non-number reads as 0).
  bool EstaAutenticado(std::string_view usuario, std::string_view empresa, std::string_view sessao) const;
  // Drops every session more than 6 whole minutes old.
  void LimparInativos();
  // The company's sessions stamped now (no cleaning).
  TArrayAplicativo GetAplicativos(std::string_view empresa) const;
  // The company's sessions as a dataset text.
  std::string GetLista(std::string_view empresa) const;

  void SetClock(ControleClock clock);

 private:
  TDateTime NowLocked() const;
  void LimparInativosLocked();

  mutable std::mutex mutex_;
  TArrayAplicativo FLista;
  ControleClock clock_;
};

}  // namespace vyn
