// The attachment handler of factory plants: its files fetched through a fake
// source for every path of the handler, and through the HTTP form against
// the factory stand-in for every fault the stand-in can show.
#include "attachments/thread_mensagem_factory_anexo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "attachments/anexo_plant.h"
#include "attachments/factory_http_source.h"
#include "core/factory_funcoes.h"
#include "core/regional.h"
#include "factory_standin.h"
#include "messaging/dataset_transport.h"

namespace vyn::attachments {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGuidNota = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kGuidFoto = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
constexpr const char* kGuidInstr = "{22222222-2222-3333-4444-555555555555}";
constexpr const char* kGuidDesenho = "{33333333-2222-3333-4444-555555555555}";
// The fake source has no entry for this GUID and answers nullopt, so rows that carry it stand for
// files that did not arrive.
constexpr const char* kGuidFalta = "{44444444-2222-3333-4444-555555555555}";
constexpr const char* kLogin = "FABRICAVYN01";
constexpr const char* kUsuario = "joao.silva@planta";

// Sunday 23:59 of ISO week 10 of 2024, and the Monday after it.
const TDateTime kDomingo = EncodeDateTime(2024, 3, 10, 23, 59, 0, 0);
// Two minutes after kDomingo but already in ISO week 11, so a changed password comes from crossing
// into the new week and not from a long gap.
const TDateTime kSegunda = EncodeDateTime(2024, 3, 11, 0, 1, 0, 0);

// Builds the three-part array a source returns: the bytes as decimal numbers joined by ", ", their
// count, and the name. "foto" gives "102, 111, 116, 111" and 4; an empty file gives an empty list
// and 0.
VYNJSon::Json ArrayDoArquivo(const std::string& bytes, const std::string& nome) {
  std::string lista;
  // Read as unsigned char so that bytes from 128 up are written as 128 to 255; where char is
  // signed they would come out negative.
  for (const unsigned char b : bytes) lista += (lista.empty() ? "" : ", ") + std::to_string(b);
  return VYNJSon::Json::array({lista, bytes.size(), nome});
}

// Answers from a table of references; records every call.
class FonteFalsa : public FactoryFileSource {
 public:
  // Holds copies of the arguments, so a test can compare them after the handler that made the call
  // is gone.
  struct Chamada {
    std::map<std::string, std::string> conexao;
    std::string metodo;
    FcParams parametros;
  };
  std::map<std::string, std::string> arquivos;  // reference -> bytes
  std::optional<std::string> falha;             // every call throws this
  std::optional<VYNJSon::Json> resposta;        // every call returns this

  // Records the call first and then picks the answer in a fixed order: falha throws, resposta is
  // returned as it is, and only after that is the table searched. A call that fails is therefore
  // still counted.
  std::optional<VYNJSon::Json> Call(const std::map<std::string, std::string>& conexao, const std::string& metodo,
                                    const FcParams& parametros) override {
    // Held to the end of the call, so two handlers can share one source. The tests set falha,
    // resposta and arquivos without the lock, which holds good only while no handler is running.
    std::lock_guard l(m_);
    chamadas_.push_back({conexao, metodo, parametros});
    if (falha) throw std::runtime_error(*falha);
    if (resposta) return resposta;
    // Index 2 is pGuidArquivo, after pChave and pNomeTabela.
    const auto it = arquivos.find(parametros.at(2).second);
    // A file that is not there is nullopt and not an exception. The handler tells them apart: for
    // TOS_AUX_ANEXOS a missing file still gets a reply, a thrown error gets none.
    if (it == arquivos.end()) return std::nullopt;
    // The name in the array is a fixed "x". The list test still expects foto.jpg, so the name in a
    // reply has to come from the row.
    return ArrayDoArquivo(it->second, "x");
  }
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<Chamada> Chamadas() {
    std::lock_guard l(m_);
    return chamadas_;
  }

