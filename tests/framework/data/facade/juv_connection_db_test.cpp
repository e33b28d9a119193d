// The framework connection against PostgreSQL: connect, the dictionary and
// its cache, statements and catalogue routines.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/bl_funcoes.h"
#include "core/datetime.h"
#include "core/inifile.h"
#include "core/regional.h"
#include "framework/data/search/fonetica.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/connection/statement_trace.h"
#include "framework/data/connection/transacao.h"
#include "framework/data/facade/vyn_query.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

// Runs the framework connection against a real PostgreSQL database and checks what it leaves in
// memory, on disk and in the database. A test usually takes a connection from Nova, calls Open to
// prepare the session and fill the dictionary, then looks at the result. The dictionary behind
// XTabelasSistema is shared by the connections of the process, so a test that wants it loaded
// again first calls EsvaziaTabelasSistema. StatementTrace records the statements sent, which tells
// a load from the .tsg cache file from a full one; direct_ prepares and inspects the database
// apart from the connection under test, and spy_ collects the message boxes.
class ConexaoTest : public test::FrameworkDatabase {
 protected:
  // Counts the statements that read a dictionary table. The break makes a statement count once
  // however many of the tables it names, and the two searches accept one or two spaces after
  // "from".
  static size_t Dicionario(const StatementTrace& trace) {
    size_t n = 0;
    for (const TracedStatement& s : trace.Statements()) {
      const std::string sql = LowerCase(s.sql);
      for (const char* t : {"sarquivo", "satrib", "slookup", "slista_controle", "sarq_relaciona_pai", "sistema"})
        if (sql.find(std::string("from ") + t) != std::string::npos || sql.find(std::string("from  ") + t) != std::string::npos) {
          ++n;
          break;
        }
    }
    return n;
  }
  // The search is case-sensitive, so trecho must be spelled as the connection spells it. The using
  // below keeps the base class's Conta, which takes a query, visible beside this overload.
  static size_t Conta(const StatementTrace& trace, std::string_view trecho) {
    return std::count_if(trace.Statements().begin(), trace.Statements().end(),
                         [&](const TracedStatement& s) { return s.sql.find(trecho) != std::string::npos; });
  }
  using test::FrameworkDatabase::Conta;
};

TEST_F(ConexaoTest, ConnectPreparesTheSessionCreatesTheAuditTableAndLoadsTheDictionary) {
  // Dropped first, so that finding the table later proves that connecting created it.
  direct_.Execute("drop table TLOG_SISTEMA");
  // A status window left open before connecting must be closed by Open, as the next check shows.
  util::Mensagem("Conectando...", 0, 0);
  auto c = Nova();
  c->Open();
  EXPECT_FALSE(util::StatusAberto());
  ASSERT_TRUE(c->Connected()) << (spy_->Caixas().empty() ? "" : spy_->Caixas()[0].texto);
  EXPECT_TRUE(spy_->Caixas().empty());
  EXPECT_EQ(c->Link().QueryValue("show DateStyle").AsString(), "ISO, MDY");
  // With MDY, 03/04/2024 is 4 March; under a day-first setting the same text would give 3 April.
  EXPECT_EQ(c->Link().QueryValue("select cast('03/04/2024' as date)"), Value::FromDateTime(EncodeDate(2024, 3, 4)));
  EXPECT_TRUE(c->ExisteTabela("tlog_sistema"));
  EXPECT_TRUE(c->ExisteCampo("TLOG_SISTEMA", "descricao"));
  EXPECT_FALSE(c->ExisteCampo("TLOG_SISTEMA", "nada"));
  EXPECT_FALSE(c->ExisteTabela("nada"));

  const auto d = XTabelasSistema();
  ASSERT_EQ(d->Tabelas().size(), 3u);
  const TSTabela& produto = d->Tabelas()[TJUVConnection::PosTabela("tproduto")];
  EXPECT_EQ(produto.Versao, 3);
  EXPECT_TRUE(produto.PesquisaAvancada);
  EXPECT_TRUE(produto.Sincronizar);
  EXPECT_EQ(produto.CampoConfigSincronismo, "SINC_PRODUTO");
  EXPECT_EQ(produto.Descricao_Tabela, "Produtos");
  EXPECT_TRUE(produto.RelacionamentoTabelaPai.empty());  // blank parent
  EXPECT_EQ(produto.IndicePrimario, "COD_EMPRESA;COD_PRODUTO");
  ASSERT_EQ(produto.Campos.size(), 4u);
  EXPECT_EQ(produto.Campos[0].Campo, "COD_EMPRESA");
  EXPECT_EQ(produto.Campos[0].ValorPadrao, "1");
  EXPECT_TRUE(produto.Campos[0].SomenteLeitura);
  const TSatrib& codigo = produto.Campos[1];
  EXPECT_EQ(codigo.Descricao, "Código");
  EXPECT_EQ(codigo.referencia1, "ref-a");
  EXPECT_EQ(codigo.hint, "O código");
  EXPECT_EQ(codigo.Precisao_decimal, 2);
  EXPECT_TRUE(codigo.BloquearDuplicacao);
  EXPECT_EQ(codigo.DisplayAbreviado, "Cód.");
  // "Lista" exactly gets its values, ordered by text; "LISTA" none.
  EXPECT_EQ(produto.Campos[2].ValoresLista, (std::vector<TSListaLookup>{{"Ativo", "A"}, {"Inativo", "I"}}));
  EXPECT_TRUE(produto.Campos[3].ValoresLista.empty());

  const TSTabela& item = d->Tabelas()[TJUVConnection::PosTabela("TPRODUTO_ITEM")];
  EXPECT_EQ(item.RelacionamentoTabelaPai,
            (std::vector<TSRelacionaTabelaPai>{{"COD_EMPRESA", "COD_EMPRESA"}, {"COD_PRODUTO", "COD_PRODUTO"}}));
  EXPECT_EQ(item.Campos[0].CamposLookup,
            (std::vector<TSLookupSAtrib>{{"COD_EMPRESA", "COD_EMPRESA"}, {"COD_PRODUTO", "COD_PRODUTO"}}));
  EXPECT_TRUE(item.Campos[1].CamposLookup.empty());  // a blank lookup table
  EXPECT_EQ(c->CamposLookupGeral, (std::vector<std::pair<std::string, std::string>>{{"TPRODUTO", "DESCRICAO"}}));
  // The cache file takes its name from the version in SISTEMA, 42 here, which is how a later
  // version comes to use another file.
  EXPECT_EQ(c->ArquivoCache(), programa_ + "/42.tsg");
  EXPECT_TRUE(fs::exists(programa_ + "/42.tsg"));
}

