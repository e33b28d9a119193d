// The attachment handler of ordinary plants against a plant database and a
// private pure-ftpd, with what it sends seen on a real broker.
#include "attachments/thread_mensagem_anexo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "attachments/anexo_plant.h"
#include "messaging/dataset_transport.h"

namespace vyn::attachments {
namespace {

namespace fs = std::filesystem;

// The handler with the drawing progress kept in order.
class AnexoComProgresso : public ThreadMensagemAnexo {
 public:
  using ThreadMensagemAnexo::ThreadMensagemAnexo;
  // Filled in call order; read it after Execute has returned.
  std::vector<std::string> progresso;

 protected:
  void Progresso(const std::string& texto) override { progresso.push_back(texto); }
};

// Keeps each file twice with different bytes, "db-..." in the database and "ftp-..." on the FTP
// server, so the content of a reply shows which store it came from.
class AnexoHandler : public test::AnexoPlant {
 protected:
  AnexoHandler() : AnexoPlant("anexo") {}
  void SetUp() override {
    Preparar();
    // Attachment 9 has a path in its name and no bytes: it serves the case of a stored name that
    // must not be used as a file name.
    for (const char* sql : {
             "insert into TOS_AUX_ANEXOS (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, NOME_ARQUIVO, DESCRICAO, ANEXO,"
             " VISIVEL_CONNECT) values (1, 500, 1, 7, 'nota.pdf', 'Nota', 'db-nota'::bytea, 1),"
             " (1, 500, 1, 9, '../fora.pdf', 'Fora', null, 1)",
             "insert into TPRO_PRO_ANEXOS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, CODIGO, NOME_ARQUIVO, ANEXO)"
             " values (1, 500, 1, 11, 3, 'instrução.pdf', 'db-instr'::bytea)",
             "insert into TOS_AUX_DESENHOS (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, NOME_ARQUIVO, ANEXO)"
             " values (1, 500, 1, 4, 'peca.dwg', 'db-desenho'::bytea)",
         })
      conn_.Execute(sql);
    // A stored name joins the row's keys and the file name: company 1, order 500, sub-order 1 and
    // code 7 give 1_500_1_7-nota.pdf.zip. An instruction has one key more, the process's AUT_ 11
    // before its own code 3.
    ftp_.WriteFile("TOS_AUX_ANEXOS/1_500_1_7-nota.pdf.zip", test::Zipado("nota.pdf", "ftp-nota"));
    ftp_.WriteFile("TPRO_PRO_ANEXOS/1_500_1_11_3-instrução.pdf.zip", test::Zipado("instrução.pdf", "ftp-instr"));
    ftp_.WriteFile("TOS_AUX_DESENHOS/1_500_1_4-peca.dwg.zip", test::Zipado("peca.dwg", "ftp-desenho"));
  }
  void TearDown() override { Desfazer(); }

