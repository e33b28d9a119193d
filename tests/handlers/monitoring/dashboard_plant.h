#pragma once
// A plant for the dashboard and indicator handler tests: company 1 with a
// lathe, a welding bench that runs several services at once and a press,
// besides an inactive machine, one that may not close all its reports and a
// machine of company 2; a dashboard registry of the test's own, a fixed
// clock and the handlers' pause recorded instead of slept.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/codepage.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/monitoring/thread_mensagem_indicadores.h"
#include "runtime/controle.h"
#include "support/handler_plant.h"

namespace vyn::test {

class DashboardPlant : public HandlerPlant {
 protected:
  static constexpr const char* kPainel = "PLANTA_VYN_VISION_T1";   // the requesting dashboard
  static constexpr const char* kPainel2 = "PLANTA_VYN_VISION_T2";  // other dashboards
  static constexpr const char* kPainel3 = "PLANTA_VYN_VISION_T3";
  static constexpr const char* kSupervisor = "VYNCONNECT_SUP1";

  explicit DashboardPlant(std::string nome) : HandlerPlant(std::move(nome)) {}

  void SetUp() override {
    CriarPlanta();
    for (const char* sql : {
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, SENSORIZADA, EXECUTA_VARIOS_SERVICOS, "
             "INFORMAR_TP_SERVICO, MAQ_DESASSISTIDA, INATIVO, NAO_FECHAR_TODOS_APONTAME, SEQUENCIA) values "
             "(1, 1, 'Torno CNC', 1, 0, 1, 0, 0, 0, 2), (1, 2, 'Solda MIG', 0, 1, null, 1, null, null, 1), "
             "(1, 3, 'Prensa', null, null, 0, null, 0, 0, 3), (1, 4, 'Antiga', 1, 0, 0, 0, 1, 0, 0), "
             "(1, 5, 'Serra', 1, 0, 0, 0, 0, 1, 4), (2, 6, 'Outra empresa', 1, 0, 0, 0, 0, 0, 0)",
             "insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, QTDE_OP_FILA, GARGALO) values (1, 1, 3, 1)",
         })
      conn_.Execute(sql);
    Definir(alias_);
    PastaDeErros(agora_);
    Esquecer();
    ThreadMensagemCompartilhado::SetClock([this] { return agora_; });
    ThreadMensagemIndicadores::SetEspera([this](std::chrono::milliseconds t) {
      std::lock_guard l(esperasMutex_);
      esperas_.push_back(t);
    });
    Conectar({kPainel, kPainel2, kPainel3, kSupervisor, alias_ + "_ProcessamentoServer"});
  }
  void TearDown() override {
    Esquecer();
    ThreadMensagemIndicadores::SetEspera(nullptr);
    ThreadMensagemCompartilhado::SetClock(nullptr);
    Encerrar();
  }

  static void Esquecer() {
    for (const char* user : {kPainel, kPainel2, kPainel3, kSupervisor})
      ControleMonitoramentoMaquina::DeleteByUserName(user);
  }

  // The handler's context with the test's dashboard registry.
  HandlerContext ContextoDe(const ProtMsg& m) const {
    HandlerContext c = Contexto(m);
    c.controleVision = vision_;
    return c;
  }
  // A request of `tipo`/`acao` from `origem` with the given fields.
  ProtMsg Mensagem(const std::string& origem, const std::string& tipo, const std::string& acao,
                   const std::vector<std::string>& parametros = {}, const std::string& corpo = "") const {
    ProtMsg m = Pedido(origem, tipo, acao);
    std::string* campos[] = {&m.Parametro1, &m.Parametro2, &m.Parametro3, &m.Parametro4, &m.Parametro5};
    for (size_t i = 0; i < parametros.size() && i < 5; ++i) *campos[i] = parametros[i];
    m.Mensagem = corpo;
    return m;
  }

  // A watch entry as another handler made it.
  static void Observando(const std::string& user, const std::string& holding, const std::string& maquina,
                         bool supervisor = false) {
    RMonitoramentoMaquina e;
    e.UserName = user;
    e.Codigo = 9;
    e.Holding = holding;
    e.Dispositivo = "D9";
    e.Maquina = maquina;
    e.Supervisor = supervisor;
    e.Vision = true;  // nothing recorded in the database
    ControleMonitoramentoMaquina::Update(e);
  }

  // "Tipo Acao P1" of each.
  static std::vector<std::string> Resumo(const std::vector<ProtMsg>& msgs) {
    std::vector<std::string> out;
    for (const ProtMsg& m : msgs) out.push_back(m.Tipo + " " + m.Acao + " " + m.Parametro1);
    return out;
  }
  // What the handler's error file holds today (it is written in Windows-1252).
  std::string Erros(const std::string& classe) const {
    return Cp1252ToUtf8(Arquivo(classe + alias_ + "_" + FormatDateTime("yyyymmdd", agora_) + ".txt"));
  }
  std::vector<std::chrono::milliseconds> Esperas() {
    std::lock_guard l(esperasMutex_);
    return esperas_;
  }

  TDateTime agora_ = EncodeDateTime(2027, 1, 1, 10, 30, 0);
  std::shared_ptr<ControleVision> vision_ = std::make_shared<ControleVision>();

 private:
  std::mutex esperasMutex_;
  std::vector<std::chrono::milliseconds> esperas_;
};

}  // namespace vyn::test