TEST_F(ConexaoTest, LookupsByNameIgnoreLetterCase) {
  Nova()->Open();
  struct Caso {
    const char* tabela;
    const char* campo;
    int campoEsperado;
    int tabelaEsperada;
  };
  const int produto = TJUVConnection::PosTabela("TPRODUTO");
  ASSERT_GE(produto, 0);
  // A known table with an unknown field gives -1 for both results: the table's index is not handed
  // out when the field is missing.
  const Caso casos[] = {
      {"TPRODUTO", "cod_produto", 1, produto}, {"tproduto", "Situacao", 2, produto}, {"TPRODUTO", "NADA", -1, -1},
      {"TNADA", "COD_PRODUTO", -1, -1},
  };
  for (const Caso& k : casos) {
    // 99 is no result the cases expect, so the check below shows that PosCampo writes the index
    // even when it finds nothing.
    int indice = 99;
    EXPECT_EQ(TJUVConnection::PosCampo(k.tabela, k.campo, indice), k.campoEsperado) << k.tabela << "." << k.campo;
    EXPECT_EQ(indice, k.tabelaEsperada);
    EXPECT_EQ(TJUVConnection::PosCampo(k.tabela, k.campo), k.campoEsperado);
  }
  EXPECT_EQ(TJUVConnection::PosTabela("tnada"), -1);
}

TEST_F(ConexaoTest, ASecondConnectionReadsNoDictionaryTable) {
  // This connection is gone by the next line; the dictionary it loaded outlives it.
  Nova("A")->Open();
  StatementTrace trace;
  auto b = Nova("B");
  b->Open();
  ASSERT_TRUE(b->Connected());
  EXPECT_EQ(Dicionario(trace), 0u);
  // The list belongs to the connection and is filled while loading, so a connection that finds the
  // dictionary ready has it empty.
  EXPECT_TRUE(b->CamposLookupGeral.empty());
}

