// The support and remote-support handlers against a plant database, with
// what they send seen on a real broker: who may run SQL (unlisted, listed,
// a forged IDOrigem, a command without permission), what each action
// answers, that reads never change the database, and the bounds on time and
// size; plus the settings that make the policy.
#include "server/thread_mensagem_sup_remoto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/register_log.h"
#include "handlers/shared/imagens.h"
#include "messaging/dataset_transport.h"
#include "server/settings.h"
#include "server/thread_mensagem_suporte.h"
#include "support/handler_plant.h"

namespace vyn {
namespace {

// The ID and the name of a client play different parts: the policy lists names, while requests and
// topics carry IDs. The pair below is a second client that also has a route but is missing from
// the list, so what sets the two apart is the list and not the routing.
constexpr const char* kSuporteId = "SUPID0000000001";
constexpr const char* kSuporteNome = "SUPORTE_JUV01";
constexpr const char* kIntrusoId = "INTID0000000002";
constexpr const char* kIntrusoNome = "OUTRO_CLIENTE";

// Keeps the log text in memory for the tests to search. Nothing clears it during a test, so a
// search also finds lines from earlier requests of the same test; look from the end with rfind
// when the latest line matters. The mutex lets Show and Texto run on different threads.
class Linhas : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m_);
    texto_ += line + "\n";
  }
  std::string Texto() {
    std::lock_guard l(m_);
    return texto_;
  }

 private:
  std::mutex m_;
  std::string texto_;
};

// Builds the route text that AdicionarRota takes. It ties the ID to the name, which is how a
// policy written in names can apply to a request that carries an ID.
std::string Rota(const std::string& id, const std::string& nome) {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.NomeInstancia = nome;
  d.ID = id;
  d.RouterID = "LOCAL";
  return d.ToText();
}

// Sets up the plant, the two routes and a policy that admits the support client for reads. A test
// then runs requests through Executar or UmaResposta, which call the handler directly and collect
// what reached the broker, and compares the answers, the log, the error file and the table. The
// policy is static state of the handler, so a test changes it by SetPolitica and TearDown puts an
// empty one back.
class Suporte : public test::HandlerPlant {
 protected:
  Suporte() : HandlerPlant("suprem") {}

  void SetUp() override {
    CriarPlanta();
    Definir(alias_);
    // The fixed date ends up in the name of the error file, and Erros() looks for 20240305. Change
    // both together.
    PastaDeErros(EncodeDateTime(2024, 3, 5, 15, 0, 0, 0));
    Conectar({});
    client_->AdicionarRota(Rota(kSuporteId, kSuporteNome));
    client_->AdicionarRota(Rota(kIntrusoId, kIntrusoNome));
    Enviadas(kSuporteId);  // the client's registration
    // The first request must start from an empty spy, otherwise the registration traffic would be
    // counted as an answer.
    spy_.Clear();
    RegisterLog::SetProperties(log_, "", "VYNConnectServer", 30);
    // Codes 1 to 6 give the row order the tests rely on: row index 0 is "grande" and index 5 is
    // "pequena". kNomes has to follow the same order.
    conn_.Execute("create table TFOTO (CODIGO integer primary key, NOME varchar(40), FOTO bytea)");
    Foto(1, "grande", test::Imagem("PNG", 600, 800));
    Foto(2, "vazia", std::string());
    // An SQL null, unlike the empty bytes of row 2. The picture test checks that the two stay
    // different in the answer.
    Foto(3, "nula", std::nullopt);
    // It starts as a JPEG does but goes on with filler, so it cannot be decoded and must come back
    // byte for byte.
    Foto(4, "quebrada", std::string("\xFF\xD8") + std::string(100, '\x11'));
    Foto(5, "emf", test::ImagemFixa("imagem_emf.emf"));
    Foto(6, "pequena", test::Imagem("JPEG", 200, 100));
    Permitir({kSuporteNome});
  }
  void TearDown() override {
    // The policy and the log mirror are set through static calls and would otherwise carry over
    // into the next test.
    ThreadMensagemSupRemoto::SetPolitica({});
    RegisterLog::SetProperties(nullptr, "", "", 0);
    Encerrar();
  }

