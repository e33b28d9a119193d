// The follow-up, the weekly load and report statistics, support and remote
// support end to end: the server started as the README starts it, a private
// broker, PostgreSQL with a small plant and the router stand-in. A
// supervisor screen asks for every list; a support client runs queries and
// shrinks a picture when the settings list it, another client is refused,
// also when it claims the listed client's name, and by default nobody runs
// SQL at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/chave_semana.h"
#include "core/datetime.h"
#include "handlers/shared/imagens.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using test::Eventually;
using test::Peer;

constexpr const char* kSupervisor = "SUPERVISOR_E2E26";
constexpr const char* kSuporte = "SUPORTE_E2E26";
constexpr const char* kIntruso = "INTRUSO_E2E26";
constexpr double kHora = 1.0 / 24;

using test::Tabela;
MemTable Json(const std::string& texto) {
  MemTable t;
  if (!texto.empty()) VYNFDTransport::OpenDataSetFromString(t, texto);
  return t;
}

class FollowUpSupportThroughTheServer : public test::ServerProcessTest {
 protected:
  // The server with `extraIni`; peers registered with the router.
  void Start(const std::string& extraIni) {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "fupsup");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    Semear();
    const std::string pid = std::to_string(getpid());
    // One handler at a time: the answers come in the order asked.
    Prepare("vyn_fupsup_srv_" + pid, "FUPSUP" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n" + extraIni);
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    for (auto [peer, nome, grupo] : {std::tuple{&supervisor_, kSupervisor, "SUPERVISOR"},
                                     std::tuple{&suporte_, kSuporte, "SUPORTE"}, std::tuple{&intruso_, kIntruso, "SUPORTE"}}) {
      *peer = std::make_unique<Peer>(loop_, broker_.Port(), nome, grupo);
      ASSERT_TRUE(test::ConnectAndRegister((*peer)->Client(), broker_.Port()));
      ASSERT_TRUE(router_.WaitForClient(nome));
    }
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    supervisor_.reset();
    suporte_.reset();
    intruso_.reset();
    Finish();
  }

  void Sql(const std::string& sql, const data::Params& p = {}) { plant_.Execute(sql, p); }

  void Semear() {
    // Follow-up: a client's key through a quotation, an order's key, a
    // sub-order and its process.
    Sql("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME, CHAVE_FOLLOWUP) values (1, 20, 'Usinagem Sul', 'CH-E2E')");
    Sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, DT_PREVISTA, APROVADO, CHAVE_FOLLOWUP) values "
        "(1, 600, 'OS-600', 'Eixo', :D, 1, null), (1, 601, 'OS-601', 'Flange', :D, 1, 'OS-E2E')",
        {{"D", Value::FromDateTime(EncodeDate(2030, 5, 6))}});
    Sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL) values (1, 600, 40), (1, 601, 100)");
    Sql("insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao) values "
        "(1, 600, 1, '{G600}')");
    Sql("insert into TSOL_MAX_OS (cod_empresa, codigo, cod_os, guid_pai, modulo_origem, guid_lm) values "
        "(1, 600, 7600, '{G600}', 'P88', '{G600}LM')");
    Sql("insert into tsol_max (guid_linha, cod_empresa) values ('{G600}', 1)");
    Sql("insert into TORCAMENTO (cod_empresa, codigo, cod_cliente) values (1, 7600, 20)");
    Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, SUBTITULO) values (1, 600, 1, 'Eixo usinado')");
    Sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL) values (1, 600, 1, 55)");
    Sql("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, TIPOSERVICO, FINALIZADO) values "
        "(1, '6001', 600, 1, 10, 'Torno', 1)");
    Sql("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_PRIMEIRO_APONT) values "
        "(1, 600, 1, '6001', :D)",
        {{"D", Value::FromDateTime(EncodeDate(2024, 3, 1))}});
    // The load of service type 7 this week and the next two.
    for (int k = 0; k < 3; ++k) {
      const ChaveSemana s = ChaveSemanaDe(Now() + 7 * k);
      Sql("insert into TKPI_TP_SERVICO (COD_EMPRESA, COD_TP_SERVICO, TIPO_INDICADOR, ANO, SEMANA, SEMANA_ANO, "
          "HRS_PREV_TOTAL) values (1, 7, 2, :A, :S, :T, :H)",
          {{"A", s.Ano}, {"S", s.Semana}, {"T", TextoSemana(s)}, {"H", 10.0 + k}});
    }
    // A setup of machine 12 that ended an hour ago by the database's clock.
    Sql("insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) values (1, 9)");
    const TDateTime agora = plant_.QueryValue("select localtimestamp").AsDateTime();
    const TDateTime inicio = agora - 2 * kHora, fim = agora - kHora;
    Sql("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_TP_MAQUINA, TP_MAQUINA, COD_BARR, "
        "COD_OS_COMPLETO, SUBTITULO, MOTIVO_PARADA, DATA, INICIO, DATA_FIM, FIM) values "
        "(1, 1, 12, 9, 'Setup', '6001', '600/1', 'Eixo usinado', 1, :D, :I, :DF, :F)",
        {{"D", Value::FromDateTime(static_cast<int>(inicio))},
         {"I", Value::FromDateTime(inicio - static_cast<int>(inicio))},
         {"DF", Value::FromDateTime(static_cast<int>(fim))},
         {"F", Value::FromDateTime(fim - static_cast<int>(fim))}});
    // Remote support's table of pictures.
    Sql("create table TFOTO (CODIGO integer primary key, FOTO bytea)");
    Sql("insert into TFOTO values (1, :F)", {{"F", Value::FromBytes(test::Imagem("PNG", 600, 800))}});
  }

  ProtMsg Send(Peer& peer, const std::string& tipo, const std::string& acao, const std::string& p1 = "",
               const std::string& p2 = "", const std::string& p3 = "", const std::string& mensagem = "",
               const std::string& origem = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = origem.empty() ? peer.Client().NomeInstancia() : origem;
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = mensagem;
    peer.Client().SendMessage(m);
    return m;
  }
  // The answer with this Acao, checked as every answer is addressed.
  std::optional<ProtMsg> Answer(Peer& peer, const std::string& tipo, const std::string& acao) {
    std::optional<ProtMsg> r = peer.TakeThrough([&](const ProtMsg& m) { return m.Acao == acao; });
    if (r) {
      EXPECT_EQ(r->Tipo, tipo);
      EXPECT_EQ(r->IDOrigem, alias_ + "_serverjuv");
      EXPECT_EQ(r->IDDestino, peer.Client().SessionID());
    }
    return r;
  }
  // True when `peer` got no answer to what it sent before: a version asked
  // after it comes back first (one handler at a time).
  bool NothingBefore(Peer& peer) {
    Send(peer, "suporte", "versao");
    const std::optional<ProtMsg> r = Answer(peer, "suporte", "versao.result");
    const std::vector<ProtMsg> antes = peer.Taken();
    return r && r->Mensagem == "1.0.0.0" && antes.empty();
  }

  data::Connection plant_;
  std::unique_ptr<Peer> supervisor_, suporte_, intruso_;
};