TEST_F(ConexaoTest, TheCacheServesTheNextStartAndANewVersionReplacesTheOldFile) {
  Nova()->Open();
  // Stands in for a new start of the program: the memory is empty but the file is still there.
  EsvaziaTabelasSistema();
  const auto antes = XTabelasSistema();
  {
    StatementTrace trace;
    auto c = Nova();
    c->Open();
    // One version query and the small satrib query; no full load.
    EXPECT_EQ(Dicionario(trace), 2u);
    EXPECT_EQ(Conta(trace, "select * from"), 0u);
    EXPECT_EQ(c->CamposLookupGeral, (std::vector<std::pair<std::string, std::string>>{{"TPRODUTO", "DESCRICAO"}}));
  }
  ASSERT_EQ(XTabelasSistema()->Tabelas().size(), 3u);
  // Another folder's files and a directory named *.tsg stay.
  std::ofstream(programa_ + "/notas.txt") << "x";
  fs::create_directory(programa_ + "/pasta.tsg");
  direct_.Execute("update SISTEMA set versao = '43'");
  // Changed together with the version, so that the new text below can come from the tables but not
  // from the old cache.
  direct_.Execute("update SATRIB set discriminacao = 'Sigla nova' where nome = 'SIGLA'");
  // Without this the next connection would use the dictionary in memory and not even ask for the
  // version.
  EsvaziaTabelasSistema();
  auto c = Nova();
  c->Open();
  EXPECT_TRUE(fs::exists(programa_ + "/43.tsg"));
  EXPECT_FALSE(fs::exists(programa_ + "/42.tsg"));
  EXPECT_TRUE(fs::exists(programa_ + "/notas.txt"));
  EXPECT_TRUE(fs::is_directory(programa_ + "/pasta.tsg"));
  const auto& t = XTabelasSistema()->Tabelas()[TJUVConnection::PosTabela("TUNIDADE")];
  EXPECT_EQ(t.Campos[0].Descricao, "Sigla nova");
}

TEST_F(ConexaoTest, ADamagedCacheMeansAFullLoadAndANewFile) {
  Nova()->Open();
  const std::string cache = programa_ + "/42.tsg";
  const std::string bom = test::LeArquivo(cache);
  // Empty, garbage, cut in half, one byte changed, one byte too many. The changed byte leaves the
  // length as it was, so a check of the size alone would not notice it.
  const std::string danificados[] = {"", "lixo", bom.substr(0, bom.size() / 2),
                                     std::string(bom).replace(bom.size() / 2, 1, "\x7f"), bom + "x"};
  for (const std::string& d : danificados) {
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << d;
    EsvaziaTabelasSistema();
    StatementTrace trace;
    auto c = Nova();
    c->Open();
    EXPECT_EQ(Conta(trace, "select * from sarquivo"), 1u);
    EXPECT_EQ(XTabelasSistema()->Tabelas().size(), 3u);
    // The rewritten file equals the first byte for byte, so the format can hold nothing that
    // varies between two saves, such as a time.
    EXPECT_EQ(test::LeArquivo(cache), bom);
  }
}

TEST_F(ConexaoTest, AVersionThatIsNotDigitsNamesNoCacheFile) {
  // Used in a file name, this version would lead out of the cache folder. The dictionary must
  // still load, just without a cache.
  direct_.Execute("update SISTEMA set versao = '../x'");
  auto c = Nova();
  c->Open();
  EXPECT_EQ(XTabelasSistema()->Tabelas().size(), 3u);
  EXPECT_TRUE(c->ArquivoCache().empty());
  for (const auto& e : fs::directory_iterator(root_ + "/app")) EXPECT_NE(e.path().extension(), ".tsg") << e.path();
}