 private:
  std::mutex m_;
  std::vector<Chamada> chamadas_;
};

// Each test gets its own fixture object and so a new fonte_ with no calls recorded, which the
// exact call counts rely on.
class FactoryHandler : public test::AnexoPlant {
 protected:
  FactoryHandler() : AnexoPlant("fabanexo") {}
  void SetUp() override {
    Preparar();
    // Of the attachments, 7 and 8 have files, 9 has a GUID unknown to the source, 10 has a file
    // but a null VISIVEL_CONNECT, and 11 holds text that is no GUID. The list of sub-order 1
    // therefore shows two of the five rows.
    const std::string sqls[] = {
        std::string("insert into TOS_AUX_ANEXOS (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, NOME_ARQUIVO, DESCRICAO,"
                    " ANEXO, VISIVEL_CONNECT) values (1, 500, 1, 7, 'nota.pdf', 'Nota fiscal', '") +
            kGuidNota + "'::bytea, 1), (1, 500, 1, 8, 'foto.jpg', 'Foto', '" + kGuidFoto +
            "'::bytea, 1), (1, 500, 1, 9, 'falta.pdf', 'Falta', '" + kGuidFalta +
            "'::bytea, 1), (1, 500, 1, 10, 'oculto.pdf', 'Oculto', '" + kGuidNota +
            "'::bytea, null), (1, 500, 1, 11, 'ruim.pdf', 'Ruim', 'não é guid'::bytea, 1)",
        std::string("insert into TPRO_PRO_ANEXOS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, CODIGO, NOME_ARQUIVO,"
                    " ANEXO) values (1, 500, 1, 11, 3, 'instr.pdf', '") +
            kGuidInstr + "'::bytea), (1, 500, 1, 11, 4, 'falta.pdf', '" + kGuidFalta + "'::bytea)",
        std::string("insert into TOS_AUX_DESENHOS (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, NOME_ARQUIVO, ANEXO) values"
                    " (1, 500, 1, 4, 'peca.dwg', '") +
            kGuidDesenho + "'::bytea), (1, 500, 1, 5, 'falta.dwg', '" + kGuidFalta + "'::bytea)",
        "insert into TINI (SESSAO, CHAVE, VALOR) values ('ANEXO', 'endereco', 'fabrica.local'::bytea),"
        " ('ANEXO', 'PORTA', '8211'::bytea)",
    };
    // The last statement fills TINI with the address and port that the handler passes to the
    // source as HostName and Port.
    for (const std::string& sql : sqls) conn_.Execute(sql);
    Definir(ThreadMensagemFactoryAnexo::kDefinicaoPadrao);
    ConfiguracaoAnexos c;
    // Sent as UsuarioLogin and used for the password. Tests that change a limit build a new
    // ConfiguracaoAnexos, so they must set the login again.
    c.loginFabrica = kLogin;
    Configurar(c);
    fonte_->arquivos = {{kGuidNota, "bytes da nota"}, {kGuidFoto, "foto"}, {kGuidInstr, "instrucao"},
                        {kGuidDesenho, "desenho"}};
  }
  void TearDown() override { Desfazer(); }

  // What one run left behind: the reply, or nullopt when the handler sent none, and the progress
  // texts in their order.
  struct Rodada {
    std::optional<ProtMsg> resposta;
    std::vector<std::string> progresso;
  };
  // Collects the texts the handler reports through its protected Progresso. The override does not
  // call the base version, so here they go to the vector alone.
  class ComProgresso : public ThreadMensagemFactoryAnexo {
   public:
    using ThreadMensagemFactoryAnexo::ThreadMensagemFactoryAnexo;
    std::vector<std::string> progresso;