  void Foto(int codigo, const std::string& nome, const std::optional<std::string>& foto) {
    // Passed as parameters, so picture bytes need no quoting. No value becomes null, while an
    // empty string stays an empty byte value.
    conn_.Execute("insert into TFOTO values (:C, :N, :F)",
                  {{"C", codigo}, {"N", nome}, {"F", foto ? Value::FromBytes(*foto) : Value()}});
  }
  // Installs a policy that admits the given names. Routes count as verified, so a refusal comes
  // from the list or the statement unless a test changes that, and the short route wait keeps a
  // sender without a route from holding up the run.
  void Permitir(std::vector<std::string> nomes, bool comandos = false) {
    PoliticaSuporteRemoto p;
    p.remetentes = std::move(nomes);
    p.comandos = comandos;
    p.rotasVerificadas = true;
    p.esperaRota = std::chrono::milliseconds(200);
    // Kept so that a test can copy it, change one field and install the copy, leaving the rest as
    // it was.
    politica_ = p;
    ThreadMensagemSupRemoto::SetPolitica(p);
  }

  // One request, with defaults that make it a genuine one from the support client. The claimed
  // origin and the topic it arrived on are separate fields because a forgery is a request where
  // they disagree.
  struct Pedir {
    Pedir(std::string a, std::string m = {}, std::string q1 = {}, std::string q2 = {}, std::string q3 = {})
        : acao(std::move(a)), mensagem(std::move(m)), p1(std::move(q1)), p2(std::move(q2)), p3(std::move(q3)) {}
    // From client `o` on the topic of client `t`.
    Pedir& De(std::string o, std::string t) {
      // Returning a reference allows chaining on a temporary, as in Executar(Pedir(...).De(a, b)).
      // The temporary ends with the full expression, so do not keep the reference beyond it.
      origem = std::move(o);
      topico = std::move(t);
      return *this;
    }
    std::string acao, mensagem, p1, p2, p3;
    std::string origem = kSuporteId;
    std::string topico = kSuporteId;  // the sender segment it came on
  };
  // What the handler sent to anyone but the router.
  std::vector<ProtMsg> Executar(const Pedir& p, const std::string& tipo = "sup.remoto") {
    ProtMsg m = Pedido(p.origem, tipo, p.acao);
    m.Mensagem = p.mensagem;
    m.Parametro1 = p.p1;
    m.Parametro2 = p.p2;
    m.Parametro3 = p.p3;
    // Set apart from the IDOrigem given to Pedido, so the handler can compare who the message
    // claims to be from with the topic it came on.
    m.RemetenteTopico = p.topico;
    // Kept for the tests that compare the ID of the answer with that of the request.
    pedido_ = m;
    HandlerContext c = Contexto(m);
    c.versao = Versao{"", 1, 0, 0, 0, ""};  // as the dispatcher gives it
    // Only the exact type "suporte" picks the support handler. Any other text, such as
    // "sup.remoto2", goes to the remote handler, which has to turn it down by itself.
    if (tipo == "suporte") ThreadMensagemServerJUV(c).Execute();
    else ThreadMensagemSupRemoto(c).Execute();
    // The mark goes to a peer with a route, also when the requester has none.
    std::vector<Enviada> todas = Enviadas(kSuporteId);
    // Cleared after reading, so the next call counts its own answers and not these.
    spy_.Clear();
    // Asking the router for an unknown sender is no answer.
    std::erase_if(todas, [](const Enviada& e) { return e.destino == "ROUTER"; });
    std::vector<ProtMsg> out;
    for (const Enviada& e : todas) out.push_back(e.msg);
    // Without this check an empty result could mean that an answer was queued for want of a route,
    // and the refusal tests would pass wrongly.
    EXPECT_EQ(client_->MensagensSemRota(), 0u) << "an answer waits for a route";
    return out;
  }
  // Runs a request that must get exactly one answer and checks the envelope: same type, the action
  // with ".result" added ("query" gives "query.result"), addressed to the requester, parameters
  // echoed. The ID is left to the caller, because "suporte" answers with a new one and
  // "sup.remoto" with that of the request.
  ProtMsg UmaResposta(const Pedir& p, const std::string& tipo = "sup.remoto") {
    const std::vector<ProtMsg> r = Executar(p, tipo);
    if (r.size() != 1) {
      // A non-fatal failure: the test goes on with an empty message, so a caller that reads rows
      // should assert their count first. The log and the error file are printed because a refusal
      // or a database error shows up there.
      ADD_FAILURE() << r.size() << " answers to " << p.acao << "\n" << log_->Texto() << Erros();
      return {};
    }
    EXPECT_EQ(r[0].Tipo, tipo);
    EXPECT_EQ(r[0].Acao, p.acao + ".result");
    EXPECT_EQ(r[0].IDDestino, p.origem);
    EXPECT_EQ(r[0].Parametro1 + "|" + r[0].Parametro2 + "|" + r[0].Parametro3, p.p1 + "|" + p.p2 + "|" + p.p3);
    return r[0];
  }
  std::string Erros() const { return Arquivo("TThreadMensagemSupRemoto" + alias_ + "_20240305.txt"); }
  // Reads the table directly instead of through the handler, so the check does not depend on the
  // code under test.
  std::vector<std::string> Nomes() {
    const MemTable t = conn_.Query("select NOME from TFOTO order by CODIGO");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, 0).AsString());
    return out;
  }

  std::shared_ptr<Linhas> log_ = std::make_shared<Linhas>();
  PoliticaSuporteRemoto politica_;
  ProtMsg pedido_;
};

