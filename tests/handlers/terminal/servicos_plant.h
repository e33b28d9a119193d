#pragma once
// The plant the service-request, batch-report, preset, mobile-terminal and
// alert-app handlers run against in process: the fixtures with their cases,
// the clocks fixed at 2024-03-05 11:00, a client registered as the plant's
// server and what it sends, by destination.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/bl_apontamento.h"
#include "production/bl_servico.h"
#include "runtime/bl_funcoes_db.h"
#include "support/handler_plant.h"

namespace vyn::test {

inline TDateTime Agora() { return EncodeDateTime(2024, 3, 5, 11, 0, 0, 0); }

class ServicosPlant : public HandlerPlant {
 protected:
  static constexpr const char* kTerminal = "VYNCONNECT_TERM1";

  explicit ServicosPlant(std::string nome) : HandlerPlant(std::move(nome)) {}

  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    CriarPlanta({"servicos_terminais_casos.sql"});
    Definir(alias_);
    PastaDeErros(Agora());
    BLApontamento::SetClock([] { return Agora(); });
    BLServico::SetClock([] { return Agora(); });
    ThreadMensagemCompartilhado::SetClock([] { return Agora(); });
    Conectar({kTerminal, Processamento(), alias_ + "_serverjuv"});
    client_->AdicionarRota(DirectRoute(client_->SessionID()));  // the status refreshes it asks of itself
  }
  void TearDown() override {
    Encerrar();
    BLApontamento::SetClock(nullptr);
    BLServico::SetClock(nullptr);
    ThreadMensagemCompartilhado::SetClock(nullptr);
    UBLFuncoes::EsquecerIncrementos();
  }

  std::string Processamento() const { return alias_ + "_ProcessamentoServer"; }

  // Runs handler T on a request from the terminal.
  template <class T>
  void Executar(const std::string& tipo, const std::string& acao, const std::string& p1 = "",
                const std::string& p2 = "", const std::string& p3 = "", const std::string& mensagem = "") {
    ProtMsg m = Pedido(kTerminal, tipo, acao);
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = mensagem;
    T(Contexto(m)).Execute();
  }
  // What the client published since the last call, by destination.
  std::map<std::string, std::vector<ProtMsg>> Publicadas() {
    std::map<std::string, std::vector<ProtMsg>> out;
    for (Enviada& e : Enviadas(kTerminal)) out[e.destino].push_back(std::move(e.msg));
    spy_.Clear();
    return out;
  }
  // The answers the terminal got since the last call.
  std::vector<ProtMsg> Respostas() { return Publicadas()[kTerminal]; }

  // The day's error file of a handler class ("TThreadMensagemServico").
  std::string Erros(const std::string& classe) const { return Arquivo(classe + alias_ + "_20240305.txt"); }
  int64_t Count(const std::string& sql) { return conn_.QueryValue(sql).AsInteger(); }
  void Run(const std::string& sql) { conn_.Execute(sql); }
};

}  // namespace vyn::test
