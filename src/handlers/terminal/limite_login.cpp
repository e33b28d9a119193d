#include "handlers/terminal/limite_login.h"

#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"

namespace vyn::terminal {
namespace {

// A key holds no more of a peer's text than this.
constexpr size_t kMaxNome = 256;

std::string ChaveRemetente(const std::string& remetente) { return "r:" + remetente.substr(0, kMaxNome); }

// A plant's database may find a user by name ignoring case and trailing
// blanks (SQL Server's usual collation): the spellings it takes for one user
// count as one.
std::string ChaveUsuario(const std::string& planta, const std::string& usuario) {
  std::string nome = UpperCase(usuario.substr(0, kMaxNome));
  while (!nome.empty() && nome.back() == ' ') nome.pop_back();
  return "u:" + planta.substr(0, kMaxNome) + "\x1F" + nome;
}

}  // namespace

LimiteLogin& LimiteLogin::Instance() {
  static LimiteLogin limite;
  return limite;
}

LimiteLogin::LimiteLogin(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {}

bool LimiteLogin::Bloqueado(const std::string& chave, Clock::time_point agora) {
  const auto it = estados_.find(chave);
  return it != estados_.end() && agora < it->second.bloqueadoAte;
}

bool LimiteLogin::Recusado(const std::string& planta, const std::string& usuario, const std::string& remetente) {
  std::string linha;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point agora = clock_();
    if (!Bloqueado(ChaveUsuario(planta, usuario), agora) && !Bloqueado(ChaveRemetente(remetente), agora))
      return false;
    ++recusasSemLog_;
    if (!jaLogou_ || agora - ultimoLog_ >= kJanela) {
      linha = "Logins recusados por excesso de falhas: " + std::to_string(recusasSemLog_) + "; último: usuário '" +
              CutForLog(usuario, 100) + "' de " + CutForLog(remetente, 100);
      recusasSemLog_ = 0;
      jaLogou_ = true;
      ultimoLog_ = agora;
    }
  }
  if (!linha.empty()) RegisterLog::Log(linha, LogColor::clYellow);
  return true;
}

void LimiteLogin::Registrar(const std::string& chave, Clock::time_point agora) {
  Estado& e = estados_[chave];
  while (!e.falhas.empty() && agora - e.falhas.front() >= kJanela) e.falhas.pop_front();
  e.falhas.push_back(agora);
  if (e.falhas.size() < kFalhas) return;
  e.bloqueadoAte = agora + kJanela;
  e.falhas.clear();
}

void LimiteLogin::Falhou(const std::string& planta, const std::string& usuario, const std::string& remetente) {
  std::lock_guard lock(mutex_);
  const Clock::time_point agora = clock_();
  Registrar(ChaveUsuario(planta, usuario), agora);
  Registrar(ChaveRemetente(remetente), agora);
  Limpar(agora);
}

// Keys with nothing left to remember go, at most once a minute: a peer
// trying many names cannot make the table grow past a minute's failures.
void LimiteLogin::Limpar(Clock::time_point agora) {
  if (agora - ultimaLimpeza_ < kJanela) return;
  ultimaLimpeza_ = agora;
  std::erase_if(estados_, [&](const auto& par) {
    const Estado& e = par.second;
    return agora >= e.bloqueadoAte && (e.falhas.empty() || agora - e.falhas.back() >= kJanela);
  });
}

size_t LimiteLogin::Acompanhados() {
  std::lock_guard lock(mutex_);
  return estados_.size();
}

void LimiteLogin::Esquecer() {
  std::lock_guard lock(mutex_);
  estados_.clear();
  recusasSemLog_ = 0;
  jaLogou_ = false;
}

}  // namespace vyn::terminal