  // Calls Execute on the test's own thread instead of a pool and returns the steps it reported;
  // any reply stays with the spy for Respostas.
  std::vector<std::string> Rodar(const ProtMsg& m) {
    AnexoComProgresso h(Contexto(m));
    h.Execute();
    return h.progresso;
  }
  // Empty when nothing came back. A second reply fails the test, though the first is still
  // returned.
  std::optional<ProtMsg> Resposta(const ProtMsg& m) {
    Rodar(m);
    const std::vector<ProtMsg> r = Respostas();
    // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
    EXPECT_LE(r.size(), 1u);
    if (r.empty()) return std::nullopt;
    return r[0];
  }
};

// One table: the route, the request and the row or file there or not, to
// every field of the reply.
TEST_F(AnexoHandler, EachActionAnswersFromItsRoute) {
  // kNada and kVazio both stand for an empty Mensagem; kFalse is the text "False" and kTabela a
  // serialized table.
  enum Corpo { kNada, kVazio, kFalse, kTabela };
  // Up to mensagem a case describes the request; what follows responde is the expected reply,
  // whose defaults serve the cases without one. One request sends " 1" as company, so a leading
  // blank must be accepted.
  struct Caso {
    const char* nome;
    bool ftp;
    const char *acao, *p1, *p2, *p3, *mensagem;
    bool responde;
    const char *acaoR = "", *r1 = "", *r2 = "", *r3 = "";
    Corpo corpo = kNada;
    size_t linhas = 0;
    const char* coluna = "ANEXO";
    const char* bytes = "";
  } casos[] = {
      {"attachment from the database", false, "TOS_AUX_ANEXOS", "1", "500", "1", "7", true, "TOS_AUX_ANEXOS.result",
       "TOS_AUX_ANEXOS", "1_500_1_7", "", kTabela, 1, "ANEXO", "db-nota"},
      {"no attachment row in the database", false, "TOS_AUX_ANEXOS", "1", "500", "1", "8", true,
       "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", "1_500_1_8", "", kTabela, 0},
      {"attachment from the FTP store", true, "TOS_AUX_ANEXOS", " 1", "500", "1", "7", true, "TOS_AUX_ANEXOS.result",
       "TOS_AUX_ANEXOS", "1_500_1_7", "", kTabela, 1, "ANEXO", "ftp-nota"},
      {"no attachment row for the FTP store", true, "TOS_AUX_ANEXOS", "1", "500", "1", "8", true,
       "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", "1_500_1_8", "", kVazio},
      {"a stored name that is no bare name", true, "TOS_AUX_ANEXOS", "1", "500", "1", "9", true,
       "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", "1_500_1_9", "", kTabela, 0},
      {"request values that are no numbers", false, "TOS_AUX_ANEXOS", "1", "500", "1", "7 or 1=1", false},
      {"instruction from the database", false, "instrucao", "1001", "3", "", "", true, "instrucao.result", "1001",
       "3", "", kTabela, 1, "ANEXO", "db-instr"},
      {"instruction from the FTP store", true, "instrucao", "1001", "3", "", "", true, "instrucao.result", "1001", "3",
       "", kTabela, 1, "ANEXO", "ftp-instr"},
      {"instruction of an unknown process", true, "instrucao", "9999", "3", "", "", true, "instrucao.result", "9999",
       "3", "False", kNada},
      {"drawing from the database", false, "desenho", "1", "500", "1", "4", true, "desenho.result", "500", "1", "4",
       kTabela, 1, "ANEXO", "db-desenho"},
      {"drawing from the FTP store", true, "desenho", "1", "500", "1", "4", true, "desenho.result", "500", "1", "4",
       kTabela, 1, "ANEXO", "ftp-desenho"},
      {"drawing without its code", true, "desenho", "1", "500", "1", "x", true, "desenho.result", "1", "500", "1",
       kFalse},
      {"drawing without a row", true, "desenho", "1", "500", "1", "5", true, "desenho.result", "500", "1", "5",
       kFalse},
      {"drawing of a company that is no number", false, "desenho", "a", "500", "1", "4", true, "desenho.result",
       "500", "1", "4", kFalse},
      {"sketch of the sub-order", false, "croqui", "1", "500", "1", "", true, "croqui.result", "1", "500", "1",
       kTabela, 1, "CROQUI", "croqui-1"},
      {"sketch of the sub-order it was copied from", false, "croqui", "1", "500", "2", "", true, "croqui.result", "1",
       "500", "2", kTabela, 1, "CROQUI", "croqui-1"},
      {"empty sketch without origin", false, "croqui", "1", "500", "3", "", true, "croqui.result", "1", "500", "3",
       kTabela, 0, "CROQUI"},
      {"sketch of an order that is no number", false, "croqui", "1", "x", "1", "", true, "croqui.result", "1", "x",
       "1", kFalse},
      {"an unknown action", true, "outra", "1", "500", "1", "7", false},
  };
  // The echoed parameters differ by action. An attachment joins its keys, 1_500_1_7; a drawing
  // gives order, sub-order and code, 500, 1, 4, but repeats the request's own 1, 500, 1 when the
  // code "x" is no number. A missing attachment row also depends on the store: the database route
  // sends a table without rows, the FTP route an empty text.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Written anew for each case, because neighbouring cases use different stores.
    UsarFtp(c.ftp);
    const std::optional<ProtMsg> r = Resposta(Anexo(c.acao, c.p1, c.p2, c.p3, c.mensagem));
    // A failed ASSERT ends the whole test, so later cases do not run; the trace above names the
    // one that stopped it.
    ASSERT_EQ(r.has_value(), c.responde);
    if (!r) continue;
    EXPECT_EQ(r->Tipo, "anexo");
    EXPECT_EQ(r->Acao, c.acaoR);
    EXPECT_EQ(r->Parametro1, c.r1);
    EXPECT_EQ(r->Parametro2, c.r2);
    EXPECT_EQ(r->Parametro3, c.r3);
    if (c.corpo == kNada || c.corpo == kVazio) {
      EXPECT_EQ(r->Mensagem, "");
    } else if (c.corpo == kFalse) {
      EXPECT_EQ(r->Mensagem, "False");
    }
    // A table must have the expected column even with no rows; its bytes are compared only when
    // there is a row.
    if (c.corpo != kTabela) continue;
    const MemTable t = test::Tabela(r->Mensagem);
    ASSERT_EQ(t.RowCount(), c.linhas);
    ASSERT_TRUE(t.FindColumn(c.coluna).has_value());
    if (c.linhas > 0) {
      EXPECT_EQ(t.Get(0, c.coluna).AsString(), c.bytes);
    }
  }
  // Counted once after all the cases, so a folder left by one of them shows up here, whether or
  // not it got a reply.
  EXPECT_EQ(PastasDePedido(), 0);
  // Expected from the case whose stored name is ../fora.pdf.
  EXPECT_TRUE(log_->Has("não enviado: nome de arquivo inválido")) << log_->All();
}

TEST_F(AnexoHandler, ARowWhoseFileIsMissingOnTheStoreGetsNoReply) {
  UsarFtp(true);
  // The row now names sumiu.pdf while the store still holds the archive for nota.pdf, so the row
  // is found and the download fails. Unlike a missing row, which gets an empty reply, this gets
  // none.
  conn_.Execute("update TOS_AUX_ANEXOS set NOME_ARQUIVO = 'sumiu.pdf' where CODIGO = 7");
  EXPECT_FALSE(Resposta(Anexo("TOS_AUX_ANEXOS", "1", "500", "1", "7")).has_value());
  EXPECT_NE(Arquivo("TThreadMensagemAnexo" + alias_ + "_20240301.txt").find("Erro ao baixar arquivo do FTP: "),
            std::string::npos);
  EXPECT_EQ(PastasDePedido(), 0);
}

// The row's own company says FTP, company 1 does not: the store has no
// settings and the request ends without reply.
TEST_F(AnexoHandler, AnInstructionOnFtpWhileCompanyOneIsNotFailsToConnect) {
  UsarFtp(false);
  // Replaces the settings of company 2 only, so those of company 1 from the call above stay.
  UsarFtp(true, 2);
  // The process and its instruction move together, so 1001 and code 3 still share one company.
  conn_.Execute("update TPRO_PRO set COD_EMPRESA = 2");
  conn_.Execute("update TPRO_PRO_ANEXOS set COD_EMPRESA = 2");
  EXPECT_FALSE(Resposta(Anexo("instrucao", "1001", "3", "", "")).has_value());
  EXPECT_NE(Arquivo("TThreadMensagemAnexo" + alias_ + "_20240301.txt").find("Erro ao tentar conectar ao FTP: "),
            std::string::npos);
}

TEST_F(AnexoHandler, ADrawingFromTheStoreHandsOnEveryStepInOrder) {
  UsarFtp(true);
  // Rodar and not Resposta, because the steps are compared here; the reply waits in the spy until
  // the count at the end.
  const std::vector<std::string> passos = Rodar(Anexo("desenho", "1", "500", "1", "4"));
  // The whole list is compared, so a missing, extra, reordered or reworded step fails the test.
  EXPECT_EQ(passos, (std::vector<std::string>{
                        "DESENHO  - INICIO",
                        "DESENHO  - Leu parametros || COD_EMPRESA: 1 COD_OS: 500 COD_OS_AUX: 1 CODIGO: 4",
                        "DESENHO  - Carregou dados...",
                        "DESENHO  - processando dados...",
                        "DESENHO  - Iniciando leitura do FTP...",
                        "DESENHO  - Mapeado informações do arquivo...",
                        "DESENHO  - Excluiu arquivo existente...",
                        "DESENHO  - Conecatando FTP...",
                        "DESENHO  - Baixando arquivo do FTP...",
                        "DESENHO  - Arquivo baixado do FTP...",
                        "DESENHO  - Encontrou arquivo...",
                        "DESENHO  - Carregou arquivo no query que será serializado...",
                        "DESENHO  - Excluiu arquivo fisico...",
                        "DESENHO  - Iniciando serialização",
                        "DESENHO  - Query serializada",
                        "DESENHO  - Enviada a resposta",
                        "DESENHO  - Finalmente limpando a query",
                    }));
  EXPECT_EQ(Respostas().size(), 1u);
}

TEST_F(AnexoHandler, AFailedDrawingHandsOnItsStepsAndSendsNothing) {
  UsarFtp(true);
  // The settings still name the stopped server's port, so the row is read as usual and the failure
  // comes at the connection step.
  ftp_.Stop();
  const std::vector<std::string> passos = Rodar(Anexo("desenho", "1", "500", "1", "4"));
  ASSERT_GE(passos.size(), 4u);
  // Index 7 is the same step as in the successful run. The failed connection adds its EXCEPT line
  // at 8, and the download is still tried at 9.
  EXPECT_EQ(passos[7], "DESENHO  - Conecatando FTP...");
  // Only the start is compared, since the rest is the error's own text.
  EXPECT_EQ(passos[8].rfind("DESENHO  - EXCEPT Conecatando FTP: Erro ao tentar conectar ao FTP: ", 0), 0u) << passos[8];
  EXPECT_EQ(passos[9], "DESENHO  - Baixando arquivo do FTP...");
  // The closing step is reported after a failure too.
  EXPECT_EQ(passos.back(), "DESENHO  - Finalmente limpando a query");
  EXPECT_TRUE(Respostas().empty());
  EXPECT_NE(Arquivo("TThreadMensagemAnexo" + alias_ + "_20240301.txt").find("Erro ao baixar arquivo do FTP: "),
            std::string::npos);

  // An empty sub-order is reported as -1, and the request stops before it loads any data.
  const std::vector<std::string> falta = Rodar(Anexo("desenho", "1", "500", "", "4"));
  EXPECT_EQ(falta, (std::vector<std::string>{"DESENHO  - INICIO",
                                             "DESENHO  - Leu parametros || COD_EMPRESA: 1 COD_OS: 500 COD_OS_AUX: -1 "
                                             "CODIGO: 4",
                                             "DESENHO  - Faltando dados sobre o desenho"}));
}

// Hostile archives in the store: the reply carries no file, nothing lands
// outside the request's folder, and the folder goes.
TEST_F(AnexoHandler, HostileArchivesDeliverNothing) {
  UsarFtp(true);
  // Each archive takes the place of attachment 7, whose row asks for nota.pdf. The first two aim
  // at tmp_/nota.pdf, one level above the request's folder; the others hold a symbolic link, 3 MiB
  // of content, and no entry of the expected name.
  struct Caso {
    const char* como;
    std::vector<test::ZipEntry> entradas;
  } casos[] = {
      {"traversal", {{"../nota.pdf", "x"}}},
      {"absolute", {{(tmp_ / "nota.pdf").string(), "x"}}},
      {"link", {{"nota.pdf", "/etc/passwd", S_IFLNK | 0777}}},
      {"bomb", {{"nota.pdf", std::string(3 << 20, '\0')}}},
      {"wrong entry", {{"outro.pdf", "x"}}},
  };
  ConfiguracaoAnexos limite;
  // 1 << 20 is 1048576 bytes, a third of what the "bomb" entry unpacks to.
  limite.maxArquivoBytes = 1 << 20;
  // Holds for the whole process until Desfazer restores the default configuration.
  Configurar(limite);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.como);
    const std::string zip = (tmp_ / "hostil.zip").string();
    test::WriteZip(zip, c.entradas);
    std::ifstream in(zip, std::ios::binary);
    ftp_.WriteFile("TOS_AUX_ANEXOS/1_500_1_7-nota.pdf.zip", std::string(std::istreambuf_iterator<char>(in), {}));
    const std::optional<ProtMsg> r = Resposta(Anexo("TOS_AUX_ANEXOS", "1", "500", "1", "7"));
    // The requester must still be answered, with a table without rows, and not left waiting as
    // when the archive is missing from the store.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(test::Tabela(r->Mensagem).RowCount(), 0u);
    // symlink_status looks at the name itself, so even a link with no target would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "nota.pdf")));
    EXPECT_EQ(PastasDePedido(), 0);
  }
}

