// "anexo" end to end: the server started as the README starts it, a private
// broker, PostgreSQL and the router stand-in; on an ordinary plant the files
// come from the database and from a private pure-ftpd, on a factory plant
// from the factory stand-in over its HTTP server-method form.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "factory_standin.h"
#include "framework/util/zip_builder.h"
#include "messaging/dataset_transport.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/pure_ftpd_server.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using test::Eventually;

// The terminal connects under this name, Subir waits for the router to see it, and Enviar sends it
// as IDOrigem, so all three must use the same text.
constexpr const char* kTerminal = "VYNCONNECT_ANEXO_SRV";
constexpr const char* kGuid = "{5A5A5A5A-1111-2222-3333-444444444444}";
constexpr const char* kLogin = "FABRICASRV01";

using test::Tabela;

// Writes pasta/nome.zip with a single entry called nome and returns the archive's own bytes, ready
// to be put on the FTP server. For "nota.pdf" the scratch file is nota.pdf.zip. It is read in
// binary mode because the bytes must stay exact.
std::string Zipado(const fs::path& pasta, const std::string& nome, const std::string& bytes) {
  fs::create_directories(pasta);
  const std::string zip = (pasta / (nome + ".zip")).string();
  test::WriteZip(zip, {{nome, bytes}});
  std::ifstream in(zip, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A client whose replies are used up as they are read, so one connection can carry many requests
// without an old answer being taken for a new one.
class Terminal : public test::Peer {
 public:
  using Peer::Peer;
  // The next "anexo" reply, with everything before it.
  std::optional<ProtMsg> Resposta() {
    // Stays empty when Eventually gives up, which is how the caller learns that no reply came.
    std::optional<ProtMsg> found;
    Eventually([&] {
      return WithReceived([&](std::vector<ProtMsg>& received) {
        for (size_t i = 0; i < received.size(); ++i)
          if (received[i].Tipo == "anexo") {
            found = received[i];
            // The match is copied out first because the erase destroys it. With the reply at index
            // 2 the first three messages go, so the next call looks only at what came later.
            received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return true;
          }
        return false;
      });
    });
    return found;
  }
};

class AnexoThroughTheServer : public test::ServerProcessTest {
 protected:
  // A plant with one order and its attachment rows; `fabrica`: references in
  // ANEXO and the factory flag on its TDATABASE row.
  void Subir(const std::string& nome, bool fabrica, const std::string& extraIni) {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), nome);
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    // An SQL literal spliced into the three attachment rows: the file's bytes on an ordinary
    // plant, only the reference on a factory plant.
    const std::string anexo = fabrica ? std::string("'") + kGuid + "'::bytea" : "'db-bytes'::bytea";
    // All rows hang on company 1, order 500, item 1; the numbers 7, 3 and 4 pick the attachment,
    // the instruction and the drawing. The TPRO_PRO row ties code 1001 to AUT_ 11, which is how a
    // request for "1001" reaches the instruction stored under 11.
    for (const std::string& sql : {
             std::string("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, CROQUI) values (1, 500, 1, 'croqui'::bytea)"),
             std::string("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, AUT_) values (1, '1001', 500, 1, 11)"),
             "insert into TOS_AUX_ANEXOS values (1, 500, 1, 7, 'nota.pdf', 'Nota', " + anexo + ", 1)",
             "insert into TPRO_PRO_ANEXOS values (1, 500, 1, 11, 3, 'instr.pdf', " + anexo + ")",
             "insert into TOS_AUX_DESENHOS values (1, 500, 1, 4, 'peca.dwg', " + anexo + ")",
         })
      plant_.Execute(sql);
    const std::string pid = std::to_string(getpid());
    // The process id keeps the names of test processes running side by side apart. extraIni lands
    // after the [Servidor] keys, so it has to open a section of its own.
    Prepare("vyn_anexo_srv_" + nome + pid, "ANX" + nome + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n" + extraIni);
    // A fatal assertion inside Prepare returns only from Prepare, so the failure has to be looked
    // for here before going on.
    if (HasFatalFailure()) return;
    if (fabrica) {
      // The factory flag and address go into the server's own database before Launch, so the
      // server finds them from its first read.
      data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), juv_));
      juv.Execute("update TDATABASE set TDATABASE_FACTORY = 1");
      juv.Execute("insert into TINI (SESSAO, CHAVE, VALOR) values ('ANEXO', 'ENDERECO', '127.0.0.1'::bytea), "
                  "('ANEXO', 'PORTA', :P)",
                  {{"P", Value::FromBytes(std::to_string(standin_->Port()))}});
    }
    Launch();
    // The name waited for is the one Enviar addresses. Only once it serves, and the router knows
    // the terminal, can a request and its reply both find their way.
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    terminal_ = std::make_unique<Terminal>(loop_, broker_.Port(), kTerminal, "TERMINAL");
    ASSERT_TRUE(test::ConnectAndRegister(terminal_->Client(), broker_.Port()));
    ASSERT_TRUE(router_.WaitForClient(kTerminal));
  }
  void TearDown() override {
    // Printed only after a failure, and before Finish ends the run.
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    terminal_.reset();
    Finish();
    if (standin_) standin_->Stop();
  }

  void Enviar(const std::string& acao, const std::string& p1, const std::string& p2, const std::string& p3,
              const std::string& mensagem) {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = kTerminal;
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = "anexo";
    m.Acao = acao;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Parametro5 = "usuario.chave";
    m.Mensagem = mensagem;
    terminal_->Client().SendMessage(m);
  }
  // Sends one request and waits for its answer. Without one it records a failure and returns an
  // empty message, so the caller's field checks fail as well instead of reading an empty optional.
  ProtMsg Pedir(const std::string& acao, const std::string& p1, const std::string& p2, const std::string& p3,
                const std::string& mensagem) {
    Enviar(acao, p1, p2, p3, mensagem);
    const std::optional<ProtMsg> r = terminal_->Resposta();
    EXPECT_TRUE(r.has_value()) << acao;
    return r.value_or(ProtMsg{});
  }
  static void Campos(const ProtMsg& r, const char* acao, const char* p1, const char* p2, const char* p3) {
    EXPECT_EQ(r.Acao, acao);
    EXPECT_EQ(r.Parametro1, p1);
    EXPECT_EQ(r.Parametro2, p2);
    EXPECT_EQ(r.Parametro3, p3);
  }

  data::Connection plant_;
  std::unique_ptr<Terminal> terminal_;
  // Null on an ordinary plant, hence the check in TearDown.
  std::unique_ptr<tools::FactoryStandIn> standin_;
};