// The names as SetUp inserts them, in code order. Equality with Nomes() shows that no row was
// added, removed or renamed.
const std::vector<std::string> kNomes = {"grande", "vazia", "nula", "quebrada", "emf", "pequena"};

TEST_F(Suporte, TheSupportVersionAndSystemTypeComeWithANewId) {
  const ProtMsg versao = UmaResposta(Pedir("versao", "", "a", "b", "c"), "suporte");
  // The four numbers of the Versao that Executar puts in the context.
  EXPECT_EQ(versao.Mensagem, "1.0.0.0");
  EXPECT_NE(versao.ID, pedido_.ID);
  EXPECT_EQ(UmaResposta(Pedir("JUV_TIPO"), "suporte").Mensagem, "JUV5");
  // Action names are case-sensitive, so this one is ignored.
  EXPECT_TRUE(Executar(Pedir("VERSAO"), "suporte").empty());
  EXPECT_TRUE(Executar(Pedir("versao"), "suporte.x").empty());
}

TEST_F(Suporte, NobodyMayRunSqlByDefault) {
  // Replaces the policy SetUp installed with a default one, which lists nobody.
  ThreadMensagemSupRemoto::SetPolitica({});
  for (const char* acao : {"query", "sqlquery", "imagem"}) {
    SCOPED_TRACE(acao);
    // The same update is sent once with the read word and once without it, so neither way of
    // marking a statement gets round the empty list.
    EXPECT_TRUE(Executar(Pedir(acao, "update TFOTO set NOME = 'x'", "qtSelect")).empty());
    EXPECT_TRUE(Executar(Pedir(acao, "update TFOTO set NOME = 'x'")).empty());
  }
  EXPECT_EQ(Nomes(), kNomes);
  EXPECT_NE(log_->Texto().find(std::string("sup.remoto recusado: ") + kSuporteId), std::string::npos);
  // A refusal is a line in the day log and not an error, so the error file stays empty.
  EXPECT_EQ(Erros(), "");
}

