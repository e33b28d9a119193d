/*
 * Keeps in memory which clients watch which machine or employee, and which terminals and
 * dashboards have been heard from lately. The watch entries sit in one process-wide registry
 * behind its own mutex, and changes to them may also be written to the plant database once that
 * mutex is released. The session and dashboard lists belong to their objects, each with its own
 * mutex and clock; methods ending in Locked expect the caller to hold it. Idle entries go only
 * when some call runs the cleaning, as no timer does it here. Removing a terminal user also clears
 * that user's watch entries.
 */
#include "runtime/controle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "core/dataset/mem_table.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "messaging/dataset_transport.h"

namespace vyn {

namespace {

// Tested at the start of the user name only, while the two dashboard markers below may stand
// anywhere in it.
constexpr std::string_view kTerminalPrefix = "VYNCONNECT_";
// Neither marker contains the other, so a name has to be tested for both. This one alone decides
// the Vision flag that the watch registry stores on an update.
constexpr std::string_view kVisionMarker = "VYN_VISION_";
constexpr std::string_view kVisionMarkerShort = "_VYNVision";

// Sessions and dashboards not heard from for longer than this are dropped.
constexpr int64_t kIdleMinutes = 6;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An empty std::function tests false, which is how a registry without a clock of its own falls
// back to Now().
TDateTime ClockNow(const ControleClock& clock) { return clock ? clock() : Now(); }

// Whole minutes from `data` to `now`, truncated. Counted in milliseconds so
// that exactly 7 minutes is never read as 6.999...
int64_t WholeMinutesSince(TDateTime data, TDateTime now) {
  // TDateTime counts days, so the difference times the milliseconds of a day gives milliseconds.
  // An age of 6 min 59 s is 419000 ms and yields 6; exactly 7 minutes is 420000 ms and yields 7.
  const double ms = std::round((now - data) * kMSecsPerDay);
  // Converting NaN or infinity to an integer is undefined behaviour, so such an age counts as 0
  // minutes and the entry stays.
  if (!std::isfinite(ms)) return 0;
  return static_cast<int64_t>(ms / 60000.0);
}

// The comparison is on whole minutes, so an entry stays through 6 min 59 s and goes at 7 min. An
// entry dated in the future has a negative age and stays too.
void RemoveIdle(TArrayAplicativo& lista, TDateTime now) {
  std::erase_if(lista, [now](const RAplicativo& a) { return WholeMinutesSince(a.Data, now) > kIdleMinutes; });
}

// ---- the process-wide watch registry ----------------------------------------

struct WatchRegistry {
  std::mutex mutex;  // guards entries and clock
  TArrayMonitoramentoMaquina entries;
  ControleClock clock;

  // One lock per plant database for the persistence step, so that two
  // threads cannot both insert the same row, while a slow plant database
  // does not hold up the others.
  std::mutex persistLocksMutex;
  // A map never moves its nodes, so the reference PersistLock returns stays valid after
  // persistLocksMutex is released and other names are added. Entries are never erased, which this
  // relies on.
  std::map<std::string, std::mutex> persistLocks;