   protected:
    void Progresso(const std::string& texto) override { progresso.push_back(texto); }
  };
  // Runs one request through a new handler. Without a source argument it uses fonte_; the HTTP
  // tests pass their own.
  Rodada Rodar(ProtMsg m, std::shared_ptr<FactoryFileSource> fonte = {}) {
    // The user goes out both as UsuarioChave and as pChave, and begins the text the password is
    // derived from.
    m.Parametro5 = kUsuario;
    HandlerContext c = Contexto(m);
    c.isFactory = true;
    ComProgresso h(c, fonte ? fonte : fonte_);
    h.Execute();
    const std::vector<ProtMsg> r = Respostas();
    // Several cases share one fixture, so this limit holds only if Respostas() gives just the
    // replies since its last call. It is an EXPECT because a fatal ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_LE(r.size(), 1u);
    return {r.empty() ? std::nullopt : std::optional<ProtMsg>(r[0]), h.progresso};
  }

  std::shared_ptr<FonteFalsa> fonte_ = std::make_shared<FonteFalsa>();
};

// Each action with the request, the rows and the files there or not, to the
// reply's fields.
TEST_F(FactoryHandler, EachActionAnswersWithTheFilesThatArrived) {
  // kNada expects an empty Mensagem, kFalse the text "False", and kTabela a dataset whose rows are
  // compared one by one.
  enum Corpo { kNada, kFalse, kTabela };
  // The reply's parameters are spelled out because actions shift them differently:
  // instrucao.WebConnect asked with 1, 500, 1 and 11 answers 500, 1, 11, while croqui answers 1,
  // 500, 1. The defaults let the unknown action list only its request.
  struct Caso {
    const char* nome;
    const char *acao, *p1, *p2, *p3, *mensagem;
    bool responde;
    const char *acaoR = "", *r1 = "", *r2 = "", *r3 = "";
    Corpo corpo = kNada;
    std::vector<std::string> anexos = {};  // ANEXO of each row, in order
  } casos[] = {
      {"one attachment", "TOS_AUX_ANEXOS", "1", "500", "1", "7", true, "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS",
       "1_500_1_7", "", kTabela, {"bytes da nota"}},
      {"one attachment whose file did not arrive", "TOS_AUX_ANEXOS", "1", "500", "1", "9", true,
       "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", "1_500_1_9", "", kTabela, {kGuidFalta}},
      {"no attachment row", "TOS_AUX_ANEXOS", "1", "500", "1", "99", true, "TOS_AUX_ANEXOS.result",
       "TOS_AUX_ANEXOS", "1_500_1_99", "", kTabela, {}},
      {"the sub-order's attachments, one missing", "anexo.WebConnect", "1", "500", "1", "0", true, "anexo.result",
       "TOS_AUX_ANEXOS", "1_500_1_0", "0", kTabela, {"bytes da nota", "foto"}},
      {"attachments with a code that is no number", "anexo.WebConnect", "1", "500", "1", "x", true, "anexo.result",
       "1", "500", "1", kFalse},
      {"attachments of a sub-order without rows", "anexo.WebConnect", "1", "500", "2", "0", true, "anexo.result",
       "500", "2", "0", kFalse},
      {"the process's instructions", "instrucao.WebConnect", "1", "500", "1", "11", true, "instrucao.result", "500",
       "1", "11", kTabela, {"instrucao"}},
      {"the sub-order's drawings", "desenho.WebConnect", "1", "500", "1", "0", true, "desenho.result", "500", "1", "0",
       kTabela, {"desenho"}},
      {"one instruction", "instrucao", "11", "3", "", "", true, "instrucao.result", "11", "3", "", kTabela,
       {"instrucao"}},
      {"an instruction whose file did not arrive", "instrucao", "11", "4", "", "", true, "instrucao.result", "11", "4",
       "False", kNada},
      {"an unknown instruction", "instrucao", "11", "99", "", "", true, "instrucao.result", "11", "99", "False",
       kNada},
      {"one drawing", "desenho", "1", "500", "1", "4", true, "desenho.result", "500", "1", "4", kTabela, {"desenho"}},
      {"a drawing whose file did not arrive", "desenho", "1", "500", "1", "5", true, "desenho.result", "500", "1", "5",
       kFalse},
      {"a drawing without its order", "desenho", "1", "", "1", "4", true, "desenho.result", "1", "", "1", kFalse},
      {"an unknown drawing", "desenho", "1", "500", "1", "6", true, "desenho.result", "500", "1", "6", kFalse},
      {"a sketch", "croqui", "1", "500", "1", "", true, "croqui.result", "1", "500", "1", kTabela, {}},
      {"a sketch without its sub-order", "croqui", "1", "500", "x", "", true, "croqui.result", "1", "500", "x",
       kFalse},
      {"an unknown action", "outra", "1", "500", "1", "7", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Rodada r = Rodar(Anexo(c.acao, c.p1, c.p2, c.p3, c.mensagem));
    ASSERT_EQ(r.resposta.has_value(), c.responde);
    // Reached without a reply only by the unknown action, which has no fields to compare.
    if (!r.resposta) continue;
    const ProtMsg& m = *r.resposta;
    EXPECT_EQ(m.Tipo, "anexo");
    EXPECT_EQ(m.Acao, c.acaoR);
    EXPECT_EQ(m.Parametro1, c.r1);
    EXPECT_EQ(m.Parametro2, c.r2);
    EXPECT_EQ(m.Parametro3, c.r3);
    if (c.corpo == kNada) {
      EXPECT_EQ(m.Mensagem, "");
    } else if (c.corpo == kFalse) {
      EXPECT_EQ(m.Mensagem, "False");
    } else {
      const MemTable t = test::Tabela(m.Mensagem);
      // A sketch answers with the column CROQUI in place of ANEXO, so it is compared here and
      // skips the file check below.
      if (std::string(c.acao) == "croqui") {
        ASSERT_EQ(t.RowCount(), 1u);
        EXPECT_EQ(t.Get(0, "CROQUI").AsString(), "croqui-1");
        continue;
      }
      // Stops before the loop could read a row the reply lacks. A single attachment whose file is
      // missing, code 9, keeps its row with the GUID in ANEXO, while the list drops such a row.
      ASSERT_EQ(t.RowCount(), c.anexos.size());
      for (size_t i = 0; i < c.anexos.size(); ++i) EXPECT_EQ(t.Get(i, "ANEXO").AsString(), c.anexos[i]);
    }
  }
  // Checked once after the whole table, so a request folder left behind by an earlier case shows
  // here.
  EXPECT_EQ(PastasDePedido(), 0);
  // Comes from code 11, whose ANEXO is plain text: the row is left out of the list and the reason
  // is logged.
  EXPECT_TRUE(log_->Has("a referência não é um GUID")) << log_->All();
}

// The columns are compared as a vector, so their order counts as well as their names. They are put
// in upper case first, so the case they arrive in does not matter.
TEST_F(FactoryHandler, TheAttachmentListCarriesItsColumns) {
  const Rodada r = Rodar(Anexo("anexo.WebConnect", "1", "500", "1", "0"));
  ASSERT_TRUE(r.resposta.has_value());
  const MemTable t = test::Tabela(r.resposta->Mensagem);
  std::vector<std::string> colunas;
  for (const Column& c : t.Columns()) colunas.push_back(UpperCase(c.name));
  EXPECT_EQ(colunas, (std::vector<std::string>{"ANEXO", "NOME_ARQUIVO", "DESCRICAO", "COD_EMPRESA", "COD_OS",
                                               "COD_OS_AUX", "CODIGO"}));
  ASSERT_EQ(t.RowCount(), 2u);
  // Row 0 is code 7, so row 1 has to be the photo, code 8.
  EXPECT_EQ(t.Get(1, "NOME_ARQUIVO").AsString(), "foto.jpg");
  EXPECT_EQ(t.Get(1, "DESCRICAO").AsString(), "Foto");
  EXPECT_EQ(t.Get(1, "CODIGO").AsInteger(), 8);
  // Column 0 is ANEXO by the order checked above; it must be a blob, as it carries the bytes of a
  // file.
  EXPECT_EQ(t.Columns()[0].type, FieldType::dtBlob);
}

// The seven are the entries of the connection map, from HostName to Versao. Whole maps are
// compared, so an entry too many fails like a missing one; the method's own three parameters are
// checked after them.
TEST_F(FactoryHandler, EachFetchCallsTheServerMethodWithTheSevenParameters) {
  // Sets the time the handler works with: the passwords expected below are derived from the same
  // two values.
  PastaDeErros(kDomingo);
  ASSERT_TRUE(Rodar(Anexo("TOS_AUX_ANEXOS", "1", "500", "1", "7")).resposta.has_value());
  PastaDeErros(kSegunda);
  ASSERT_TRUE(Rodar(Anexo("TOS_AUX_ANEXOS", "1", "500", "1", "7")).resposta.has_value());
  const std::vector<FonteFalsa::Chamada> chamadas = fonte_->Chamadas();
  ASSERT_EQ(chamadas.size(), 2u);
  // User and login are joined without a separator, user first. Another order or a separator would
  // give the derivation a different text.
  const std::string domingo = DeriveServicePassword(std::string(kUsuario) + kLogin, kDomingo);
  const std::string segunda = DeriveServicePassword(std::string(kUsuario) + kLogin, kSegunda);
  EXPECT_NE(domingo, segunda);  // a new ISO week, a new password
  EXPECT_EQ(chamadas[0].conexao, (std::map<std::string, std::string>{{"HostName", "fabrica.local"},
                                                                     {"Port", "8211"},
                                                                     {"CommunicationProtocol", "tcp/ip"},
                                                                     {"UsuarioChave", kUsuario},
                                                                     {"UsuarioLogin", kLogin},
                                                                     {"UsuarioSenha", domingo},
                                                                     {"Versao", ""}}));
  EXPECT_EQ(chamadas[1].conexao.at("UsuarioSenha"), segunda);
  EXPECT_EQ(chamadas[0].metodo, "TSMSistema.DownloadAnexoServico");
  EXPECT_EQ(chamadas[0].parametros,
            (FcParams{{"pChave", kUsuario}, {"pNomeTabela", "TOS_AUX_ANEXOS"}, {"pGuidArquivo", kGuidNota}}));
  // The password goes to the source with the call but must not appear in the log.
  EXPECT_FALSE(log_->Has(domingo));
}

// An empty TINI must give the defaults and not an error. The fake source ignores the address, so
// the request still gets its reply.
TEST_F(FactoryHandler, WithoutTiniRowsTheServerIsEmptyOnPort211) {
  conn_.Execute("delete from TINI");
  ASSERT_TRUE(Rodar(Anexo("TOS_AUX_ANEXOS", "1", "500", "1", "7")).resposta.has_value());
  ASSERT_EQ(fonte_->Chamadas().size(), 1u);
  EXPECT_EQ(fonte_->Chamadas()[0].conexao.at("HostName"), "");
  EXPECT_EQ(fonte_->Chamadas()[0].conexao.at("Port"), "211");
}

// Every "False" path that a failing source takes; the first two actions let
// the failure end the request without reply.
TEST_F(FactoryHandler, AFailingSourceGetsTheFalseRepliesOrNone) {
  // Part of this text is looked for in the error file below, which shows that the source's own
  // message is kept there.
  fonte_->falha = "O servidor de fábrica recusou o pedido (HTTP 500)";
  // Company 1 and order 500 are fixed in the request, and these four actions shift the parameters
  // by one, so Parametro1 of each reply is 500.
  struct Caso {
    const char *acao, *p3, *mensagem;
    bool responde;
    const char* r3;
  } casos[] = {
      {"TOS_AUX_ANEXOS", "1", "7", false, ""},         {"anexo.WebConnect", "1", "0", true, "0"},
      {"instrucao.WebConnect", "1", "11", true, "11"}, {"desenho.WebConnect", "1", "0", true, "0"},
      {"desenho", "1", "4", true, "4"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.acao);
    const Rodada r = Rodar(Anexo(c.acao, "1", "500", c.p3, c.mensagem));
    ASSERT_EQ(r.resposta.has_value(), c.responde);
    if (!r.resposta) continue;
    EXPECT_EQ(r.resposta->Parametro1, "500");
    EXPECT_EQ(r.resposta->Parametro3, c.r3);
    EXPECT_EQ(r.resposta->Mensagem, "False");
  }
  // This action takes process and code in the first two parameters and so does not fit the table.
  // Its "False" comes in Parametro3, not in Mensagem.
  const Rodada instrucao = Rodar(Anexo("instrucao", "11", "3", "", ""));
  ASSERT_TRUE(instrucao.resposta.has_value());
  EXPECT_EQ(instrucao.resposta->Parametro3, "False");
  // The file name ends in the day, here 1 March 2024, so the check needs the fixture's date to be
  // left unchanged.
  EXPECT_NE(Arquivo("TThreadMensagemFactoryAnexo" + alias_ + "_20240301.txt").find("recusou o pedido"),
            std::string::npos);
  EXPECT_EQ(PastasDePedido(), 0);
}

// The arrays are handed out through resposta, so the table of files plays no part. To the
// requester the three look alike, a "False" after the opening progress text; the size limit shows
// in the log.
TEST_F(FactoryHandler, MalformedOrOversizedArraysDeliverNoFile) {
  struct Caso {
    const char* como;
    VYNJSon::Json resposta;
    bool erro;  // a malformed array is an error; an oversized one did not arrive
  } casos[] = {
      {"byte that is no number", VYNJSon::Json::array({"1, 2, x", 3, "a"}), true},
      {"fewer bytes than counted", VYNJSon::Json::array({"1, 2", 3, "a"}), true},
      {"above the cap", ArrayDoArquivo(std::string(2000, 'g'), "a"), false},
  };
  ConfiguracaoAnexos c;
  c.loginFabrica = kLogin;
  // The third case has 2000 bytes against this cap of 1000. Its list and count agree, so size is
  // the only reason to turn it down, while the first two count 3 bytes and fail on their content.
  c.maxArquivoBytes = 1000;
  Configurar(c);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.como);
    fonte_->resposta = caso.resposta;
    const Rodada r = Rodar(Anexo("desenho", "1", "500", "1", "4"));
    ASSERT_TRUE(r.resposta.has_value());
    EXPECT_EQ(r.resposta->Mensagem, "False");
    // The start is the only text: nothing may report progress beyond it when no file was
    // delivered.
    EXPECT_EQ(r.progresso, (std::vector<std::string>{"DESENHO  - INICIO Factory"}));
  }
  EXPECT_TRUE(log_->Has("acima do limite de tamanho")) << log_->All();
  EXPECT_EQ(PastasDePedido(), 0);
}