TEST_F(Suporte, OnlyAListedSenderOnItsOwnTopicIsServed) {
  struct Caso {
    const char* nome;
    std::string origem, topico;
    bool servido;
  };
  // The served cases have to come first. The log accumulates, and the forged cases below write
  // refusals for the same origins, so a served case placed after them would find an old refusal
  // and fail.
  const Caso casos[] = {
      {"listed, by its ID", kSuporteId, kSuporteId, true},
      {"listed, by its name", kSuporteNome, kSuporteId, true},
      {"unlisted, with a route", kIntrusoId, kIntrusoId, false},
      // A listed client's ID or name from another client's topic is a forgery.
      {"forged IDOrigem", kSuporteId, kIntrusoId, false},
      {"forged name", kSuporteNome, kIntrusoId, false},
      // The answer would go to another client.
      {"listed topic, another IDOrigem", kIntrusoId, kSuporteId, false},
      {"no topic", kSuporteId, "", false},
      {"no route", "SEMROTA00000003", "SEMROTA00000003", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::vector<ProtMsg> r =
        Executar(Pedir("query", "select NOME from TFOTO", "qtSelect").De(c.origem, c.topico));
    EXPECT_EQ(r.size(), c.servido ? 1u : 0u);
    // Checks both directions: a refused request must leave a line naming the origin it claimed,
    // and a served one must leave none.
    EXPECT_EQ(log_->Texto().find("sup.remoto recusado: " + c.origem) != std::string::npos, !c.servido)
        << log_->Texto();
  }
  // A name is allowed, not an ID.
  Permitir({kSuporteId});
  EXPECT_TRUE(Executar(Pedir("query", "select 1", "qtSelect")).empty());
}

TEST_F(Suporte, AQueryAnswersItsRowsUnderTheRequestsIdAndReadsNeverWrite) {
  for (const char* acao : {"query", "sqlquery"}) {
    SCOPED_TRACE(acao);
    // The blank and the tab around qtSelect are deliberate: the word is still recognised, and the
    // rows come back instead of a command being refused.
    const ProtMsg r = UmaResposta(Pedir(acao, "select CODIGO, NOME from TFOTO where CODIGO <= 3 order by CODIGO", " qtSelect\t", "x", "y"));
    EXPECT_EQ(r.ID, pedido_.ID);
    const MemTable t = test::Tabela(r.Mensagem);
    ASSERT_EQ(t.RowCount(), 3u);
    EXPECT_EQ(t.Get(2, "NOME").AsString(), "nula");
  }
  // A statement that writes, given as a read, changes nothing.
  EXPECT_TRUE(Executar(Pedir("query", "update TFOTO set NOME = 'x' returning NOME", "qtSelect"))
                  .empty());
  EXPECT_NE(log_->Texto().find("recusado: " + std::string(kSuporteId) + ": não é uma leitura (começa com update)"),
            std::string::npos)
      << log_->Texto();
  EXPECT_TRUE(Executar(Pedir("query", "select nada from TFOTO", "qtSelect")).empty());
  // A read that the database rejects goes to the error file, unlike a refusal by policy.
  EXPECT_NE(Erros().find("nada"), std::string::npos) << Erros();
  EXPECT_EQ(Nomes(), kNomes);
}

// Texts that would write through a read, each from a listed sender while
// commands are not allowed: none changes a row, a table, a sequence or a
// file, whether the text is refused before it reaches the database or by
// the database's read-only transaction.
TEST_F(Suporte, HostileTextsChangeNothing) {
  // PostgreSQL does not undo nextval on rollback, so a sequence can reveal a write that the table
  // no longer shows.
  conn_.Execute("create sequence SONDA");
  const std::filesystem::path arquivo = folder_ / "tocado";
  // The folder must exist, or the touch in the copy case would fail for that reason and the check
  // on the file would prove nothing.
  std::filesystem::create_directories(folder_);
  // Joins the number of relations in the public schema, the state of the sequence and whether the
  // file exists. is_called is needed because the first nextval leaves last_value at 1: a new
  // sequence reads "1,false" and after one call "1,true".
  const auto estado = [&] {
    return std::to_string(conn_.QueryValue("select count(*) from pg_class where relnamespace = 'public'::regnamespace")
                              .AsInteger()) +
           "|" + conn_.QueryValue("select last_value || ',' || is_called from SONDA").AsString() + "|" +
           std::to_string(std::filesystem::exists(arquivo));
  };
  const std::string antes = estado();
  struct Caso {
    std::string sql;
    const char* motivo;  // of the refusal before the database; empty: the database refuses
  };
  // In the E'x' case the string continues on the next line and keeps its escape rules, so \' is a
  // quote inside it, the following quote closes it, and the delete is a second statement. Read as
  // a plain string, '\' would end early and the delete would seem to be quoted text. The cases
  // without a reason start with select or with and are single statements, so it falls to the
  // database to stop them.
  const Caso casos[] = {
      {"select CODIGO from TFOTO; commit; delete from TFOTO where CODIGO = 2", "mais de um comando"},
      {"select 1; rollback; insert into TFOTO values (9, 'x', null)", "mais de um comando"},
      {"commit; update TFOTO set NOME = 'x'", "mais de um comando"},
      {"commit", "não é uma leitura (começa com commit)"},
      {"set transaction read write; delete from TFOTO", "mais de um comando"},
      {"copy (select 1) to program 'touch " + arquivo.string() + "'", "não é uma leitura (começa com copy)"},
      {"do $$ begin delete from TFOTO; end $$", "não é uma leitura (começa com do)"},
      {"select E'x'\n'\\' '; delete from TFOTO; --'", "mais de um comando"},
      {"select 'x", "aspas sem fim"},
      {"with d as (delete from TFOTO returning *) select * from d", ""},
      {"select nextval('SONDA')", ""},
      {"select * into TFOTO2 from TFOTO", ""},
      {"select set_config('transaction_read_only', 'off', false), (select count(*) from TFOTO)", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.sql);
    // Both actions take a read, so each text is tried through both. Parametro1 is the read word
    // for one and the picture column for the other.
    for (const char* acao : {"query", "imagem"}) {
      EXPECT_TRUE(Executar(Pedir(acao, c.sql, std::string(acao) == "query" ? "qtSelect" : "FOTO")).empty());
    }
    if (*c.motivo) {
      EXPECT_NE(log_->Texto().find(std::string(kSuporteId) + ": " + c.motivo + ": "), std::string::npos)
          << log_->Texto();
    }
    EXPECT_EQ(estado(), antes);
    EXPECT_EQ(Nomes(), kNomes);
  }
  // What only looks like a second statement is read, as the database reads it.
  for (const char* sql : {"select ';' as T", "select 1 /* ; */ as T", "select E'\\'; delete from TFOTO; --' as T",
                          "select $x$;$x$ as T;"}) {
    SCOPED_TRACE(sql);
    // A semicolon inside a string, a comment or dollar quotes does not split the text, and one at
    // the very end starts no second statement. Each text returns its single row.
    EXPECT_EQ(test::Tabela(UmaResposta(Pedir("query", sql, "qtSelect")).Mensagem).RowCount(), 1u);
  }
  EXPECT_EQ(estado(), antes);
  EXPECT_EQ(Nomes(), kNomes);
}

TEST_F(Suporte, WhileRouterMessagesGoUncheckedNobodyIsServed) {
  PoliticaSuporteRemoto p = politica_;
  // The sender is still listed and has a route, so this flag alone causes the refusal.
  p.rotasVerificadas = false;
  ThreadMensagemSupRemoto::SetPolitica(p);
  EXPECT_TRUE(Executar(Pedir("query", "select NOME from TFOTO", "qtSelect")).empty());
  EXPECT_NE(log_->Texto().find(std::string("sup.remoto recusado: ") + kSuporteId + ": RouterIDs não configurado"),
            std::string::npos)
      << log_->Texto();
}

// A read-only login of remote support's own: reads are answered as that
// login, and a command the settings allow is refused by the database.
TEST_F(Suporte, ItsOwnLoginReachesThePlantDatabase) {
  // PostgreSQL roles belong to the whole server and not to one database, so the process ID keeps
  // runs at the same time from colliding.
  const std::string papel = "suporte_ro_" + std::to_string(getpid());
  const std::string senha = "s3nha-" + papel;
  conn_.Execute("create role " + papel + " login password '" + senha + "'");
  conn_.Execute("grant select on TFOTO to " + papel);
  // This setting produces the "read-only" error that the update below is expected to meet.
  conn_.Execute("alter role " + papel + " set default_transaction_read_only = on");
  PoliticaSuporteRemoto p = politica_;
  // Commands are allowed so that the update passes the policy and reaches the database, which then
  // has to refuse it.
  p.comandos = true;
  p.usuario = papel;
  p.senha = senha;
  ThreadMensagemSupRemoto::SetPolitica(p);
  const MemTable quem = test::Tabela(UmaResposta(Pedir("query", "select current_user as U", "qtSelect")).Mensagem);
  ASSERT_EQ(quem.RowCount(), 1u) << Erros();
  EXPECT_EQ(quem.Get(0, "U").AsString(), papel);
  EXPECT_TRUE(Executar(Pedir("sqlquery", "update TFOTO set NOME = 'x'")).empty());
  EXPECT_NE(Erros().find("read-only"), std::string::npos) << Erros();
  EXPECT_EQ(Nomes(), kNomes);
  // Another password: the definition follows the policy.
  p.senha = "errada";
  ThreadMensagemSupRemoto::SetPolitica(p);
  EXPECT_TRUE(Executar(Pedir("query", "select 1", "qtSelect")).empty());
  // Shows that the new password was really tried, and that the earlier session with the right one
  // was not simply used again.
  EXPECT_NE(Erros().find("password authentication failed"), std::string::npos) << Erros();
  // The definition goes first, so nothing can connect as the role any more. The order of the drops
  // matters too: PostgreSQL will not drop a role that still holds grants, and "drop owned" removes
  // them.
  data::ConnectionManager::Instance().RemoveDefinition(alias_ + "|sup.remoto");
  conn_.Execute("drop owned by " + papel);
  conn_.Execute("drop role " + papel);
}

TEST_F(Suporte, ACommandRunsOnlyWhenCommandsAreAllowedAndTheWordMustBeExact) {
  // In capitals this is not the read word, so the text counts as a command and needs the
  // permission.
  const Pedir comando("query", "update TFOTO set NOME = 'x' where CODIGO <= 3", "QTSELECT");
  EXPECT_TRUE(Executar(comando).empty());
  EXPECT_NE(log_->Texto().find("comandos não permitidos"), std::string::npos) << log_->Texto();
  EXPECT_EQ(Nomes(), kNomes);
  Permitir({kSuporteNome}, true);
  const ProtMsg r = UmaResposta(comando);
  // A command answers with the number of rows it touched: codes 1, 2 and 3 make "3".
  EXPECT_EQ(r.Mensagem, "3");
  EXPECT_EQ(r.ID, pedido_.ID);
  EXPECT_EQ(Nomes(), (std::vector<std::string>{"x", "x", "x", "quebrada", "emf", "pequena"}));
  // No matching row is still a success and is answered with "0", not with silence.
  EXPECT_EQ(UmaResposta(Pedir("sqlquery", "delete from TFOTO where CODIGO = 99")).Mensagem, "0");
  // Still one statement at a time.
  EXPECT_TRUE(Executar(Pedir("sqlquery", "delete from TFOTO where CODIGO = 4; delete from TFOTO")).empty());
  EXPECT_NE(log_->Texto().find("mais de um comando"), std::string::npos) << log_->Texto();
  // Six rows left means that not even the first of the two deletes ran.
  EXPECT_EQ(conn_.QueryValue("select count(*) from TFOTO").AsInteger(), 6);
}

TEST_F(Suporte, PicturesAreShrunkInTheAnswerAndTheRestKeepTheirContent) {
  // Taken before any request, so later comparisons are with the stored bytes. Null becomes an
  // empty string here to keep the indexes in step with the rows.
  const std::vector<std::string> antes = [&] {
    std::vector<std::string> out;
    const MemTable t = conn_.Query("select FOTO from TFOTO order by CODIGO");
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, 0).IsNull() ? "" : t.Get(r, 0).AsString());
    return out;
  }();
  struct Caso {
    std::string limite;
    int largura, altura;  // of the 600 x 800 picture
  };
  // The limit applies to the longer side and keeps the proportions. With 300, which text, blank,
  // zero and negative limits all lead to, 800 is scaled by 300/800 = 0.375 and 600 becomes 225.
  // With 100 the factor is 0.125, giving 75 x 100.
  for (const Caso& c : {Caso{"abc", 225, 300}, Caso{"", 225, 300}, Caso{"0", 225, 300}, Caso{"-4", 225, 300},
                        Caso{"100", 75, 100}}) {
    SCOPED_TRACE("limit " + c.limite);
    // The column is named in lower case although the checks below read it as FOTO: its name is
    // matched without regard to case. The limit travels in Parametro3.
    const ProtMsg r = UmaResposta(
        Pedir("imagem", "select * from TFOTO order by CODIGO", "foto", "", c.limite));
    EXPECT_EQ(r.ID, pedido_.ID);
    const MemTable t = test::Tabela(r.Mensagem);
    ASSERT_EQ(t.RowCount(), 6u);
    const std::string grande = t.Get(0, "FOTO").AsString();
    const test::Bmp b = test::LerBmp(grande);
    EXPECT_TRUE(b.valido);
    EXPECT_EQ(b.largura, c.largura);
    EXPECT_EQ(b.altura, c.altura);
    EXPECT_TRUE(t.Get(1, "FOTO").AsString().empty());
    EXPECT_TRUE(t.Get(2, "FOTO").IsNull());
    // A picture that does not decode, and an EMF, as they were read.
    EXPECT_EQ(t.Get(3, "FOTO").AsString(), antes[3]);
    EXPECT_EQ(t.Get(4, "FOTO").AsString(), antes[4]);
    // The 200 x 100 picture is shrunk only below 200.
    EXPECT_EQ(test::LerBmp(t.Get(5, "FOTO").AsString()).largura, c.limite == "100" ? 100 : 200);
  }
  // Without that column every row is answered as read.
  const MemTable t = test::Tabela(
      UmaResposta(Pedir("imagem", "select * from TFOTO order by CODIGO", "OUTRA")).Mensagem);
  EXPECT_EQ(t.Get(0, "FOTO").AsString(), antes[0]);
  // The database keeps its pictures.
  const MemTable depois = conn_.Query("select FOTO from TFOTO where CODIGO = 1");
  EXPECT_EQ(depois.Get(0, 0).AsString(), antes[0]);
}