TEST_F(ConexaoTest, AReadOnlyProgramFolderPutsTheCacheInTheUsersCacheFolder) {
  // A folder nobody may write to, root included; the ini from the system folder.
  fs::rename(ini_, sistema_ + "/VYN.ini");
  fs::rename(programa_ + "/VYN.key", sistema_ + "/VYN.key");
  SetLocaisFramework({"/proc/self", sistema_});
  const std::string cacheHome = root_ + "/cache";
  ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
  auto c = Nova();
  c->Open();
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(c->ArquivoCache(), cacheHome + "/VYN/42.tsg");
  EXPECT_TRUE(fs::exists(cacheHome + "/VYN/42.tsg"));
  struct stat st {};
  ASSERT_EQ(::stat((cacheHome + "/VYN").c_str(), &st), 0);
  // The mask drops the file type and leaves the permissions: the new folder is open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// An environment variable set for one test, put back after it.
class Ambiente {
 public:
  // The old value is copied into a string before the change, because the pointer getenv returns
  // may not survive setenv. A null valor unsets the variable.
  Ambiente(const char* nome, const char* valor) : nome_(nome) {
    if (const char* v = std::getenv(nome)) anterior_ = v;
    if (valor) ::setenv(nome, valor, 1);
    else ::unsetenv(nome);
  }
  // Runs also when a failed ASSERT leaves the test early, so the tests that follow find the
  // environment as it was.
  ~Ambiente() {
    if (anterior_) ::setenv(nome_, anterior_->c_str(), 1);
    else ::unsetenv(nome_);
  }

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the object; the
  // uses here pass literals.
  const char* nome_;
  std::optional<std::string> anterior_;
};

// An owner other than root for the chown calls below. The fixed id serves where the system has no
// such user; it just has to differ from the id the tests run under.
uid_t Ninguem() {
  const passwd* p = ::getpwnam("nobody");
  return p ? p->pw_uid : 65534;
}

// Without a home the cache goes to a folder of the user's own in the
// temporary folder; one someone else could have made or reached is not used.
TEST_F(ConexaoTest, TheTemporaryCacheFolderMustBeTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  fs::rename(ini_, sistema_ + "/VYN.ini");
  fs::rename(programa_ + "/VYN.key", sistema_ + "/VYN.key");
  SetLocaisFramework({"/proc/self", sistema_});
  const std::string temporaria = root_ + "/tmp";
  fs::create_directories(temporaria);
  // With HOME and XDG_CACHE_HOME unset, the search for a cache folder gets as far as TMPDIR.
  Ambiente tmpdir("TMPDIR", temporaria.c_str()), home("HOME", nullptr), xdg("XDG_CACHE_HOME", nullptr);
  // The test goes on just for root, so this is VYN-0.
  const std::string pasta = temporaria + "/VYN-" + std::to_string(::geteuid());

  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    bool usa;
  };
  const std::vector<Caso> casos = {
      {"absent", [] {}, true},
      {"another owner", [&] {
         fs::create_directory(pasta);
         // Mode 0700 is what the connection wants, which leaves the owner as the one thing wrong
         // in this case.
         fs::permissions(pasta, fs::perms::owner_all, fs::perm_options::replace);
         // A failing ASSERT leaves the lambda and not the test, so the loop would go on with the
         // failure recorded.
         ASSERT_EQ(::chown(pasta.c_str(), Ninguem(), Ninguem()), 0);
       }, false},
      {"open to others", [&] {
         fs::create_directory(pasta);
         // Mode 0755: others may read but not write, and even that is refused.
         fs::permissions(pasta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
       }, false},
      {"a link to a folder of ours", [&] {
         fs::create_directory(temporaria + "/alvo");
         // The target would pass by itself, being ours with mode 0700, so the refusal must come
         // from the link.
         fs::permissions(temporaria + "/alvo", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(temporaria + "/alvo", pasta);
       }, false},
  };
  for (const Caso& c : casos) {
    fs::remove_all(pasta);
    // Removed by itself, because removing pasta when it is a link leaves the target in place and
    // create_directory would find it there.
    fs::remove_all(temporaria + "/alvo");
    c.prepara();
    // Otherwise the dictionary from the round before would serve and no cache folder would be
    // looked for.
    EsvaziaTabelasSistema();
    auto conexao = Nova();
    conexao->Open();
    // A refused folder costs the cache but not the connection: the three tables come from the
    // database.
    EXPECT_EQ(XTabelasSistema()->Tabelas().size(), 3u) << c.nome;
    if (c.usa) {
      EXPECT_EQ(conexao->ArquivoCache(), pasta + "/42.tsg") << c.nome;
      EXPECT_TRUE(fs::is_regular_file(pasta + "/42.tsg")) << c.nome;
      struct stat st {};
      // lstat describes the entry itself, so a link could not pass here on the strength of its
      // target.
      ASSERT_EQ(::lstat(pasta.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.nome;
      EXPECT_EQ(st.st_uid, ::geteuid()) << c.nome;
    } else {
      EXPECT_TRUE(conexao->ArquivoCache().empty()) << c.nome << ": " << conexao->ArquivoCache();
      EXPECT_FALSE(fs::exists(pasta + "/42.tsg")) << c.nome;
    }
  }
}

// The temporary file is made afresh: a link planted at its name is not
// followed; and a cache file that is a link or another user's is not read.
TEST_F(ConexaoTest, PlantedLinksAndOtherUsersCacheFilesAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const std::string cache = programa_ + "/42.tsg";
  const std::string vitima = root_ + "/vitima.txt";
  std::ofstream(vitima) << "intacto";
  // The link sits at the name the cache is first written under: for process 1234, 42.tsg.1234.tmp.
  fs::create_symlink(vitima, cache + "." + std::to_string(::getpid()) + ".tmp");
  Nova()->Open();
  EXPECT_EQ(test::LeArquivo(vitima), "intacto");
  // symlink_status does not follow links, so this also shows that the planted link was not renamed
  // into place as the cache.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(cache)));
  const std::string bom = test::LeArquivo(cache);

  struct Caso {
    const char* nome;
    std::function<void()> prepara;
  };
  const std::string copia = root_ + "/copia.tsg";
  const std::vector<Caso> casos = {
      {"another owner", [&] { ASSERT_EQ(::chown(cache.c_str(), Ninguem(), Ninguem()), 0); }},
      {"a link to a good cache", [&] {
         // The copy holds a valid cache, so reading through the link would skip the full load and
         // the count below would be 0 instead of 1.
         fs::copy_file(cache, copia, fs::copy_options::overwrite_existing);
         fs::remove(cache);
         fs::create_symlink(copia, cache);
       }},
      // Opening it must not wait for a writer.
      {"a FIFO", [&] {
         fs::remove(cache);
         ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
       }},
  };
  for (const Caso& c : casos) {
    c.prepara();
    EsvaziaTabelasSistema();
    StatementTrace trace;
    Nova()->Open();
    EXPECT_EQ(Conta(trace, "select * from sarquivo"), 1u) << c.nome;  // loaded afresh
    EXPECT_EQ(XTabelasSistema()->Tabelas().size(), 3u) << c.nome;
    // Written again as a file of ours.
    struct stat st {};
    ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.nome;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.nome;
    // The same bytes as the first cache, now in a regular file that took the place of whatever was
    // planted.
    EXPECT_EQ(test::LeArquivo(cache), bom) << c.nome;
  }
  // Our own file is read.
  EsvaziaTabelasSistema();
  StatementTrace trace;
  Nova()->Open();
  // The counterpart of the cases above: 0 here shows that their full loads were due to the planted
  // files and not to a cache that goes unread.
  EXPECT_EQ(Conta(trace, "select * from sarquivo"), 0u);
}

TEST_F(ConexaoTest, AFailureAtTheThirdSatribQueryLeavesTheDictionaryEmptyForTheNextConnect) {
  // SATRIB behind a view that fails for the third table's fields.
  direct_.Execute("alter table SATRIB rename to SATRIB_DADOS");
  direct_.Execute(
      "create function vyn_falha() returns boolean language plpgsql as $$ begin raise exception 'satrib ilegível'; "
      "end $$");
  // Rows of other tables pass on the first condition; a TUNIDADE row needs the function's answer,
  // and the function raises. The load therefore breaks after it has begun.
  direct_.Execute("create view SATRIB as select * from SATRIB_DADOS s where (s.arquivo <> 'TUNIDADE') or vyn_falha()");
  auto c = Nova();
  c->Open();
  EXPECT_TRUE(c->Connected());  // it failed after the link opened
  // What was read before the failure is not kept, in memory or on disk. A partial dictionary would
  // look loaded to the next connection, which would then read nothing.
  EXPECT_TRUE(XTabelasSistema()->Vazio());
  EXPECT_FALSE(fs::exists(programa_ + "/42.tsg"));
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_NE(spy_->Caixas()[0].texto.find("Possíveis falhas: \r - Servidor SQL não iniciado"), std::string::npos);
  EXPECT_NE(spy_->Caixas()[0].texto.find("satrib ilegível"), std::string::npos);

  direct_.Execute("drop view SATRIB");
  direct_.Execute("alter table SATRIB_DADOS rename to SATRIB");
  auto d = Nova();
  d->Open();
  EXPECT_EQ(XTabelasSistema()->Tabelas().size(), 3u);
  // Still the one box from the failed attempt, so the second connect added none.
  EXPECT_EQ(spy_->Caixas().size(), 1u);
}

TEST_F(ConexaoTest, OlderDictionaryWithoutReferenciaColumns) {
  test::LoadFixture(direct_, "framework_dicionario_sem_referencia.sql");
  Nova()->Open();
  const auto& t = XTabelasSistema()->Tabelas()[TJUVConnection::PosTabela("TPRODUTO")];
  // Columns the older tables lack come back as empty text and 0 instead of failing the load, while
  // the columns that exist are still read.
  EXPECT_EQ(t.Campos[1].referencia1, "");
  EXPECT_EQ(t.Campos[1].hint, "");
  EXPECT_EQ(t.Campos[1].Precisao_decimal, 0);
  EXPECT_EQ(t.Campos[1].DisplayAbreviado, "Cód.");
}

TEST_F(ConexaoTest, MissingDictionaryTableOrDeadDatabaseShowTheBox) {
  // The link opens and the load fails, unlike the second half, where no link is made.
  direct_.Execute("drop table SLOOKUP");
  auto c = Nova();
  c->Open();
  EXPECT_TRUE(XTabelasSistema()->Vazio());
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].tipo, util::TipoCaixa::Informacao);
  EXPECT_EQ(spy_->Caixas()[0].altura, 396);
  EXPECT_EQ(spy_->Caixas()[0].largura, 860);
  EXPECT_TRUE(spy_->Caixas()[0].texto.starts_with(
      "Não foi possível abrir o sistema pois ocorreu um problema com a conexão com banco de dados.\r\r"));

  // Emptied so that the count of one below refers to the second failure alone.
  spy_->Limpar();
  IniFile ini(ini_);
  // Points the ini to where no server answers, so that Open fails at the link itself.
  ini.WriteString("PG", "Hostname", "127.0.0.1,1");
  ini.Save();
  auto morta = Nova();
  morta->Open();
  EXPECT_FALSE(morta->Connected());
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_NE(spy_->Caixas()[0].texto.find("Erro: "), std::string::npos);
  // The box carries the error's text, and that text must not show the password used to connect.
  EXPECT_EQ(spy_->Caixas()[0].texto.find(test::PgParams(test::SharedCluster()).password), std::string::npos);
}

TEST_F(ConexaoTest, TwoThreadsConnectingAtOnceLoadOnce) {
  // Each thread writes its own element and the test reads them after both joins, so no lock is
  // needed.
  size_t cargas[2] = {0, 0};
  bool conectadas[2] = {false, false};
  auto conecta = [&](int k) {
    StatementTrace trace;
    auto c = Nova("T" + std::to_string(k));
    c->Open();
    conectadas[k] = c->Connected();
    cargas[k] = Conta(trace, "select * from sarquivo");
  };
  std::thread a(conecta, 0), b(conecta, 1);
  a.join();
  b.join();
  EXPECT_TRUE(conectadas[0] && conectadas[1]);
  // One thread loads and the other uses its result, 1 + 0 or 0 + 1; if both had loaded, the sum
  // would be 2.
  EXPECT_EQ(cargas[0] + cargas[1], 1u);
  EXPECT_EQ(XTabelasSistema()->Tabelas().size(), 3u);
}

TEST_F(ConexaoTest, AtualizaSAtribReloadsFromTheCurrentCache) {
  auto c = Nova();
  c->Open();
  // Holding the old dictionary keeps its memory in use, so the new one cannot get the same address
  // and the pointer comparison is reliable.
  const auto antes = XTabelasSistema();
  c->AtualizaSAtrib();
  EXPECT_NE(XTabelasSistema().get(), antes.get());
  EXPECT_EQ(XTabelasSistema()->Tabelas(), antes->Tabelas());
}

TEST_F(ConexaoTest, ExecuteDirectInTheCallersTransactionKeepsItsEarlierWork) {
  auto c = Nova();
  c->Open();
  {
    Transacao t(c->Link());
    c->Link().Execute("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 1)");
    // PostgreSQL refuses further statements in a transaction after an error until something is
    // rolled back. The next insert can work only if this failure was undone by itself, with the
    // first insert kept.
    c->ExecuteDirect("insert into TABELA_QUE_NAO_EXISTE values (1)");  // swallowed
    EXPECT_TRUE(c->InTransaction());
    c->ExecuteDirect("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 2)");
    EXPECT_TRUE(c->InTransaction());  // not ended by it
    t.Commit();
  }
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 2);
  // Outside one, it runs in a transaction of its own that it ends.
  c->ExecuteDirect("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 3)");
  EXPECT_FALSE(c->InTransaction());
  c->ExecuteDirect("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 3)");  // key taken: swallowed
  EXPECT_FALSE(c->InTransaction());
  // Codes 1, 2 and 3: the repeated 3 added no row.
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 3);
  // With the messages on, the kind of failure swallowed above reaches the caller as an exception,
  // and still leaves no transaction open.
  c->SetExibeMsgErroExecuteDirect(true);
  EXPECT_THROW(c->ExecuteDirect("insert into TABELA_QUE_NAO_EXISTE values (1)"), DatabaseError);
  EXPECT_FALSE(c->InTransaction());
}