  std::mutex& PersistLock(const std::string& holding) {
    std::lock_guard lock(persistLocksMutex);
    // Definition names ignore letter case: so does the lock.
    return persistLocks[UpperCase(holding)];
  }
};

WatchRegistry& Registry() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive at once.
  static WatchRegistry registry;
  return registry;
}

// Supervisor and Vision are not part of the key, so an update that differs only in them replaces
// the entry instead of adding a second one.
bool SameKey(const RMonitoramentoMaquina& a, const RMonitoramentoMaquina& b) {
  return a.UserName == b.UserName && a.Codigo == b.Codigo && a.Holding == b.Holding &&
         a.Dispositivo == b.Dispositivo && a.Funcionario == b.Funcionario && a.Maquina == b.Maquina;
}

// Records the entry in TMONITORAMENTO of its own plant database (the
// connection definition named after the holding) and drops rows older than
// 30 days.
void Persist(const RMonitoramentoMaquina& item, TDateTime now) {
  std::string tipo;
  int codigo;
  // The employee takes precedence: with both codes filled in, only the employee is recorded. Text
  // that is no integer throws here, before the lock is taken or a connection opened.
  if (!Trim(item.Funcionario).empty()) {
    tipo = "F";
    codigo = StrToInt(item.Funcionario);
  } else {
    tipo = "M";
    codigo = StrToInt(item.Maquina);
  }

  // Held to the end of the function, since the select and the insert or update that follows from
  // it must not interleave with another thread's for the same database.
  std::lock_guard lock(Registry().PersistLock(item.Holding));
  data::Connection conn(item.Holding);
  conn.Open();

  data::Params params;
  params.Set("HOLDING", item.Holding)
      .Set("ID_FUNCIONARIO", item.Codigo)
      .Set("ID_MONITOR", codigo)
      .Set("TIPO_MONITOR", tipo);
  const MemTable existing = conn.Query(
      "select FUNCIONARIO_CODIGO\n"
      "from   TMONITORAMENTO\n"
      "where\n"
      "      HOLDING        = :HOLDING\n"
      "  and FUNCIONARIO_CODIGO = :ID_FUNCIONARIO\n"
      "  and MONITOR_CODIGO     = :ID_MONITOR\n"
      "  and MONITOR_TIPO       = :TIPO_MONITOR",
      params);

  // Added only now because the select above has no such parameter; both statements below use the
  // full set.
  params.Set("DATA_HORA", Value::FromDateTime(now));
  if (!existing.IsEmpty()) {
    conn.Execute(
        "update TMONITORAMENTO set\n"
        "  DATA_HORA = :DATA_HORA\n"
        "where\n"
        "      HOLDING        = :HOLDING\n"
        "  and FUNCIONARIO_CODIGO = :ID_FUNCIONARIO\n"
        "  and MONITOR_CODIGO     = :ID_MONITOR\n"
        "  and MONITOR_TIPO       = :TIPO_MONITOR",
        params);
  } else {
    conn.Execute(
        "insert into TMONITORAMENTO(\n"
        "  HOLDING,\n"
        "  FUNCIONARIO_CODIGO,\n"
        "  MONITOR_CODIGO,\n"
        "  MONITOR_TIPO,\n"
        "  DATA_HORA\n"
        ")values(\n"
        "  :HOLDING,\n"
        "  :ID_FUNCIONARIO,\n"
        "  :ID_MONITOR,\n"
        "  :TIPO_MONITOR,\n"
        "  :DATA_HORA\n"
        ")",
        params);
  }

  // Subtracting 30 from a TDateTime goes back 30 days. The delete has no company condition, so it
  // clears old rows of the whole table in this database.
  conn.Execute("delete from TMONITORAMENTO where DATA_HORA < :DATA_HORA",
               {{"DATA_HORA", Value::FromDateTime(now - 30)}});
}

// Runs the predicate under the registry mutex, which is not recursive: a predicate must not call
// back into the registry. The result holds copies, so callers can use it without a lock.
template <typename Pred>
TArrayMonitoramentoMaquina CopyIf(Pred pred) {
  WatchRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  TArrayMonitoramentoMaquina result;
  for (const RMonitoramentoMaquina& e : r.entries)
    if (pred(e)) result.push_back(e);
  return result;
}

}  // namespace

bool IsTerminalUser(std::string_view userName) { return userName.starts_with(kTerminalPrefix); }

bool IsDashboardUser(std::string_view userName) {
  return Contains(userName, kVisionMarkerShort) || Contains(userName, kVisionMarker);
}

// ---- RAplicativo -------------------------------------------------------------

RAplicativo RAplicativo::Create(std::string usuario, std::string empresa) {
  return Create(std::move(usuario), std::move(empresa), Now());
}

// Taking the time as an argument lets the registries stamp entries from their own clock instead of
// the system's.
RAplicativo RAplicativo::Create(std::string usuario, std::string empresa, TDateTime now) {
  RAplicativo a;
  a.Usuario = std::move(usuario);
  a.Empresa = std::move(empresa);
  a.Data = now;
  return a;
}

// ---- ControleMonitoramentoMaquina --------------------------------------------