TEST_F(FollowUpSupportThroughTheServer, EveryViewAndTheSupportVersionAreAnswered) {
  Start("");
  if (HasFatalFailure()) return;
  struct Caso {
    const char* tipo;
    const char* acao;
    std::string p1, p2, p3;
    bool json;  // the follow-up's plain JSON
    size_t linhas;
    const char* coluna;  // checked on the first row
    std::string valor;
  };
  const Caso casos[] = {
      {"followup", "listaservico", "CH-E2E", "", "", true, 1, "N_OS", "OS-600"},
      {"followup", "listaservico", "OS-E2E", "", "", true, 1, "CODIGO", "601"},
      {"followup", "listaos", "", "600", "", true, 1, "SUBTITULO", "Eixo usinado"},
      {"followup", "listapp", "", "600", "1", true, 1, "COD_STATUS", "1"},
      {"supervisor.carga", "info", "7", "", "", false, 3, "HRS_PREV_TOTAL", "10"},
      {"supervisor.apontamentos", "12horas", "12", "", "", false, 1, "LINHA_04", "Setup"},
      {"supervisor.apontamentos", "apont.estatisticas", "12", "24horas", "", false, 1, "QTDE_MINUTOS", "60"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.tipo) + " " + c.acao + " " + c.p1);
    Send(*supervisor_, c.tipo, c.acao, c.p1, c.p2, c.p3);
    const std::optional<ProtMsg> r = Answer(*supervisor_, c.tipo, std::string(c.acao) + ".result");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Parametro1 + "|" + r->Parametro2 + "|" + r->Parametro3, c.p1 + "|" + c.p2 + "|" + c.p3);
    const MemTable t = c.json ? Json(r->Mensagem) : Tabela(r->Mensagem);
    ASSERT_EQ(t.RowCount(), c.linhas);
    EXPECT_EQ(t.Get(0, c.coluna).AsString(), c.valor);
  }
  // A key that opens nothing: an empty text.
  Send(*supervisor_, "followup", "listaservico", "NADA");
  const std::optional<ProtMsg> vazia = Answer(*supervisor_, "followup", "listaservico.result");
  ASSERT_TRUE(vazia.has_value());
  EXPECT_EQ(vazia->Mensagem, "");

  const ProtMsg pedido = Send(*suporte_, "suporte", "versao", "a", "b", "c");
  const std::optional<ProtMsg> versao = Answer(*suporte_, "suporte", "versao.result");
  ASSERT_TRUE(versao.has_value());
  EXPECT_EQ(versao->Mensagem, "1.0.0.0");
  EXPECT_EQ(versao->Parametro1 + versao->Parametro2 + versao->Parametro3, "abc");
  EXPECT_NE(versao->ID, pedido.ID);
  Send(*suporte_, "suporte", "JUV_TIPO");
  const std::optional<ProtMsg> tipo = Answer(*suporte_, "suporte", "JUV_TIPO.result");
  ASSERT_TRUE(tipo.has_value());
  EXPECT_EQ(tipo->Mensagem, "JUV5");
}

