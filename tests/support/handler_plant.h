#pragma once
// For the tests that run one handler against a plant (they link the
// runtime): a fresh database with the given fixtures under an alias of the
// test's own, a private broker with a spy on every message, a client
// registered as the plant's server with direct routes to the peers, and the
// handlers' error files in a folder of the test's own; all undone at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/thread_mensagem_base.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn::test {

class HandlerPlant : public ::testing::Test {
 protected:
  // `nome` names the database, the alias, the folder, the spy and the send
  // workers (one unless told: what is sent leaves in that order).
  explicit HandlerPlant(std::string nome, size_t envios = 1)
      : nome_(std::move(nome)), spy_{broker_.Port(), nome_ + "-spy"}, envios_{envios, nome_ + "-test"} {}

  // The plant's database with `fixtures` loaded; `alias_` is not defined yet.
  void CriarPlanta(const std::vector<const char*>& fixtures = {}) {
    std::string prefixo = nome_;
    std::transform(prefixo.begin(), prefixo.end(), prefixo.begin(), [](unsigned char c) { return std::toupper(c); });
    alias_ = prefixo + std::to_string(getpid());
    db_ = FreshDatabase(SharedCluster(), nome_);
    conn_ = data::Connection::Direct(PgParams(SharedCluster(), db_));
    for (const char* f : fixtures) LoadFixture(conn_, f);
  }
  // `nome` served by the plant's database, until Encerrar.
  void Definir(const std::string& nome) {
    data::ConnectionManager::Instance().AddDefinition(nome, PgParams(SharedCluster(), db_));
    definidas_.push_back(nome);
  }
  // Error files under the folder's Log, the folder emptied first, every line
  // stamped `agora`.
  void PastaDeErros(TDateTime agora) {
    folder_ = std::filesystem::temp_directory_path() / ("vyn_" + nome_ + "_" + alias_);
    std::filesystem::remove_all(folder_);
    ThreadMensagemBase::SetErrorFolder((folder_ / "Log").string());
    ThreadMensagemBase::SetClock([agora] { return agora; });
  }
  // The client, connected as the plant's server, with a direct route to
  // each of `rotas`.
  void Conectar(const std::vector<std::string>& rotas) {
    loop_.Start();
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = std::chrono::milliseconds(100);
    o.sendPool = &envios_;
    client_ = std::make_shared<ClientProtocol>(loop_, o);
    AsPlantServer(*client_, alias_);
    spy_.Subscribe("/MSG/#");
    ASSERT_TRUE(ConnectAndRegister(*client_, broker_.Port()));
    for (const std::string& id : rotas) client_->AdicionarRota(DirectRoute(id));
  }
  void Encerrar() {
    client_.reset();
    loop_.Stop();
    for (const std::string& nome : definidas_) data::ConnectionManager::Instance().RemoveDefinition(nome);
    ThreadMensagemBase::SetErrorFolder("");
    ThreadMensagemBase::SetClock(nullptr);
    std::filesystem::remove_all(folder_);
  }

  HandlerContext Contexto(const ProtMsg& m) const {
    HandlerContext c;
    c.conDefName = alias_;
    c.client = client_;
    c.message = m;
    return c;
  }
  // A request from `origem` to the plant's server.
  ProtMsg Pedido(const std::string& origem, const std::string& tipo, const std::string& acao) const {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = origem;
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    return m;
  }

  struct Enviada {
    std::string destino;
    ProtMsg msg;
  };
  // Everything the client published since the spy was last cleared, up to a
  // marker of the test's own sent last to `destino` (sent once the send
  // workers are idle, so it comes after what was handed over before).
  std::vector<Enviada> Enviadas(const std::string& destino) {
    envios_.WaitIdle();
    ProtMsg fim = ProtMsg::Create();
    fim.IDOrigem = client_->SessionID();
    fim.IDDestino = destino;
    fim.Tipo = "teste";
    fim.Acao = "fim";
    client_->SendMessage(fim);
    const std::string prefixo = "/MSG/" + client_->SessionID() + "/";
    auto eFim = [&](const SpyMessage& m) {
      return m.topic == prefixo + destino && ProtMsg::Parse(m.payload).ID == fim.ID;
    };
    EXPECT_TRUE(spy_.WaitFor(eFim).has_value());
    std::vector<Enviada> out;
    for (const SpyMessage& m : spy_.Messages()) {
      if (m.topic.rfind(prefixo, 0) != 0) continue;
      if (eFim(m)) break;
      out.push_back({m.topic.substr(prefixo.size()), ProtMsg::Parse(m.payload)});
    }
    return out;
  }
  static std::vector<ProtMsg> Para(const std::vector<Enviada>& todas, const std::string& destino) {
    std::vector<ProtMsg> out;
    for (const Enviada& e : todas)
      if (e.destino == destino) out.push_back(e.msg);
    return out;
  }
  // The text of a file of the Log folder; empty if there is none.
  std::string Arquivo(const std::string& nome) const {
    std::ifstream in(folder_ / "Log" / nome);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const std::string nome_;
  std::string alias_, db_;
  data::Connection conn_;
  std::filesystem::path folder_;
  MosquittoBroker broker_;
  MqttSpy spy_;
  ThreadPool envios_;
  EventLoop loop_;
  std::shared_ptr<ClientProtocol> client_;

 private:
  std::vector<std::string> definidas_;
};

}  // namespace vyn::test