bool ControleMonitoramentoMaquina::Update(const RMonitoramentoMaquina& item) {
  // The lookup, the change and the clock reading share one lock, so two threads cannot both append
  // the same key. The return value tells whether the entry existed in memory, not whether a
  // database row did.
  WatchRegistry& r = Registry();
  bool found = false;
  TDateTime now;
  {
    std::lock_guard lock(r.mutex);
    RMonitoramentoMaquina stored = item;
    // Only the full marker counts when storing; the lookups that need it
    // recognise both.
    stored.Vision = Contains(item.UserName, kVisionMarker);
    auto it = std::find_if(r.entries.begin(), r.entries.end(),
                           [&](const RMonitoramentoMaquina& e) { return SameKey(e, item); });
    if (it != r.entries.end()) {
      *it = std::move(stored);
      found = true;
    } else {
      r.entries.push_back(std::move(stored));
    }
    // Read under the mutex because SetClock replaces the function under the same one.
    now = ClockNow(r.clock);
  }
  // The database work runs outside the list lock so that lookups of other
  // threads never wait for a plant database; a failure still leaves the
  // in-memory change in place.
  if (!item.Vision) Persist(item, now);
  return found;
}

bool ControleMonitoramentoMaquina::Delete(const RMonitoramentoMaquina& item) {
  WatchRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  auto it = std::find_if(r.entries.begin(), r.entries.end(),
                         [&](const RMonitoramentoMaquina& e) { return SameKey(e, item); });
  if (it == r.entries.end()) return false;
  r.entries.erase(it);
  return true;
}

int ControleMonitoramentoMaquina::DeleteByUserName(std::string_view userName) {
  WatchRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  return static_cast<int>(
      std::erase_if(r.entries, [&](const RMonitoramentoMaquina& e) { return e.UserName == userName; }));
}

TArrayMonitoramentoMaquina ControleMonitoramentoMaquina::GetAll(std::string_view holding) {
  WatchRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  TArrayMonitoramentoMaquina terminals, others;
  // Taken by non-const reference on purpose: the recomputed flag is written back to the registry.
  // A "_VYNVision" user, stored with Vision false by Update, therefore shows up in GetTemMaquinas
  // after this call.
  for (RMonitoramentoMaquina& e : r.entries) {
    if (e.Holding != holding) continue;
    e.Vision = IsDashboardUser(e.UserName);
    (IsTerminalUser(e.UserName) ? terminals : others).push_back(e);
  }
  terminals.insert(terminals.end(), others.begin(), others.end());
  return terminals;
}

TArrayMonitoramentoMaquina ControleMonitoramentoMaquina::GetByCodigo(int codigo) {
  return CopyIf([&](const RMonitoramentoMaquina& e) { return e.Codigo == codigo; });
}

TArrayMonitoramentoMaquina ControleMonitoramentoMaquina::GetPorMaquina(std::string_view holding,
                                                                       std::string_view maquina) {
  TArrayMonitoramentoMaquina result =
      CopyIf([&](const RMonitoramentoMaquina& e) { return e.Holding == holding && e.Maquina == maquina; });
  for (RMonitoramentoMaquina& e : result) e.Vision = IsDashboardUser(e.UserName);
  return result;
}

TArrayMonitoramentoMaquina ControleMonitoramentoMaquina::GetByUserName(std::string_view userName) {
  return CopyIf([&](const RMonitoramentoMaquina& e) { return e.UserName == userName; });
}

TArrayMonitoramentoMaquina ControleMonitoramentoMaquina::GetSupervisor(std::string_view holding, int codFuncionario,
                                                                       int codMaquina) {
  // Codes are compared as text, so 7 matches a stored "7" but not "07" or " 7".
  const std::string funcionario = std::to_string(codFuncionario);
  const std::string maquina = std::to_string(codMaquina);
  TArrayMonitoramentoMaquina result;
  WatchRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  for (const RMonitoramentoMaquina& e : r.entries) {
    // One match is enough: an entry is skipped only when both the employee and the machine differ.
    if (e.Holding != holding || (e.Funcionario != funcionario && e.Maquina != maquina)) continue;
    const bool seen = std::any_of(result.begin(), result.end(),
                                  [&](const RMonitoramentoMaquina& s) { return s.UserName == e.UserName; });
    if (!seen) result.push_back(e);
  }
  return result;
}

TArrayMonitoramentoMaquina ControleMonitoramentoMaquina::GetSupervisor(std::string_view holding) {
  // Spaces around the company key are ignored on both sides here, while the other lookups compare
  // it exactly.
  const std::string wanted = Trim(holding);
  return CopyIf([&](const RMonitoramentoMaquina& e) { return e.Supervisor && Trim(e.Holding) == wanted; });
}