TEST_F(FollowUpSupportThroughTheServer, ByDefaultNobodyRunsSql) {
  Start("");
  if (HasFatalFailure()) return;
  Send(*suporte_, "sup.remoto", "query", "qtSelect", "", "", "select CODIGO from TFOTO");
  Send(*suporte_, "sup.remoto", "imagem", "FOTO", "", "", "select * from TFOTO");
  EXPECT_TRUE(NothingBefore(*suporte_));
  EXPECT_TRUE(Eventually([&] { return Output().find("sup.remoto recusado: ") != std::string::npos; })) << Output();
}

// Without RouterIDs any peer can register a listed name with a forged
// router message.
TEST_F(FollowUpSupportThroughTheServer, WithoutRouterIdsEvenAListedClientIsRefused) {
  routerIds_ = "";
  Start(std::string("\n[SuporteRemoto]\nRemetentes=") + kSuporte + "\n");
  if (HasFatalFailure()) return;
  EXPECT_NE(Output().find("sup.remoto desativado: RouterIDs não configurado"), std::string::npos) << Output();
  Send(*suporte_, "sup.remoto", "query", "qtSelect", "", "", "select CODIGO from TFOTO");
  EXPECT_TRUE(NothingBefore(*suporte_));
  EXPECT_TRUE(Eventually([&] {
    return Output().find(std::string("sup.remoto recusado: ") + kSuporte + ": RouterIDs não configurado") !=
           std::string::npos;
  })) << Output();
}

TEST_F(FollowUpSupportThroughTheServer, AListedSupportClientRunsQueriesAndShrinksPicturesOthersAreRefused) {
  Start(std::string("\n[SuporteRemoto]\nRemetentes=") + kSuporte + "\n");
  if (HasFatalFailure()) return;
  const ProtMsg consulta = Send(*suporte_, "sup.remoto", "query", "qtSelect ", "x", "y", "select CODIGO from TFOTO");
  std::optional<ProtMsg> r = Answer(*suporte_, "sup.remoto", "query.result");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ID, consulta.ID);
  EXPECT_EQ(r->Parametro1 + "|" + r->Parametro2 + "|" + r->Parametro3, "qtSelect |x|y");
  EXPECT_EQ(Tabela(r->Mensagem).Get(0, "CODIGO").AsString(), "1");

  Send(*suporte_, "sup.remoto", "sqlquery", "qtSelect", "", "", "select count(*) as N from TFOTO");
  r = Answer(*suporte_, "sup.remoto", "sqlquery.result");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Tabela(r->Mensagem).Get(0, "N").AsString(), "1");

  Send(*suporte_, "sup.remoto", "imagem", "FOTO", "", "abc", "select * from TFOTO");
  r = Answer(*suporte_, "sup.remoto", "imagem.result");
  ASSERT_TRUE(r.has_value());
  const test::Bmp b = test::LerBmp(Tabela(r->Mensagem).Get(0, "FOTO").AsString());
  EXPECT_TRUE(b.valido);
  EXPECT_EQ(b.largura, 225);
  EXPECT_EQ(b.altura, 300);

  // A command without Comandos=1 runs nothing, nor does one behind a read.
  Send(*suporte_, "sup.remoto", "query", "", "", "", "delete from TFOTO");
  Send(*suporte_, "sup.remoto", "query", "qtSelect", "", "", "select CODIGO from TFOTO; commit; delete from TFOTO");
  EXPECT_TRUE(NothingBefore(*suporte_));
  EXPECT_EQ(plant_.QueryValue("select count(*) from TFOTO").AsInteger(), 1);
  EXPECT_TRUE(Eventually([&] {
    return Output().find(std::string("sup.remoto recusado: ") + kSuporte + ": mais de um comando") != std::string::npos;
  })) << Output();
  // The plant's own login serves it, which the start tells.
  EXPECT_NE(Output().find("sup.remoto usa o login da planta"), std::string::npos) << Output();

  // Another client, by its own name and by the listed one.
  Send(*intruso_, "sup.remoto", "query", "qtSelect", "", "", "select CODIGO from TFOTO");
  Send(*intruso_, "sup.remoto", "query", "qtSelect", "", "", "select CODIGO from TFOTO", kSuporte);
  EXPECT_TRUE(NothingBefore(*intruso_));
  EXPECT_TRUE(suporte_->Taken().empty());
  EXPECT_TRUE(Eventually([&] {
    return Output().find(std::string("sup.remoto recusado: ") + kIntruso) != std::string::npos &&
           Output().find(std::string("sup.remoto recusado: ") + kSuporte) != std::string::npos;
  })) << Output();
}

}  // namespace
}  // namespace vyn