// Both threads ask for code 7 and so fetch the same GUID at about the same time. Neither may take
// or delete the file of the other.
TEST_F(FactoryHandler, TwoRequestsForOneReferenceEachGetTheFile) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&] {
      // Rodar is not used here, because it expects at most one reply and two may be waiting.
      ProtMsg m = Anexo("TOS_AUX_ANEXOS", "1", "500", "1", "7");
      m.Parametro5 = kUsuario;
      ThreadMensagemFactoryAnexo h(Contexto(m), fonte_);
      h.Execute();
    });
  // Joined before anything is read: the threads use the fixture by reference, and both replies
  // must have been sent.
  for (std::thread& t : ts) t.join();
  const std::vector<ProtMsg> r = Respostas();
  ASSERT_EQ(r.size(), 2u);
  for (const ProtMsg& m : r) EXPECT_EQ(test::Tabela(m.Mensagem).Get(0, "ANEXO").AsString(), "bytes da nota");
  // The temporary folder itself must be empty, with neither a file nor a request folder left.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// The HTTP form against the stand-in: a file arrives, and each fault ends in
// the "False" reply of a drawing.
class FactoryOverHttp : public FactoryHandler {
 protected:
  void SetUp() override {
    FactoryHandler::SetUp();
    pasta_ = tmp_ / "fabrica";
    fs::create_directories(pasta_);
    // The file is named by the GUID in the drawing's row. Its zero byte checks that binary content
    // survives the trip; the length 15, from 7 + 1 + 7, is needed because a string built from the
    // literal alone would end at the zero.
    std::ofstream(pasta_ / kGuidDesenho, std::ios::binary) << std::string("desenho\0binario", 15);
    standin_ = std::make_unique<tools::FactoryStandIn>(pasta_.string(), kLogin);
    ASSERT_TRUE(standin_->Start());
    standin_->SetRelogio([] { return EncodeDateTime(2024, 3, 1, 10, 0, 0, 0); });
    conn_.Execute("update TINI set VALOR = '127.0.0.1'::bytea where CHAVE = 'endereco'");
    conn_.Execute("update TINI set VALOR = :P where CHAVE = 'PORTA'",
                  {{"P", Value::FromBytes(std::to_string(standin_->Port()))}});
    ConfiguracaoAnexos c;
    c.loginFabrica = kLogin;
    c.tempoConexao = test::kWaitLimit;
    Configurar(c);
  }
  void TearDown() override {
    if (standin_) standin_->Stop();
    FactoryHandler::TearDown();
  }
  fs::path pasta_;
  std::unique_ptr<tools::FactoryStandIn> standin_;
  std::shared_ptr<FactoryFileSource> http_ = std::make_shared<HttpFactoryFileSource>();
};

