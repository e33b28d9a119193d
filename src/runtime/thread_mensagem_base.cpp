#include "runtime/thread_mensagem_base.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <chrono>
#include <map>

#include "core/factory_funcoes.h"
#include "core/log_file.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "framework/data/connection/connection_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/envio_ordenado.h"

namespace vyn {
namespace {

std::mutex settingsMutex;
std::string errorFolder;  // empty: beside the executable
std::function<TDateTime()> clock = [] { return Now(); };

std::string ExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

TDateTime CurrentTime() {
  std::lock_guard lock(settingsMutex);
  return clock();
}

// The plants whose database a handler found gone: told once in the process
// log (the journal) until a handler reaches it again, since every handler
// of the plant fails alike meanwhile and writes only its own file.
std::mutex lostMutex;
std::map<std::string, std::chrono::steady_clock::time_point> lostPlants;  // since when
std::atomic<size_t> lostCount{0};

// "servidor X, banco Y" of the plant's definition.
std::string WhereIs(const std::string& definition) {
  const std::optional<data::ConnectionParams> p = data::ConnectionManager::Instance().Definition(definition);
  if (!p) return "sem definição de conexão";
  return "servidor " + p->server + ", banco " + p->database;
}

void DatabaseLost(const std::string& plant, const std::string& error) noexcept {
  try {
    {
      std::lock_guard lock(lostMutex);
      if (!lostPlants.emplace(plant, std::chrono::steady_clock::now()).second) return;
      lostCount = lostPlants.size();
    }
    RegisterLog::Log("Base " + plant + ": o banco de dados não responde (" + WhereIs(plant) +
                         "); as mensagens desta base falham até ele voltar: " + FlattenLineBreaks(CutForLog(error)),
                     LogColor::clRed);
  } catch (...) {
  }
}

// `opened` is when the handler's login began: one that began before the
// loss was told proves nothing of the database now.
void DatabaseBack(const std::string& plant, std::chrono::steady_clock::time_point opened) noexcept {
  if (lostCount == 0) return;
  try {
    {
      std::lock_guard lock(lostMutex);
      const auto it = lostPlants.find(plant);
      if (it == lostPlants.end() || opened < it->second) return;
      lostPlants.erase(it);
      lostCount = lostPlants.size();
    }
    RegisterLog::Log("Base " + plant + ": o banco de dados voltou a responder (" + WhereIs(plant) + ")",
                     LogColor::clGreen);
  } catch (...) {
  }
}

}  // namespace

ThreadMensagemBase::ThreadMensagemBase(std::vector<std::string>* log, std::string conDefName,
                                       std::shared_ptr<ClientProtocol> mensageria, const ProtMsg& mensagem)
    : FConDefName(std::move(conDefName)),
      FMensagem(mensagem),
      FLog(log),
      FConnection(FConDefName),
      FMensageria(std::move(mensageria)) {}

ThreadMensagemBase::~ThreadMensagemBase() = default;

void ThreadMensagemBase::SetErrorFolder(std::string folder) {
  std::lock_guard lock(settingsMutex);
  errorFolder = std::move(folder);
}

std::string ThreadMensagemBase::ErrorFolder() {
  std::lock_guard lock(settingsMutex);
  return errorFolder.empty() ? ExecutableFolder() + "/Log" : errorFolder;
}

void ThreadMensagemBase::SetClock(std::function<TDateTime()> c) {
  std::lock_guard lock(settingsMutex);
  clock = c ? std::move(c) : [] { return Now(); };
}

TDateTime ThreadMensagemBase::Agora() { return CurrentTime(); }

void ThreadMensagemBase::Execute() noexcept {
  try {
    // The run's messages leave in the order it issued them, as one ordered
    // send at its end: one pool task per message would let a reply
    // overtake the one before it.
    std::optional<EnvioOrdenado> envio;
    if (FMensageria) envio.emplace(*FMensageria);
    const auto opened = std::chrono::steady_clock::now();
    try {
      FConnection.Open();
    } catch (const data::DatabaseError& e) {
      // Unreachable, not a full pool or a refused login.
      if (e.ConnectionLost() || e.SqlState() == "HYT00") DatabaseLost(FConDefName, e.what());
      throw;
    }
    DatabaseBack(FConDefName, opened);
    if (FConnection.Connected()) JobExecute();
  } catch (const data::DatabaseError& e) {
    if (e.ConnectionLost()) DatabaseLost(FConDefName, e.what());
    WriteError(e.what());
  } catch (const std::exception& e) {
    WriteError(e.what());
  } catch (...) {
    WriteError("erro desconhecido");
  }
  try {
    FConnection.Close();
  } catch (...) {
  }
  // The run's tables are gone: after a flood of large ones, so is their memory.
  VYNFDTransport::ReleaseMemoryAfterRun();
}

void ThreadMensagemBase::WriteError(const std::string& message) noexcept {
  try {
    const TDateTime now = CurrentTime();
    const DayFileWriter file(ErrorFolder(), ClassName() + FConDefName + "_");
    // The message and the step may carry text from the request: their control
    // characters are escaped on the way to the file, and the message is cut.
    const std::string line = "[" + FormatDateTime("dd/mm/yy hh:nn:ss.zzz", now) + "] Bloco: " + FBlocoErro +
                             " Execute Error : " + FlattenLineBreaks(CutForLog(message));
    std::string error;
    if (!file.AppendLine(now, line, error))
      std::fprintf(stderr, "%s: %s\n", error.c_str(), EscapeTerminalControls(line).c_str());
  } catch (...) {
    // The error line is the last thing a handler does; nothing is left to tell.
  }
}

void ThreadMensagemBase::Responder(const std::string& IDDestino, const std::string& Tipo, const std::string& Acao,
                                   const std::string& Parametro1, const std::string& Parametro2,
                                   const std::string& Parametro3, const std::string& Mensagem) {
  ProtMsg msg = ProtMsg::Create();
  ResponderComID(msg.ID, IDDestino, Tipo, Acao, Parametro1, Parametro2, Parametro3, Mensagem);
}

void ThreadMensagemBase::ResponderComID(const std::string& ID, const std::string& IDDestino, const std::string& Tipo,
                                        const std::string& Acao, const std::string& Parametro1,
                                        const std::string& Parametro2, const std::string& Parametro3,
                                        const std::string& Mensagem) {
  ProtMsg msg = ProtMsg::Create();
  msg.ID = ID;
  msg.IDOrigem = FMensageria ? FMensageria->NomeInstancia() : std::string();
  msg.IDDestino = IDDestino;
  msg.Tipo = Tipo;
  msg.Acao = Acao;
  msg.Parametro1 = Parametro1;
  msg.Parametro2 = Parametro2;
  msg.Parametro3 = Parametro3;
  msg.Mensagem = Mensagem;
  EnviarMensagem(msg);
}

void ThreadMensagemBase::EnviarMensagem(const ProtMsg& msg) {
  if (!FMensageria) return;
  EnvioOrdenado::Enviar(*FMensageria, msg);
  LogAdd("saida: " + msg.IDDestino + ":" + msg.Tipo + "." + msg.Acao);
}

void ThreadMensagemBase::EnviarMensagens(std::vector<ProtMsg> msgs) {
  if (!FMensageria) return;
  for (const ProtMsg& m : msgs) LogAdd("saida: " + m.IDDestino + ":" + m.Tipo + "." + m.Acao);
  EnvioOrdenado::Enviar(*FMensageria, std::move(msgs));
}

void ThreadMensagemBase::LogAdd(const std::string& AMsg) {
  if (FLog) FLog->insert(FLog->begin(), AMsg);
}

HandlerRegistry& HandlerRegistry::Instance() {
  static HandlerRegistry registry;
  return registry;
}

void HandlerRegistry::Register(const std::string& tipo, Factory factory) {
  std::lock_guard lock(mutex_);
  factories_[tipo] = std::move(factory);
}

std::unique_ptr<ThreadMensagemBase> HandlerRegistry::Create(const std::string& tipo,
                                                            const HandlerContext& context) const {
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    const auto it = factories_.find(tipo);
    if (it == factories_.end()) return nullptr;
    factory = it->second;
  }
  return factory(context);
}

bool HandlerRegistry::Has(const std::string& tipo) const {
  std::lock_guard lock(mutex_);
  return factories_.count(tipo) > 0;
}

std::vector<std::string> HandlerRegistry::Tipos() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> tipos;
  for (const auto& entry : factories_) tipos.push_back(entry.first);
  return tipos;
}

}  // namespace vyn