TEST_F(AnexoHandler, AFileAboveTheCapIsNotDelivered) {
  UsarFtp(true);
  ConfiguracaoAnexos limite;
  // Below the content of all three stored files: "ftp-nota" has 8 bytes, "ftp-instr" 9 and
  // "ftp-desenho" 11.
  limite.maxArquivoBytes = 5;
  Configurar(limite);
  for (const char* acao : {"TOS_AUX_ANEXOS", "desenho"}) {
    SCOPED_TRACE(acao);
    // The first letter picks the code that exists for the action: 4 for the drawing, 7 for the
    // attachment.
    const std::optional<ProtMsg> r = Resposta(Anexo(acao, "1", "500", "1", acao[0] == 'd' ? "4" : "7"));
    ASSERT_TRUE(r.has_value());
    const MemTable t = test::Tabela(r->Mensagem);
    // The column tells the two replies apart: the drawing keeps its database row, the attachment
    // comes back as a table without rows.
    if (t.FindColumn("NOME_ARQUIVO")) {
      EXPECT_EQ(t.Get(0, "ANEXO").AsString(), "db-desenho");  // the row as stored, without the file
    } else {
      EXPECT_EQ(t.RowCount(), 0u);
    }
  }
  // An instruction reports the refusal in a third way, with "False" in Parametro3, as for an
  // unknown process.
  const std::optional<ProtMsg> instrucao = Resposta(Anexo("instrucao", "1001", "3", "", ""));
  ASSERT_TRUE(instrucao.has_value());
  EXPECT_EQ(instrucao->Parametro3, "False");
  EXPECT_TRUE(log_->Has("não enviado")) << log_->All();
  EXPECT_EQ(PastasDePedido(), 0);
}