// With error boxes off a failure is logged and the caller goes on, except
// one that ends the caller's transaction: that one reaches the caller, whose
// commit would otherwise keep only what came after.
TEST_F(ConexaoTest, ExecuteDirectLetsThroughWhatEndsTheCallersTransaction) {
  auto c = Nova();
  c->Open();
  {
    Transacao t(c->Link());
    c->Link().Execute("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 1)");
    try {
      // 40001 is PostgreSQL's serialization failure, which calls for the whole transaction to be
      // run again, so going on after it would lose the work before it.
      c->ExecuteDirect("do $$ begin raise exception 'serialização' using errcode = '40001'; end $$");
      ADD_FAILURE() << "swallowed";
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.Retryable()) << e.what();
    }
  }
  // The block ended without Commit, so t rolled back the insert made before the failure.
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 0);
  // Outside a transaction each statement stood on its own: logged, not thrown.
  EXPECT_NO_THROW(c->ExecuteDirect("do $$ begin raise exception 'serialização' using errcode = '40001'; end $$"));
}

TEST_F(ConexaoTest, ExecuteDirectFailingFirstInTheCallersTransactionLeavesItUsable) {
  auto c = Nova();
  c->Open();
  Transacao t(c->Link());
  c->ExecuteDirect("insert into TABELA_QUE_NAO_EXISTE values (1)");  // swallowed, nothing before it
  // Would be refused if the failed statement had left the transaction in its error state.
  c->Link().Execute("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 1)");
  t.Commit();
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 1);
}