TEST_F(Suporte, PastTheBoundsALogLineAndNoAnswer) {
  PoliticaSuporteRemoto p = politica_;
  p.tempoLimiteSegundos = 1;
  p.maxLinhas = 5;
  p.maxBytes = 20000;
  ThreadMensagemSupRemoto::SetPolitica(p);
  struct Caso {
    const char* nome;
    Pedir pedido;
  };
  // Each case crosses one bound: a sleep of 300 seconds against 1, six rows against 5, a text that
  // alone fills the 20000 bytes, and a 200 x 100 bitmap, which has 20000 pixels before any header
  // is added.
  const Caso casos[] = {
      {"time", Pedir("query", "select pg_sleep(300)", "qtSelect")},
      {"rows", Pedir("query", "select CODIGO from TFOTO", "qtSelect")},
      {"bytes", Pedir("query", "select repeat('x', 20000)", "qtSelect")},
      // The shrunk bitmap is larger than the PNG it came from.
      {"bitmaps", Pedir("imagem", "select FOTO from TFOTO where CODIGO = 6", "FOTO")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_TRUE(Executar(c.pedido).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, test::kWaitLimit);
  }
  EXPECT_NE(log_->Texto().find("sem resposta"), std::string::npos) << log_->Texto();
  // Passing a bound is reported in the day log only, not as an error.
  EXPECT_EQ(Erros(), "");
  // Exactly five rows are still answered, so the row limit is inclusive. It also shows that the
  // handler keeps working after a statement was cut off.
  EXPECT_EQ(UmaResposta(Pedir("query", "select CODIGO from TFOTO limit 5", "qtSelect"))
                .Mensagem.empty(),
            false);
}

// A statement the database refuses: the day log says what failed and why,
// the handler's error file has it too, and the requester gets no answer.
TEST_F(Suporte, AFailingStatementIsLoggedWithItsErrorAndNotAnswered) {
  // Needed for the sqlquery case, which would otherwise be refused before it reached the database.
  Permitir({kSuporteNome}, true);
  struct Caso {
    Pedir pedido;
    std::string erro;  // part of the database's own message
  };
  // The expected names are in lower case because PostgreSQL folds unquoted identifiers, and its
  // message shows them that way.
  const Caso casos[] = {
      {Pedir("query", "select NADA from TFOTO", "qtSelect"), "nada"},
      {Pedir("sqlquery", "update TNAOEXISTE set X = 1"), "tnaoexiste"},
      {Pedir("imagem", "select FOTO from TFOTO where CODIGO = 'x'", "FOTO"), "invalid input syntax"},
  };
  size_t erros = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.pedido.mensagem);
    EXPECT_TRUE(Executar(c.pedido).empty());
    const std::string texto = log_->Texto();
    // Searches from the end, because the failures of the earlier cases are still in the log.
    const size_t linha = texto.rfind("sup.remoto de " + std::string(kSuporteId) + " falhou: ");
    ASSERT_NE(linha, std::string::npos) << texto;
    // The driver's message may run over several lines.
    const std::string resto = texto.substr(linha);
    EXPECT_NE(resto.find(c.erro), std::string::npos) << resto;
    EXPECT_NE(resto.find(": " + c.pedido.mensagem), std::string::npos) << resto;
    const std::string arquivo = Erros();
    size_t linhas = 0;
    for (size_t at = arquivo.find("Execute Error"); at != std::string::npos; at = arquivo.find("Execute Error", at + 1))
      ++linhas;
    // The file grows through the loop, so the expected count rises by one per case: a failure must
    // be written once, neither lost nor repeated.
    EXPECT_EQ(linhas, ++erros) << arquivo;
  }
  EXPECT_EQ(Nomes(), kNomes);
}