TEST_F(AnexoHandler, TwoRequestsForOneNameEachGetTheFile) {
  UsarFtp(true);
  // 2 << 20 is 2097152 bytes, enough for the two transfers to overlap, so that a file shared
  // between them could show as wrong content.
  ftp_.WriteFile("TOS_AUX_ANEXOS/1_500_1_7-nota.pdf.zip", test::Zipado("nota.pdf", std::string(2 << 20, 'n')));
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&] {
      // Each thread has a handler and a request of its own; the settings and the stored file are
      // in place before either starts.
      ThreadMensagemAnexo h(Contexto(Anexo("TOS_AUX_ANEXOS", "1", "500", "1", "7")));
      h.Execute();
    });
  // Both requests must have ended before the replies are counted and the folder is inspected.
  for (std::thread& t : ts) t.join();
  const std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 2u);
  for (const ProtMsg& m : r) {
    const MemTable t = test::Tabela(m.Mensagem);
    ASSERT_EQ(t.RowCount(), 1u);
    EXPECT_EQ(t.Get(0, "ANEXO").AsString(), std::string(2 << 20, 'n'));
  }
  EXPECT_EQ(PastasDePedido(), 0);
  // Stricter than the count above: no other file, such as the archive Zipado writes, may remain
  // either.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace vyn::attachments