// A delete from TSOL_MAX_OS is audited once, by the connection for a text
// and by the query for a query; a trigger's or a table's definition that
// names the table and holds the word is not; an audit line that cannot be
// written stops the delete.
TEST_F(ConexaoTest, ExecuteDirectAuditsEachDeleteFromTsolMaxOsOnce) {
  auto c = Nova("Dados");
  c->Open();
  // Makes a statement that fails in the loop throw, instead of passing for one that rightly wrote
  // no audit line.
  c->SetExibeMsgErroExecuteDirect(true);
  direct_.Execute("create function NADA_FAZ() returns trigger language plpgsql as $f$ begin return null; end $f$");
  const std::string apaga = "delete from tsol_max_os where codigo = 9";
  const std::string gatilho =
      "CREATE TRIGGER T_APAGA AFTER DELETE ON TSOL_MAX_OS FOR EACH ROW EXECUTE FUNCTION NADA_FAZ()";
  const std::string tabela = "create table TSOL_MAX_OS_DELETE (CODIGO integer)";
  // A statement with the audit lines it must leave; an empty list means none.
  const struct {
    std::string sql;
    std::vector<std::string> linhas;
  } casos[] = {
      {apaga, {"Conn (Dados)Execute Direct : " + apaga}},
      {gatilho, {}},
      {tabela, {}},
      {"insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 10)", {}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.sql);
    direct_.Execute("delete from TLOG_SISTEMA");
    // Gives the delete a row to remove; the audit table was emptied just before, so what is read
    // later belongs to this round.
    direct_.Execute("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 9)");
    c->ExecuteDirect(k.sql);
    std::vector<std::string> linhas;
    const MemTable escritas = direct_.Query("select DESCRICAO from TLOG_SISTEMA");
    for (const MemTable::Row& row : escritas.Rows()) {
      const std::string d = row[0].AsString();
      // Cuts after the last " - ", the 3 being its length: "user - screen - text" gives "text". A
      // statement added to the cases must not contain " - " itself, or its start would be lost.
      linhas.push_back(d.substr(d.rfind(" - ") + 3));  // after the user and the screen
    }
    EXPECT_EQ(linhas, k.linhas);
    // The next round inserts code 9 again, which would fail on the key if the row were still
    // there.
    direct_.Execute("delete from TSOL_MAX_OS");
  }
  // Proves that the trigger was really created, so the missing audit line does not come from a
  // statement that did not run. The name is in lower case because PostgreSQL folds unquoted names.
  EXPECT_EQ(Conta("select count(*) from pg_trigger where tgname = 't_apaga'"), 1);
  EXPECT_TRUE(c->ExisteCampo("TSOL_MAX_OS_DELETE", "CODIGO"));

  // Through a query: the query's line alone.
  direct_.Execute("drop trigger T_APAGA on TSOL_MAX_OS");
  direct_.Execute("delete from TLOG_SISTEMA");
  direct_.Execute("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 9)");
  VYNQuery q(c.get(), "qApaga");
  q.SetSQL("delete from TSOL_MAX_OS where codigo = :c");
  q.ParamByName("c", 9);
  c->ExecuteDirect(q);
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 0);
  const MemTable t = direct_.Query("select DESCRICAO from TLOG_SISTEMA");
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_NE(t.Get(0, 0).AsString().find("Query (qApaga) BeforeExec : delete from TSOL_MAX_OS"), std::string::npos)
      << t.Get(0, 0).AsString();

  // A line too long for the audit table: neither the line nor the delete.
  direct_.Execute("delete from TLOG_SISTEMA");
  direct_.Execute("insert into TSOL_MAX_OS (cod_empresa, codigo) values (1, 9)");
  // The SQL comment pads the text beyond what the audit column holds without changing what the
  // delete would do.
  EXPECT_THROW(c->ExecuteDirect(apaga + " /*" + std::string(1000, 'x') + "*/"), DatabaseError);
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 1);
  EXPECT_EQ(Conta("select count(*) from TLOG_SISTEMA"), 0);
}

