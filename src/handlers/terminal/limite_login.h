#pragma once
// Failed logins bounded: after kFalhas failures of one user (a plant's user
// name: the same name at another plant is another user), or from one sender,
// within a minute, that user's or sender's next attempts are refused
// for a minute without reading or hashing anything. The refusals are counted
// and logged at most once a minute:
//
//   Logins recusados por excesso de falhas: <n>; último: usuário '<user>' de <sender>
//
// written at the first refusal a minute or more after the previous line, with
// the refusals since that line.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vyn::terminal {

class LimiteLogin {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kFalhas = 5;
  static constexpr std::chrono::seconds kJanela{60};

  // The server's limiter of alert-app logins.
  static LimiteLogin& Instance();

  explicit LimiteLogin(std::function<Clock::time_point()> clock = [] { return Clock::now(); });

  // Whether an attempt is refused unchecked; a refusal is counted for the log.
  bool Recusado(const std::string& planta, const std::string& usuario, const std::string& remetente);
  // A failed attempt (wrong password, unknown user).
  void Falhou(const std::string& planta, const std::string& usuario, const std::string& remetente);

  // Users and senders tracked now (failures of the last minute or refused).
  size_t Acompanhados();
  // Forgets every failure and refusal (a test's fresh start).
  void Esquecer();

 private:
  struct Estado {
    std::deque<Clock::time_point> falhas;  // of the last minute
    Clock::time_point bloqueadoAte{};
  };
  bool Bloqueado(const std::string& chave, Clock::time_point agora);
  void Registrar(const std::string& chave, Clock::time_point agora);
  void Limpar(Clock::time_point agora);

  std::function<Clock::time_point()> clock_;
  std::mutex mutex_;
  std::map<std::string, Estado> estados_;  // "u:<plant>\x1F<user>" and "r:<sender>"
  Clock::time_point ultimaLimpeza_{};
  size_t recusasSemLog_ = 0;
  bool jaLogou_ = false;
  Clock::time_point ultimoLog_{};
};

}  // namespace vyn::terminal