namespace vyn::attachments {
namespace {

// The sample plant of local runs with its attachment rows: one file of each
// kind comes back from the database.
class SamplePlantAttachments : public test::HandlerPlant {
 protected:
  // Derives from HandlerPlant directly, so it has no FTP server, no log spy and no temporary
  // folder of its own.
  SamplePlantAttachments() : HandlerPlant("anexoamostra") {}
  void SetUp() override {
    CriarPlanta({"sample_plant.sql", "sample_plant_anexos.sql"});
    Definir(alias_);
    PastaDeErros(EncodeDateTime(2024, 3, 1, 10, 0, 0, 0));
    Conectar({"VYNCONNECT_P1"});
  }
  void TearDown() override { Encerrar(); }
};

TEST_F(SamplePlantAttachments, OneFileOfEachKindIsServed) {
  // The keys differ by action: an instruction takes the process and its code in Parametro1 and 2;
  // the others take company, order and sub-order, with the code in Mensagem except for the sketch,
  // which has none. inicio is how the file's content must begin.
  struct Caso {
    const char *acao, *p1, *p2, *p3, *mensagem, *coluna, *inicio;
  } casos[] = {
      {"TOS_AUX_ANEXOS", "1", "500", "1", "1", "ANEXO", "Pedido 8812"},
      {"instrucao", "1001", "1", "", "", "ANEXO", "Tornear"},
      {"desenho", "1", "500", "1", "1", "ANEXO", "DES-1020"},
      {"croqui", "1", "500", "1", "", "CROQUI", "Croqui do eixo"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.acao);
    ProtMsg m = Pedido("VYNCONNECT_P1", "anexo", c.acao);
    m.Parametro1 = c.p1;
    m.Parametro2 = c.p2;
    m.Parametro3 = c.p3;
    m.Mensagem = c.mensagem;
    ThreadMensagemAnexo(Contexto(m)).Execute();
    const std::vector<ProtMsg> r = Para(Enviadas("VYNCONNECT_P1"), "VYNCONNECT_P1");
    // Without this the second case would count two replies.
    spy_.Clear();
    ASSERT_EQ(r.size(), 1u);
    const MemTable t = test::Tabela(r[0].Mensagem);
    ASSERT_EQ(t.RowCount(), 1u);
    // A prefix test: the rest of the sample file may change freely.
    EXPECT_EQ(t.Get(0, c.coluna).AsString().rfind(c.inicio, 0), 0u) << t.Get(0, c.coluna).AsString();
  }
}

}  // namespace
}  // namespace vyn::attachments