TEST_F(ConexaoTest, QueryOverloadRunsTheCallersQuery) {
  auto c = Nova();
  c->Open();
  VYNQuery q(c.get(), "Q");
  q.SetSQL("insert into TSOL_MAX_OS (cod_empresa, codigo) values (:e, :c)");
  q.ParamByName("e", 1).ParamByName("c", 5);
  c->ExecuteDirect(q);
  c->ExecuteDirect(q);  // key taken: swallowed, the query still usable
  // Replaces just c; e keeps its 1 from before. The rows are then codes 5 and 6, and the repeated
  // 5 adds none.
  q.ParamByName("c", 6);
  c->ExecuteDirect(q);
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 2);
}

TEST_F(ConexaoTest, TableNamesAreReadOnceAndCached) {
  auto c = Nova();
  c->Open();
  std::vector<std::string> nomes;
  {
    StatementTrace trace;
    c->GetTableNames(nomes, false);
    c->GetTableNames(nomes, false);
    EXPECT_EQ(Conta(trace, "NomeTabela"), 1u);
  }
  EXPECT_NE(std::find(nomes.begin(), nomes.end(), "satrib"), nomes.end());
  direct_.Execute("create table TNOVA (x integer)");
  // With false the list read earlier is used again, so a table created since then is missing from
  // it; true reads the names from the database anew.
  c->GetTableNames(nomes, false);
  EXPECT_EQ(std::find(nomes.begin(), nomes.end(), "tnova"), nomes.end());
  c->GetTableNames(nomes, true);
  EXPECT_NE(std::find(nomes.begin(), nomes.end(), "tnova"), nomes.end());
  std::vector<std::string> campos;
  c->GetFieldNames("", "", "TLOG_SISTEMA", "", campos);
  // Asked for in upper case, the table is still found, and its fields come back in the lower case
  // PostgreSQL stores.
  EXPECT_EQ(campos, (std::vector<std::string>{"data", "descricao"}));
}

