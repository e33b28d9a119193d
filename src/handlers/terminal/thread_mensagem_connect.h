#pragma once
// Handler of "apontamento.funcionario": operator terminals log in here, get
// the plant's terminal configuration, set their session profile, set an
// employee's password and fetch employee and department lists.
//
//   "perfil"            Mensagem the profile (negative: log off), P1 the
//                       employee code, P2 the session number, P5 the key:
//                       registers the session and answers "perfil.result"
//                       echoing P1..P3 and Mensagem; a log-off drops the
//                       sender's session and watch entries, no answer.
//   "autenticacao"      Mensagem the terminal version, P1 the badge
//                       (INDENTIFICACAO), P3 the server version expected, P4
//                       the company key: "autenticacao" with P2 "True", P3 "0"
//                       and the employee rows, then "connect"/"configuracao";
//                       or P2 "False", P3 the failed test and its text.
//   "senha"             P1 the employee code, P2 the new password (stored as
//                       a salted hash): "senha.result" with the outcome in
//                       Mensagem, P1 and P3 echoed, P2 empty; it runs on
//                       the pool of password checks.
//   "list.get"          P1 a name pattern: "list.result" with the employees.
//   "list.last"         P1 an employee code: the employees watched by them in
//                       the last 30 days.
//   "departamentos"     the departments that have production employees.
//   "departamento.pesq" P1 a department code: its employees.
//
// Other actions do nothing. The list actions end without an answer on bad
// input, with one line in the handler's error file.
#include <memory>
#include <string>

#include "core/dataset/mem_table.h"
#include "core/versao.h"
#include "runtime/controle.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemConnect : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemConnect(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemConnect"; }
  bool VerificaSenha() const override;

  // The folder searched for "vyn.vyn", which lifts the minimum terminal
  // version; empty restores the executable's folder.
  static void SetPastaMarcador(std::string folder);

 protected:
  void JobExecute() override;

 private:
  void Perfil();
  void Autenticacao();
  void ValidarLogin();
  MemTable LerFuncionario();
  void EnviarConfiguracao();
  void Senha();
  void ListaGet();
  void ListaLast();
  void Departamentos();
  void DepartamentoPesq();

  void ResponderLista(const std::string& acao, const MemTable& lista);
  void ResponderFalha(const std::string& passo, const std::string& texto);
  // A progress text for the client's event variant, which publishes nothing.
  void Evento(const std::string& texto);
  int GetCodMotivoParadaSemJustificativa();

  std::string FChaveEmpresa;
  Versao FVersaoServer;
  std::shared_ptr<ControleConnect> FControle;
  bool FIsFactory;
  std::string FPasso;  // the login test that failed last
};

}  // namespace vyn
