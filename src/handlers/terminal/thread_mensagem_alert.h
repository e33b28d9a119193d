#pragma once
// Handler of "alerta": the alert app of supervisors and managers logs in,
// confirms the alerts it received and browses the latest relevant events.
// Every answer is Acao + ".result" to the requester.
//
//   "autenticacao"     Mensagem the app version, P1 the company key, P2 the
//                      user (CSENHA.NOME), P3 the password: P1 "True" and
//                      P2 "M44;M81;M82;", after which the user's last login
//                      is stamped; or P1 "False" with the reason in
//                      Mensagem ("Versão incorreta!" below version 119,
//                      "Chave inválida.", "Usuário ou Senha inválidos.").
//   "ultimos"          P1 an area or blank: the 20 newest events.
//   "proximas"         P1 an area or blank, P3 a moment "dd/mm/yyyy
//                      hh:nn:ss" (now when it does not read): the 5 events
//                      before it, as plain JSON (empty without events).
//   "alertas.entrega"  P1 an event: the app's receipt of its alert; no
//                      answer.
//
// Passwords are stored as salted crypt hashes; a stored value of another
// form never matches and is logged by user. No answer or log line carries a
// password. Other actions do nothing. Logins run on the pool of password
// checks, and a user or sender that failed too often is answered "Usuário ou
// Senha inválidos." unchecked (handlers/terminal/limite_login.h).
#include <optional>
#include <string>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemAlert : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemAlert(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemAlert"; }
  bool VerificaSenha() const override;

  static constexpr int kVersaoMinima = 119;
  // Whether the app's version text, read by its leading digits, is 119 or
  // later.
  static bool VersaoCompativel(const std::string& pVersao);

 protected:
  void JobExecute() override;

 private:
  void Autenticacao();
  bool SenhaValida();
  void Ultimos();
  void Proximas();
  void Entrega();

  // The newest events of company 1 (of the area in P1 when not blank),
  // before the moment when given.
  MemTable Eventos(int quantos, std::optional<TDateTime> antesDe);
  void ResponderResultado(const std::string& p1, const std::string& p2, const std::string& mensagem);

  std::string FChaveEmpresa;
};

}  // namespace vyn