// funFonetica as the database runs it, against the same replacements in C++.
TEST_F(ConexaoTest, PhoneticFunctionMatchesTheReplacementsOnAWordTable) {
  auto c = Nova();
  c->Open();
  {
    StatementTrace trace;
    c->CriaFuncaoBuscaFonetica();
    EXPECT_EQ(trace.Statements().size(), 4u);  // existence, then the creation in its own transaction
  }
  {
    StatementTrace trace;
    c->CriaFuncaoBuscaFonetica();
    EXPECT_EQ(trace.Statements().size(), 1u);  // exists: only the existence query
  }
  const char* palavras[] = {"  Chave  ", "kássia", "Phelipe-Souza", "torre", "yara", "wagner", "ação", "nascimento",
                            "pêssego", "zoológico", "übung", "CHICO", "", "ss-sc", "côncavo", "Ilhéus"};
  for (const char* p : palavras) {
    // Builds the expected text by applying the rules one after another, each to the result of the
    // one before. Their order is therefore part of the result, and the database function must
    // follow the same one.
    std::string esperado = LowerCase(Trim(p));
    // The database lower-cases accents too; these words' upper-case letters are plain.
    for (const auto& [de, para] : RegrasFoneticas()) esperado = UBLFuncoes::BuscaTroca(esperado, de, para);
    EXPECT_EQ(c->Link().QueryValue("select funFonetica(:p)", {{"p", std::string(p)}}).AsString(), esperado) << p;
  }
}

TEST_F(ConexaoTest, RecoveryModelAndSnapshotOnPostgreSql) {
  auto c = Nova();
  c->Open();
  // Caught by hand instead of with EXPECT_THROW, because the message is checked too; FAIL is
  // reached when nothing was thrown.
  try {
    TJUVConnection::ModeloDeRecuperacaoSimples(*c, database_);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("não disponível para PostgreSQL"), std::string::npos);
  }
  // True without any setting, as PostgreSQL's read committed level works on snapshots by nature.
  EXPECT_TRUE(TJUVConnection::is_read_committed_snapshot_on(*c, database_));
  c->Execute();
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto, "nao usar");
}

TEST_F(ConexaoTest, ABrokenLinkIsReplacedAndPreparedAgain) {
  auto c = Nova();
  c->Open();
  // The id of the server process identifies the link, both for ending it and for recognising a new
  // one later.
  const int64_t pid = c->Link().QueryValue("select pg_backend_pid()").AsInteger();
  direct_.Execute("select pg_terminate_backend(" + std::to_string(pid) + ")");
  // The statement that meets the broken link fails and is not repeated behind the caller's back;
  // the one after it gets the new link.
  EXPECT_THROW(c->Link().QueryValue("select 1"), DatabaseError);
  // The pool's new link has the framework's session again.
  EXPECT_EQ(c->Link().QueryValue("show DateStyle").AsString(), "ISO, MDY");
  // A different server process proves that the link was replaced and not just revived.
  EXPECT_NE(c->Link().QueryValue("select pg_backend_pid()").AsInteger(), pid);
}

}  // namespace
}  // namespace vyn::data