TArrayMonitoramentoMaquina ControleMonitoramentoMaquina::GetTemMaquinas(std::string_view holding) {
  return CopyIf([&](const RMonitoramentoMaquina& e) {
    return e.Holding == holding && (e.Supervisor || e.Vision) && !Trim(e.Maquina).empty();
  });
}

void ControleMonitoramentoMaquina::SetClock(ControleClock clock) {
  WatchRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  r.clock = std::move(clock);
}

// ---- ControleVision ----------------------------------------------------------

ControleVision::ControleVision(ControleClock clock) : clock_(std::move(clock)) {}

// The caller holds mutex_, which also guards clock_. The clock function runs under that lock and
// so must not call into this registry.
TDateTime ControleVision::NowLocked() const { return ClockNow(clock_); }

void ControleVision::LimparInativosLocked() { RemoveIdle(FLista, NowLocked()); }

void ControleVision::Update(const std::string& usuario, const std::string& empresa) {
  if (!IsDashboardUser(usuario)) return;
  std::lock_guard lock(mutex_);
  const TDateTime now = NowLocked();
  auto it = std::find_if(FLista.begin(), FLista.end(),
                         [&](const RAplicativo& a) { return a.Usuario == usuario && a.Empresa == empresa; });
  if (it != FLista.end())
    it->Data = now;
  else
    FLista.push_back(RAplicativo::Create(usuario, empresa, now));
  // Cleaning comes after the refresh, so a dashboard returning after 10 silent minutes keeps its
  // entry instead of being dropped.
  LimparInativosLocked();
}

void ControleVision::LimparInativos() {
  std::lock_guard lock(mutex_);
  LimparInativosLocked();
}

TArrayAplicativo ControleVision::GetAplicativos(std::string_view empresa) {
  std::lock_guard lock(mutex_);
  LimparInativosLocked();
  // The copies carry the time of this call, not the last contact, and the stored entries are not
  // refreshed by it.
  const TDateTime now = NowLocked();
  TArrayAplicativo result;
  for (const RAplicativo& a : FLista)
    if (a.Empresa == empresa) result.push_back(RAplicativo::Create(a.Usuario, a.Empresa, now));
  return result;
}

void ControleVision::SetClock(ControleClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// ---- ControleConnect ---------------------------------------------------------

ControleConnect::ControleConnect(ControleClock clock) : clock_(std::move(clock)) {}

TDateTime ControleConnect::NowLocked() const { return ClockNow(clock_); }

void ControleConnect::LimparInativosLocked() { RemoveIdle(FLista, NowLocked()); }

void ControleConnect::Registrar(const std::string& usuario, const std::string& empresa,
                                const std::string& funcionarioID, const std::string& funcionarioNome,
                                const std::string& funcionarioApelido, const std::string& funcionarioSetor,
                                const std::string& funcionarioCargo, int perfil, int sessao) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(FLista.begin(), FLista.end(),
                         [&](const RAplicativo& a) { return a.Usuario == usuario && a.Empresa == empresa; });
  RAplicativo* target;
  if (it == FLista.end()) {
    // The 0 is only a placeholder; Data gets the real time below, before the lock is released.
    FLista.push_back(RAplicativo::Create(usuario, empresa, 0));
    // The pointer into the vector stays valid because nothing is added or removed before its last
    // use.
    target = &FLista.back();
  } else if (it->Perfil == 0) {
    target = &*it;
  } else {
    // A session that already has its profile keeps its login.
    return;
  }
  target->FuncionarioID = funcionarioID;
  target->FuncionarioNome = funcionarioNome;
  target->FuncionarioApelido = funcionarioApelido;
  target->FuncionarioSetor = funcionarioSetor;
  target->FuncionarioCargo = funcionarioCargo;
  target->Data = NowLocked();
  // Registering with profile 0 leaves the session open to being filled again by a later call.
  target->Perfil = perfil;
  target->Sessao = sessao;
}

bool ControleConnect::Update(const std::string& usuario, const std::string& empresa) {
  if (!IsTerminalUser(usuario)) return true;
  std::lock_guard lock(mutex_);
  auto it = std::find_if(FLista.begin(), FLista.end(),
                         [&](const RAplicativo& a) { return a.Usuario == usuario && a.Empresa == empresa; });
  // Looked up before the cleaning, so a session past the idle limit that no call has removed yet
  // is revived and reported as known.
  const bool found = it != FLista.end();
  if (found) it->Data = NowLocked();
  LimparInativosLocked();
  return found;
}