TEST_F(AnexoThroughTheServer, AnOrdinaryPlantDeliversFromTheDatabaseAndFromFtp) {
  test::PureFtpdServer ftp;
  Subir("ord", false, "");
  if (HasFatalFailure()) return;
  const fs::path pasta = folder_ / "zips";
  // The path on the FTP is the table, then the row's keys joined by "_", then "-", the file name
  // and ".zip": keys 1, 500, 1, 7 with nota.pdf give 1_500_1_7-nota.pdf.zip. The files are there
  // before the first request, yet that one still answers "db-bytes".
  ftp.WriteFile("TOS_AUX_ANEXOS/1_500_1_7-nota.pdf.zip", Zipado(pasta, "nota.pdf", "ftp-nota"));
  ftp.WriteFile("TPRO_PRO_ANEXOS/1_500_1_11_3-instr.pdf.zip", Zipado(pasta, "instr.pdf", "ftp-instr"));

  // The database route: no TCFG_ANEXOS row.
  ProtMsg r = Pedir("TOS_AUX_ANEXOS", "1", "500", "1", "7");
  Campos(r, "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", "1_500_1_7", "");
  EXPECT_EQ(Tabela(r.Mensagem).Get(0, "ANEXO").AsString(), "db-bytes");
  r = Pedir("croqui", "1", "500", "1", "");
  Campos(r, "croqui.result", "1", "500", "1");
  EXPECT_EQ(Tabela(r.Mensagem).Get(0, "CROQUI").AsString(), "croqui");

  // Inserted while the server runs: the same request now answers "ftp-nota", so the route is
  // chosen anew without a restart.
  plant_.Execute("insert into TCFG_ANEXOS (COD_EMPRESA, USAR_FTP, HOST, HOST_USER, PASS, PORTA, PASSIVO) values "
                 "(1, 1, '127.0.0.1', :U, :P, :PORTA, 1)",
                 {{"U", ftp.User()}, {"P", ftp.Password()}, {"PORTA", ftp.Port()}});
  r = Pedir("TOS_AUX_ANEXOS", "1", "500", "1", "7");
  Campos(r, "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", "1_500_1_7", "");
  EXPECT_EQ(Tabela(r.Mensagem).Get(0, "ANEXO").AsString(), "ftp-nota");
  r = Pedir("instrucao", "1001", "3", "", "");
  Campos(r, "instrucao.result", "1001", "3", "");
  EXPECT_EQ(Tabela(r.Mensagem).Get(0, "ANEXO").AsString(), "ftp-instr");
  // Before the drawings' folder exists on the FTP the row's file cannot be
  // had (no reply): the store's information box, answered by the server's
  // notifier with a log line and never waited on.
  // Once per attempt, five of them; after the fifth the folder no longer matters.
  Enviar("desenho", "1", "500", "1", "4");
  // All five attempts must be over before the folder is created below. An attempt still to come
  // would find the file and send a reply, which the next Pedir would take for its own.
  EXPECT_TRUE(Eventually([&] {
    const std::string out = Output();
    const std::string linha = "Informação: A pastaTOS_AUX_DESENHOS não existe no FTP [Ok]";
    size_t n = 0;
    for (size_t p = out.find(linha); p != std::string::npos; p = out.find(linha, p + 1)) ++n;
    return n == 5;
  })) << Output();
  ftp.WriteFile("TOS_AUX_DESENHOS/1_500_1_4-peca.dwg.zip", Zipado(pasta, "peca.dwg", "ftp-desenho"));
  r = Pedir("desenho", "1", "500", "1", "4");
  Campos(r, "desenho.result", "500", "1", "4");
  EXPECT_EQ(Tabela(r.Mensagem).Get(0, "ANEXO").AsString(), "ftp-desenho");
  // No drawing row has number 5. That is answered with the text "False", unlike a row whose file
  // cannot be fetched.
  r = Pedir("desenho", "1", "500", "1", "5");
  Campos(r, "desenho.result", "500", "1", "5");
  EXPECT_EQ(r.Mensagem, "False");
  EXPECT_NE(Output().find("Baixando Arquivo do FTP...Aguarde!"), std::string::npos);  // the status text, logged
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

TEST_F(AnexoThroughTheServer, AFactoryPlantDeliversFromTheFactoryServer) {
  const fs::path arquivos = fs::temp_directory_path() / ("vyn_anexo_srv_fabrica_" + std::to_string(getpid()));
  fs::create_directories(arquivos);
  std::ofstream(arquivos / kGuid, std::ios::binary) << "da fabrica";
  // Started before Subir, which needs its port.
  standin_ = std::make_unique<tools::FactoryStandIn>(arquivos.string(), kLogin);
  ASSERT_TRUE(standin_->Start());
  Subir("fab", true, std::string("\n[Anexos]\nFactoryLogin=") + kLogin + "\n");
  if (HasFatalFailure()) return;

  // Each kind of request, answered from the factory's file; the croqui is the plant's own.
  struct Caso {
    const char* acao;
    const char* pedido[4];  // Parametro1-3 and the message
    const char* campos[4];  // the answer's action and Parametro1-3
    const char* coluna;
    const char* valor;
    const char* descricao = nullptr;  // the only row's DESCRICAO, where checked
  };
  // A ".WebConnect" request is answered without that suffix: "anexo.WebConnect" comes back as
  // "anexo.result". The fourth request value travels as the message, not as a parameter.
  const Caso casos[] = {
      {"TOS_AUX_ANEXOS", {"1", "500", "1", "7"}, {"TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", "1_500_1_7", ""},
       "ANEXO", "da fabrica"},
      {"anexo.WebConnect", {"1", "500", "1", "0"}, {"anexo.result", "TOS_AUX_ANEXOS", "1_500_1_0", "0"}, "ANEXO",
       "da fabrica", "Nota"},
      {"instrucao.WebConnect", {"1", "500", "1", "11"}, {"instrucao.result", "500", "1", "11"}, "NOME_ARQUIVO",
       "instr.pdf"},
      {"desenho.WebConnect", {"1", "500", "1", "0"}, {"desenho.result", "500", "1", "0"}, "ANEXO", "da fabrica"},
      {"instrucao", {"11", "3", "", ""}, {"instrucao.result", "11", "3", ""}, "ANEXO", "da fabrica"},
      {"desenho", {"1", "500", "1", "4"}, {"desenho.result", "500", "1", "4"}, "ANEXO", "da fabrica"},
      {"croqui", {"1", "500", "1", ""}, {"croqui.result", "1", "500", "1"}, "CROQUI", "croqui"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.acao);
    const ProtMsg r = Pedir(c.acao, c.pedido[0], c.pedido[1], c.pedido[2], c.pedido[3]);
    Campos(r, c.campos[0], c.campos[1], c.campos[2], c.campos[3]);
    const MemTable t = Tabela(r.Mensagem);
    ASSERT_GE(t.RowCount(), 1u);
    EXPECT_EQ(t.Get(0, c.coluna).AsString(), c.valor);
    if (c.descricao) {
      EXPECT_EQ(t.RowCount(), 1u);
      EXPECT_EQ(t.Get(0, "DESCRICAO").AsString(), c.descricao);
    }
  }
  // Seven requests less the croqui make six deliveries, so instrucao.WebConnect fetched the file
  // too, although only its name is compared above.
  EXPECT_EQ(standin_->Entregues(), 6);

  // A refusal by the factory server reaches the terminal as "False", and the server keeps running.
  standin_->SetFalha(tools::FactoryStandIn::Falha::kRecusa);
  const ProtMsg r = Pedir("desenho", "1", "500", "1", "4");
  Campos(r, "desenho.result", "500", "1", "4");
  EXPECT_EQ(r.Mensagem, "False");
  EXPECT_EQ(Output().find(kLogin), std::string::npos);  // the protected login never reaches the log
  ASSERT_TRUE(ServerRunning()) << "the server ended";
  fs::remove_all(arquivos);
}

}  // namespace
}  // namespace vyn