TEST_F(FactoryOverHttp, AFileArrivesAndEveryFaultIsAFalseReply) {
  const Rodada ok = Rodar(Anexo("desenho", "1", "500", "1", "4"), http_);
  ASSERT_TRUE(ok.resposta.has_value());
  // Checked before the reply is read as a table, so that a failed download shows the log and not a
  // parsing error.
  ASSERT_NE(ok.resposta->Mensagem, "False") << log_->All();
  EXPECT_EQ(test::Tabela(ok.resposta->Mensagem).Get(0, "ANEXO").AsString(), std::string("desenho\0binario", 15));
  EXPECT_EQ(standin_->Entregues(), 1);

  // A silent server is found out only by the stall time: short for the faults.
  ConfiguracaoAnexos c;
  c.loginFabrica = kLogin;
  c.tempoConexao = test::kWaitLimit;
  c.tempoParado = 1s;
  Configurar(c);
  using Falha = tools::FactoryStandIn::Falha;
  for (Falha f : {Falha::kRecusa, Falha::kSilencio, Falha::kCorte, Falha::kArrayRuim}) {
    SCOPED_TRACE(static_cast<int>(f));
    standin_->SetFalha(f);
    const Rodada r = Rodar(Anexo("desenho", "1", "500", "1", "4"), http_);
    ASSERT_TRUE(r.resposta.has_value());
    EXPECT_EQ(r.resposta->Mensagem, "False");
  }
  // With the faults off, only the password can cause the last refusal: 20 March lies in ISO week
  // 12, the handler's date in week 9.
  standin_->SetFalha(Falha::kNenhuma);
  standin_->SetRelogio([] { return EncodeDateTime(2024, 3, 20, 10, 0, 0, 0); });  // another week's password
  EXPECT_EQ(Rodar(Anexo("desenho", "1", "500", "1", "4"), http_).resposta->Mensagem, "False");
  EXPECT_TRUE(log_->Has("recusou o pedido (HTTP 500)")) << log_->All();
  EXPECT_EQ(PastasDePedido(), 0);
}

}  // namespace
}  // namespace vyn::attachments