TEST_F(Suporte, AnotherTipoOrActionRunsNothing) {
  // With the sender listed and commands allowed, nothing but the spelling of the action or the
  // type can stop these deletes.
  Permitir({kSuporteNome}, true);
  EXPECT_TRUE(Executar(Pedir("Query", "delete from TFOTO")).empty());
  EXPECT_TRUE(Executar(Pedir("query", "delete from TFOTO"), "sup.remoto2").empty());
  EXPECT_EQ(Nomes(), kNomes);
}

TEST(SuporteRemotoSettings, TheListIsEmptyByDefaultAndReadTrimmed) {
  const std::filesystem::path ini =
      std::filesystem::temp_directory_path() / ("vyn_suprem_" + std::to_string(getpid()) + ".ini");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before LoadSettings opens it.
  std::ofstream(ini) << "[SuporteRemoto]\nRemetentes= SUPORTE_A , ,SUPORTE_B\nComandos=1\nTempoLimiteSegundos=0\n"
                        "MaxLinhas=10\nMaxMiB=5000\nUsuario= suporte_ro \nSenha=segredo\n";
  const ServerSettings s = LoadSettings(ini.string());
  // Names are trimmed and the blank entry between the commas is dropped. Were it kept, the list
  // would hold an empty name.
  EXPECT_EQ(s.suporteRemetentes, (std::vector<std::string>{"SUPORTE_A", "SUPORTE_B"}));
  EXPECT_TRUE(s.suporteComandos);
  EXPECT_EQ(s.suporteTempoLimiteSegundos, 60);  // out of range: the default
  EXPECT_EQ(s.suporteMaxLinhas, 10);
  // 5000 is not accepted as given; the setting comes back as 256.
  EXPECT_EQ(s.suporteMaxMiB, 256);
  EXPECT_EQ(s.suporteUsuario, "suporte_ro");
  EXPECT_EQ(s.suporteSenha, "segredo");
  // The password was written to the file in plain text above, so protection is due until
  // SaveSettings rewrites it.
  EXPECT_TRUE(SettingsNeedProtection(ini.string()));
  SaveSettings(ini.string(), s);
  // The protected password must load back as the same text, or the plant login would break after
  // the first save.
  EXPECT_EQ(LoadSettings(ini.string()), s);
  // The password is kept protected, as the others.
  std::ifstream in(ini);
  const std::string texto(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(texto.find("segredo"), std::string::npos) << texto;
  EXPECT_FALSE(SettingsNeedProtection(ini.string()));
  // Checks the defaults without a file: nobody listed, no commands, no separate login.
  const ServerSettings padrao;
  EXPECT_TRUE(padrao.suporteRemetentes.empty());
  EXPECT_FALSE(padrao.suporteComandos);
  EXPECT_TRUE(padrao.suporteUsuario.empty());
  std::filesystem::remove(ini);
  // The key file has its own path and would be left behind in the temporary folder. Removing a
  // file that does not exist is not an error here.
  std::filesystem::remove(DefaultKeyFilePath(ini.string()));
}

}  // namespace
}  // namespace vyn