void ControleConnect::SetPerfil(const std::string& usuario, const std::string& empresa, int perfil, int sessao) {
  if (!IsTerminalUser(usuario)) return;
  std::lock_guard lock(mutex_);
  auto it = std::find_if(FLista.begin(), FLista.end(),
                         [&](const RAplicativo& a) { return a.Usuario == usuario && a.Empresa == empresa; });
  // An unknown session is not created here. A known one gets the new values even if it already had
  // a profile, unlike in Registrar.
  if (it == FLista.end()) return;
  it->Data = NowLocked();
  it->Perfil = perfil;
  it->Sessao = sessao;
}

int ControleConnect::DeleteUsuario(const std::string& usuario, std::string_view empresa) {
  // Runs before mutex_ is taken, so the two registry locks are never held together. The user's
  // watch entries go whatever their company.
  int removed = ControleMonitoramentoMaquina::DeleteByUserName(usuario);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(FLista.rbegin(), FLista.rend(),
                         [&](const RAplicativo& a) { return a.Usuario == usuario && a.Empresa == empresa; });
  if (it != FLista.rend()) {
    // base() of a reverse iterator points one element past the one it refers to, so it is advanced
    // first. With three sessions and a match on the last, next(it).base() is begin() + 2, that
    // very element.
    FLista.erase(std::next(it).base());
    ++removed;
  }
  return removed;
}

// Only reads: checking a session does not renew its Data and so does not keep it from going idle.
bool ControleConnect::EstaAutenticado(std::string_view usuario, std::string_view empresa,
                                      std::string_view sessao) const {
  const int numero = StrToIntDef(sessao, 0);
  std::lock_guard lock(mutex_);
  return std::any_of(FLista.begin(), FLista.end(), [&](const RAplicativo& a) {
    return a.Usuario == usuario && a.Empresa == empresa && a.Sessao == numero;
  });
}

void ControleConnect::LimparInativos() {
  std::lock_guard lock(mutex_);
  LimparInativosLocked();
}

TArrayAplicativo ControleConnect::GetAplicativos(std::string_view empresa) const {
  std::lock_guard lock(mutex_);
  const TDateTime now = NowLocked();
  TArrayAplicativo result;
  for (const RAplicativo& a : FLista)
    if (a.Empresa == empresa) result.push_back(RAplicativo::Create(a.Usuario, a.Empresa, now));
  return result;
}

std::string ControleConnect::GetLista(std::string_view empresa) const {
  MemTable table;
  const auto add = [&table](const char* name, FieldType type, int32_t size = 0) {
    Column c;
    c.name = name;
    c.type = type;
    c.size = size;
    table.AddColumn(std::move(c));
  };
  // The column order must match the value order in AppendRow below. CHAVE takes the company key
  // and TIPO the profile, and the job title comes before the sector, the reverse of RAplicativo.
  add("SESSAO", FieldType::dtInt32);
  add("USUARIO", FieldType::dtAnsiString, 250);
  add("CHAVE", FieldType::dtAnsiString, 250);
  add("DATA", FieldType::dtDateTime);
  add("FUNCIONARIO_ID", FieldType::dtAnsiString, 50);
  add("FUNCIONARIO_NOME", FieldType::dtAnsiString, 250);
  add("FUNCIONARIO_APELIDO", FieldType::dtAnsiString, 250);
  add("FUNCIONARIO_CARGO", FieldType::dtAnsiString, 250);
  add("FUNCIONARIO_SETOR", FieldType::dtAnsiString, 250);
  add("TIPO", FieldType::dtInt32);
  {
    std::lock_guard lock(mutex_);
    for (const RAplicativo& a : FLista) {
      if (a.Empresa != empresa) continue;
      // DATA is the stored last contact here, unlike the call time given by GetAplicativos.
      table.AppendRow({Value(a.Sessao), Value(a.Usuario), Value(a.Empresa), Value::FromDateTime(a.Data),
                       Value(a.FuncionarioID), Value(a.FuncionarioNome), Value(a.FuncionarioApelido),
                       Value(a.FuncionarioCargo), Value(a.FuncionarioSetor), Value(a.Perfil)});
    }
  }
  // The table is local, so it is turned into text after the lock is released and other threads
  // need not wait.
  return DataSetToString(table);
}

void ControleConnect::SetClock(ControleClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

}  // namespace vyn
