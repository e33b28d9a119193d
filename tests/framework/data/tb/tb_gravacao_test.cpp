// Posting, deleting and change history of the dataset wrapper on
// PostgreSQL: a record with its details, related deletes, operation log,
// history and counter give-back in one transaction; duplicate keys
// renumbered or reported; the delete's questions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tabela_nota.h"
#include "framework/data/tb/tb.h"
#include "framework/util/globais.h"

namespace vyn::data {
namespace {

// Also answers the text entry box with a scripted text (none: not given).
class SpyComTexto : public test::NotifierSpy {
 public:
  // The request is recorded before the answer is looked up, so one that ends as not given is still
  // seen by the test. Answers are used front to back, one per request; with none left the call
  // returns false and texto stays as the caller passed it.
  bool PedeTexto(const std::string& titulo, const std::string& prompt, std::string& texto) override {
    pedidos.push_back(titulo + "|" + prompt);
    if (respostas.empty()) return false;
    texto = respostas.front();
    respostas.erase(respostas.begin());
    return true;
  }
  // respostas is set by the test and shrinks as it is used. Nothing here empties pedidos, so it
  // grows over a whole test and the newest request is at its back.
  std::vector<std::string> respostas, pedidos;
};

// conn_ carries the wrapper under test, while direct_ prepares and checks rows without going
// through a TTB. That is also how the tests play another user, since the open datasets learn
// nothing of what direct_ writes.
class TBGravacaoTest : public test::FrameworkDatabase {
 protected:
  // The base runs first because LoadFixture needs direct_, and the fixture's tables must exist
  // before a test opens one through conn_. The user name set here is the one expected later in the
  // operation log and in the history rows.
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_gravacao.sql");
    spy_ = std::make_shared<SpyComTexto>();
    util::SetNotifier(spy_);
    conn_ = Nova("DM");
    conn_->Open();
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with a dead
    // connection.
    ASSERT_TRUE(conn_->Connected());
    util::Globais().XUsuario = "ANA";
    util::Globais().XIgnoraLogVYN = false;
  }
  // The globals outlive the test object, and one test turns XIgnoraLogVYN on, so both are put back
  // for whatever runs next. The connection is released before the base takes its own part down.
  void TearDown() override {
    util::Globais().XUsuario.clear();
    util::Globais().XIgnoraLogVYN = false;
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Without a mestre the table stands alone; with one it is opened as that table's detail and
  // follows its current row.
  std::unique_ptr<TTB> Tabela(const std::string& tabela, TTB* mestre = nullptr) {
    return test::TabelaDaNota(*conn_, tabela, mestre);
  }
  // A new note of company 1 with items of the given quantities, held until
  // the note is posted.
  void NovaNota(TTB& nota, TTB& itens, std::initializer_list<double> qtdes) {
    nota.Novo();
    nota.FieldByName("COD_EMPRESA").SetValue(Value(int64_t{1}));
    nota.FieldByName("CLIENTE").SetValue(Value("BETO"));
    int item = 1;
    for (const double q : qtdes) {
      itens.Novo();
      // The note has no number until it is posted, so its items carry 0 meanwhile. Posting the
      // note must write the drawn number into each of them.
      EXPECT_EQ(itens.FieldByName("COD_NOTA").AsString(), "0");
      // Items are numbered in the order given: quantities {1, -1, 3} become items 1, 2 and 3, so a
      // test can tell which one will fail.
      itens.FieldByName("ITEM").SetValue(Value(int64_t{item++}));
      itens.FieldByName("QTDE").SetValue(Value(q));
      itens.Post();
    }
  }
  std::shared_ptr<SpyComTexto> spy_;
  std::unique_ptr<TJUVConnection> conn_;
};

// The first post leaves out both CLIENTE and CODIGO, yet only CLIENTE is complained of, because
// the number is filled in by the post itself. The refused post leaves the record in insert, so the
// same record can be completed and posted.
TEST_F(TBGravacaoTest, AnEmptyRequiredFieldStopsThePostAndTheNumberedFieldIsExempt) {
  auto nota = Tabela("TNOTA");
  nota->Novo();
  nota->FieldByName("COD_EMPRESA").SetValue(Value(int64_t{1}));
  spy_->Limpar();
  EXPECT_FALSE(nota->Grava());
  EXPECT_EQ(nota->State(), DataSetState::dsInsert);
  // Fatal on purpose: the next line indexes the first box and must not run on an empty list.
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto, " O campo \"Cliente\" não pode estar vazio");
  EXPECT_EQ(Conta("select count(*) from TNOTA"), 0);
  nota->FieldByName("CLIENTE").SetValue(Value("ANA"));
  nota->FieldByName("VALOR").SetValue(Value(2.346));
  EXPECT_TRUE(nota->Grava());
  // The number is still 1 after the refused attempt, and 2.346 is stored with two decimals as
  // 2.35.
  EXPECT_EQ(Conta("select count(*) from TNOTA where CODIGO = 1 and VALOR = 2.35"), 1);
}

// Columns named by reserved words: read, sorted by, looked up into, sent
// and located by the wrapper's statements.
TEST_F(TBGravacaoTest, ColumnsNamedByReservedWordsGoThroughEveryStatement) {
  // This row has the lower CODIGO but the higher ORDER, 'b' against the 'a' added below. Sorting
  // by key and sorting by ORDER therefore give different first rows, and the check on the first
  // USER can tell them apart.
  direct_.Execute("insert into TPALAVRA values (1, 1, 'b', 'ana', null, null)");
  auto tb = Tabela("TPALAVRA");
  tb->Close();
  tb->SetIndexFieldNamesTB("ORDER");  // the server's order, from here on
  tb->Open();
  tb->Novo();
  tb->FieldByName("COD_EMPRESA").SetValue(Value(int64_t{1}));
  tb->FieldByName("CODIGO").SetValue(Value(int64_t{2}));
  tb->FieldByName("ORDER").SetValue(Value("a"));
  tb->FieldByName("USER").SetValue(Value("beto"));
  tb->FieldByName("COD_GRUPO").SetValue(Value(int64_t{2}));
  EXPECT_EQ(tb->FieldByName("DESC").AsString(), "TINTAS") << "the lookup's statement";
  ASSERT_TRUE(tb->Grava());
  tb->Close();
  tb->Open();
  ASSERT_EQ(tb->RecordCount(), 2u);
  tb->First();
  EXPECT_EQ(tb->FieldByName("USER").AsString(), "beto") << "sorted by ORDER";
  // The row edited is the one just read back, CODIGO 2, so this send is an update located by its
  // key and not another insert.
  tb->Edit();
  tb->FieldByName("USER").SetValue(Value("carla"));
  ASSERT_TRUE(tb->Grava());
  // Read in key order, unlike the dataset. Row 1 never went through the lookup and shows '-' for
  // its null; row 2 shows that the text looked up from COD_GRUPO was stored along with the record.
  EXPECT_EQ(direct_.QueryValue("select string_agg(\"order\" || ':' || \"user\" || ':' || coalesce(\"desc\", '-'), ' ' order by "
                                "CODIGO) from TPALAVRA").AsString(),
            "b:ana:- a:carla:TINTAS");
}

// The counter stands at 4 while note 5 already exists. The post draws 5, meets the duplicate key,
// draws 6 and succeeds; the items, which held 0, must end up under 6 and not under the number that
// failed.
TEST_F(TBGravacaoTest, ANewMasterRenumberedOnADuplicateTakesItsDetailsAlong) {
  direct_.Execute("insert into TNOTA values (1, 5, 'OUTRO CLIENTE', null)");
  direct_.Execute("insert into TGENERAT values (1, 'TNOTA', 4)");
  auto nota = Tabela("TNOTA");
  auto itens = Tabela("TNOTA_ITEM", nota.get());
  std::vector<int> numeros;
  // The callback runs once for each number drawn, including the one that turned out to be taken,
  // hence 5 and then 6.
  nota->DepoisIncremento = [&](int n) { numeros.push_back(n); };
  NovaNota(*nota, *itens, {1, 2, 3});
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM"), 0);  // held while the note is new
  EXPECT_TRUE(nota->Grava());
  EXPECT_EQ(nota->FieldByName("CODIGO").AsInteger(), 6);
  EXPECT_EQ(numeros, (std::vector<int>{5, 6}));
  EXPECT_EQ(Conta("select count(*) from TNOTA where CODIGO = 6 and CLIENTE = 'BETO'"), 1);
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 6"), 3);
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM"), 3);
  // The counter stays at the number finally used, so the next note would draw 7.
  EXPECT_EQ(Conta("select VALOR from TGENERAT where TABELA = 'TNOTA'"), 6);
  // Both counts are unsigned, so a sum of zero means that neither the note nor the items have
  // anything left to send.
  EXPECT_EQ(nota->ChangeCount() + itens->ChangeCount(), 0u);
  EXPECT_TRUE(itens->_AplicaUpdates);  // the hold ended
}

// The second item's quantity of -1 is refused by the database. The note, the other items and the
// history line share its transaction, so none of them may remain.
TEST_F(TBGravacaoTest, AFailingDetailWritesNothing) {
  auto nota = Tabela("TNOTA");
  auto itens = Tabela("TNOTA_ITEM", nota.get());
  NovaNota(*nota, *itens, {1, -1, 3});
  // Registered while the note is unposted, so the line waits for the note's send and must
  // disappear from the database with it.
  nota->RegistraHistoricoAlteracao("Inclusão", "CLIENTE", "", "BETO", "");
  spy_->Limpar();
  EXPECT_FALSE(nota->Grava());
  EXPECT_EQ(Conta("select count(*) from TNOTA"), 0);
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM"), 0);
  EXPECT_EQ(Conta("select count(*) from THISTORICO_ALTERACOES"), 0);
  // The pending changes survive the rollback, one note and three items, so that the user can
  // correct the quantity and post again without typing it all anew.
  EXPECT_EQ(nota->ChangeCount(), 1u);
  EXPECT_EQ(itens->ChangeCount(), 3u);
  ASSERT_EQ(spy_->Caixas().size(), 1u);  // headless: the error shown once, the changes pending
  EXPECT_EQ(spy_->Caixas()[0].tipo, util::TipoCaixa::Erro);
}

// A record another user deleted since it was read: told in the user's
// words, the edit kept.
TEST_F(TBGravacaoTest, ARecordGoneSinceReadIsToldInPortuguese) {
  auto nota = Tabela("TNOTA");
  nota->Novo();
  nota->FieldByName("COD_EMPRESA").SetValue(Value(int64_t{1}));
  nota->FieldByName("CLIENTE").SetValue(Value("ANA"));
  ASSERT_TRUE(nota->Grava());
  // Deleted behind the dataset's back: nota still holds the row, so its next update finds nothing
  // to change on the server.
  direct_.Execute("delete from TNOTA");
  nota->Edit();
  nota->FieldByName("CLIENTE").SetValue(Value("BETO"));
  spy_->Limpar();
  EXPECT_FALSE(nota->Grava());
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto, "O registro de TNOTA foi alterado ou apagado por outro usuário; leia-o de novo.");
  // The refused update must not bring the record back as an insert.
  EXPECT_EQ(Conta("select count(*) from TNOTA"), 0);
}

TEST_F(TBGravacaoTest, AFailingDeleteKeepsEverythingAndASuccessfulOneWritesItsLogAndGivesBack) {
  direct_.Execute("insert into TNOTA values (1, 7, 'VELHO', null)");
  direct_.Execute("insert into TGENERAT values (1, 'TNOTA', 7)");
  direct_.Execute("insert into TNOTA_OBS values (1, 7, 'A'), (1, 7, 'B')");
  // The reference from TREF makes the server refuse the deletion of note 7. The failure thus comes
  // from the database during the send, not from a check made beforehand.
  direct_.Execute("create table TREF (COD_EMPRESA integer, COD_NOTA integer, "
                  "foreign key (COD_EMPRESA, COD_NOTA) references TNOTA (COD_EMPRESA, CODIGO))");
  direct_.Execute("insert into TREF values (1, 7)");
  auto nota = Tabela("TNOTA");
  auto obs = Tabela("TNOTA_OBS");
  // Registers obs as a related table, whose rows for this note go with the delete. It was opened
  // without a mestre, so this entry is the only link between the two.
  nota->_XTabelaRelacionada[0] = obs.get();
  ASSERT_TRUE(nota->Locate("CODIGO", {Value(int64_t{7})}));
  // With the hold on, Post keeps the edit in memory. The delete that follows then has a difference
  // to log, NOVO in the dataset against VELHO in the database.
  nota->_AplicaUpdates = false;
  nota->Edit();
  nota->FieldByName("CLIENTE").SetValue(Value("NOVO"));
  nota->Post();
  nota->_AplicaUpdates = true;
  // The last argument, true, skips the confirmation, so no answer has to be scripted. The refusal
  // must undo the related deletes, the log row and the counter together.
  EXPECT_FALSE(nota->Apaga("", TTipoMensagem::tmsgConfirmacao, true));
  EXPECT_EQ(Conta("select count(*) from TNOTA_OBS"), 2);
  EXPECT_EQ(Conta("select count(*) from TNOTA where CODIGO = 7"), 1);
  EXPECT_EQ(Conta("select count(*) from TLOG_VYN"), 0);
  EXPECT_EQ(Conta("select VALOR from TGENERAT where TABELA = 'TNOTA'"), 7);
  EXPECT_EQ(Conta("select count(*) from TNOTA where CLIENTE = 'NOVO'"), 0);

  direct_.Execute("delete from TREF");
  // The refused delete was still pending, so once the reference is gone the same change can be
  // sent again. The result 0 is the number of errors.
  EXPECT_EQ(nota->ApplyUpdates(), 0);
  EXPECT_EQ(Conta("select count(*) from TNOTA_OBS"), 0);
  EXPECT_EQ(Conta("select count(*) from TNOTA"), 0);
  // Note 7 held the last number drawn, so the counter steps back from 7 to 6 and 7 can be used
  // again.
  EXPECT_EQ(Conta("select VALOR from TGENERAT where TABELA = 'TNOTA'"), 6);
  // The first row of an empty log gets code 0. The key is written as company and number, "1;7",
  // and the text names the field by its label with the edited value first and the stored one in
  // parentheses.
  EXPECT_EQ(direct_.QueryValue("select TABELA || '|' || USUARIO || '|' || CODIGO || '|' || CHAVE_PRIMARIA || '|' || "
                               "OPERACAO || '|' || LOG from TLOG_VYN")
                .AsString(),
            "TNOTA|ANA|0|1;7|APAGAR|Cliente: De NOVO  Para (VELHO)");
}

// A master deleted takes its registered details' rows with it, in its one
// send; the number is given back only when no detail row still points at
// it (one another user added and this screen never read keeps it a gap).
TEST_F(TBGravacaoTest, DeletingAMasterDeletesItsDetailsRowsAndGivesBackOnlyAFreeNumber) {
  struct Caso {
    const char* nome;
    bool outroItem;  // an item of the note written meanwhile by another user
    int64_t contador;
  };
  // Each case rebuilds the same start: notes 6 and 7, with the counter at 7. Alone, note 7 frees
  // its number and the counter ends at 6; with the extra item the counter stays at 7, or a new
  // note 7 would inherit that item.
  for (const Caso& c : {Caso{"alone", false, 6}, Caso{"another user's item", true, 7}}) {
    SCOPED_TRACE(c.nome);
    direct_.Execute("delete from TNOTA_ITEM");
    direct_.Execute("delete from TNOTA");
    direct_.Execute("delete from TGENERAT");
    direct_.Execute("insert into TNOTA values (1, 6, 'OUTRA', null), (1, 7, 'VELHO', null)");
    direct_.Execute("insert into TGENERAT values (1, 'TNOTA', 7)");
    direct_.Execute("insert into TNOTA_ITEM (COD_EMPRESA, COD_NOTA, ITEM, QTDE) values (1, 6, 1, 5), (1, 7, 1, 2), (1, 7, 2, 3)");
    auto nota = Tabela("TNOTA");
    auto itens = Tabela("TNOTA_ITEM", nota.get());
    ASSERT_TRUE(nota->Locate("CODIGO", {Value(int64_t{7})}));
    ASSERT_EQ(itens->RecordCount(), 2u);
    // Written after itens read its two rows, so the dataset does not know of item 3 and cannot
    // delete it.
    if (c.outroItem)
      direct_.Execute("insert into TNOTA_ITEM (COD_EMPRESA, COD_NOTA, ITEM, QTDE) values (1, 7, 3, 4)");
    EXPECT_TRUE(nota->Apaga("", TTipoMensagem::tmsgConfirmacao, true));
    EXPECT_EQ(Conta("select count(*) from TNOTA where CODIGO = 7"), 0);
    EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 7"), c.outroItem ? 1 : 0);
    // Note 6's item proves that the detail delete is limited to the master's key.
    EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 6"), 1);
    EXPECT_EQ(Conta("select VALOR from TGENERAT where TABELA = 'TNOTA'"), c.contador);
    EXPECT_EQ(nota->ChangeCount(), 0u);
    EXPECT_EQ(itens->ChangeCount(), 0u);
  }
}

// Moving the master posts its detail's edit first, as moving to another
// detail row does, instead of reopening the detail over it; a send the
// database refuses leaves the change pending, told, for the master's send.
TEST_F(TBGravacaoTest, MovingTheMasterPostsItsDetailsEditFirst) {
  direct_.Execute("insert into TNOTA values (1, 6, 'A', null), (1, 7, 'B', null)");
  direct_.Execute("insert into TNOTA_ITEM (COD_EMPRESA, COD_NOTA, ITEM, QTDE) values (1, 6, 1, 5), (1, 7, 1, 2)");
  auto nota = Tabela("TNOTA");
  auto itens = Tabela("TNOTA_ITEM", nota.get());
  // The detail follows the master to note 6, whose only item is the one edited next.
  ASSERT_TRUE(nota->Locate("CODIGO", {Value(int64_t{6})}));
  ASSERT_EQ(itens->RecordCount(), 1u);
  itens->Edit();
  itens->FieldByName("QTDE").SetValue(Value(9.0));
  spy_->Limpar();
  ASSERT_TRUE(nota->Locate("CODIGO", {Value(int64_t{7})}));
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 6 and QTDE = 9"), 1);
  EXPECT_EQ(itens->State(), DataSetState::dsBrowse);
  EXPECT_EQ(itens->FieldByName("COD_NOTA").AsInteger(), 7);
  EXPECT_TRUE(spy_->Caixas().empty());

  // A detail edit the database refuses stops the move: the master stays,
  // the detail stays in edit with what was typed.
  itens->Edit();
  itens->FieldByName("QTDE").SetValue(Value(-1.0));
  // The refusal reaches the caller as DataSetAbort, thrown before the master leaves its row. If
  // the move went on, the detail would be read again for note 6 and the typed -1 would be lost.
  EXPECT_THROW(nota->First(), DataSetAbort);
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 7 and QTDE = 2"), 1);
  EXPECT_EQ(nota->FieldByName("CODIGO").AsInteger(), 7);
  EXPECT_EQ(itens->State(), DataSetState::dsEdit);
  EXPECT_EQ(itens->FieldByName("QTDE").AsFloat(), -1.0);
  // Boxes were last cleared before the first move, which showed none, so this single one belongs
  // to the refused edit.
  EXPECT_EQ(spy_->Caixas().size(), 1u);
}

// Reading the master's set again (the navigator's refresh) posts the
// detail's edit first; one the database refuses stops it, kept in edit.
TEST_F(TBGravacaoTest, ReadingTheMasterAgainPostsItsDetailsEditFirst) {
  direct_.Execute("insert into TNOTA values (1, 6, 'A', null)");
  direct_.Execute("insert into TNOTA_ITEM (COD_EMPRESA, COD_NOTA, ITEM, QTDE) values (1, 6, 1, 5)");
  auto nota = Tabela("TNOTA");
  auto itens = Tabela("TNOTA_ITEM", nota.get());
  ASSERT_EQ(itens->RecordCount(), 1u);
  itens->Edit();
  itens->FieldByName("QTDE").SetValue(Value(9.0));
  spy_->Limpar();
  nota->ReleConjunto();
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 6 and QTDE = 9"), 1);
  // The detail is read again with its master, so 9 here is the stored value and not a leftover of
  // the edit.
  EXPECT_EQ(itens->FieldByName("QTDE").AsFloat(), 9.0);
  EXPECT_TRUE(spy_->Caixas().empty());

  itens->Edit();
  itens->FieldByName("QTDE").SetValue(Value(-1.0));
  // The quantity of 9 posted above stays in the database, while the refused -1 remains in the
  // dataset for the user to correct.
  EXPECT_THROW(nota->ReleConjunto(), DataSetAbort);
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 6 and QTDE = 9"), 1);
  EXPECT_EQ(itens->State(), DataSetState::dsEdit);
  EXPECT_EQ(itens->FieldByName("QTDE").AsFloat(), -1.0);
  EXPECT_EQ(spy_->Caixas().size(), 1u);
}

// Note 7 is the last number drawn, and outside a transaction its delete would set the counter back
// to 6. Within a transaction opened by the caller, Apaga must neither commit nor touch the
// counter.
TEST_F(TBGravacaoTest, InsideTheCallersTransactionNothingIsGivenBack) {
  direct_.Execute("insert into TNOTA values (1, 7, 'A', null)");
  direct_.Execute("insert into TGENERAT values (1, 'TNOTA', 7)");
  auto nota = Tabela("TNOTA");
  conn_->Link().StartTransaction();
  EXPECT_TRUE(nota->Apaga("", TTipoMensagem::tmsgConfirmacao, true));
  EXPECT_TRUE(conn_->Link().InTransaction());  // the caller's, still open
  conn_->Link().Commit();
  EXPECT_EQ(Conta("select count(*) from TNOTA"), 0);
  EXPECT_EQ(Conta("select VALOR from TGENERAT where TABELA = 'TNOTA'"), 7);  // a gap, never a number twice
}

TEST_F(TBGravacaoTest, DeletingASolicitationWritesOneAuditLineWithTheDelete) {
  direct_.Execute("insert into TSOL_MAX_OS values (1, 5, 10), (1, 6, 11)");
  // Only solicitation 6 is referenced, so its delete fails in the database while that of 5 can
  // succeed.
  direct_.Execute("create table TREF_SOL (cod_empresa integer, codigo integer, "
                  "foreign key (cod_empresa, codigo) references TSOL_MAX_OS (cod_empresa, codigo))");
  direct_.Execute("insert into TREF_SOL values (1, 6)");
  auto sol = Tabela("TSOL_MAX_OS");
  ASSERT_TRUE(sol->Locate("codigo", {Value(int64_t{6})}));
  EXPECT_FALSE(sol->Apaga("", TTipoMensagem::tmsgConfirmacao, true));
  EXPECT_EQ(Conta("select count(*) from TLOG_SISTEMA"), 0);
  // Drops the refused delete, which would otherwise still be pending and go out with the next
  // send.
  sol->CancelUpdates();
  sol->Edit();  // the undone delete's audit line does not go with another change
  sol->FieldByName("cod_os").SetValue(Value(int64_t{12}));
  ASSERT_TRUE(sol->Grava());
  EXPECT_EQ(Conta("select count(*) from TLOG_SISTEMA"), 0);
  ASSERT_TRUE(sol->Locate("codigo", {Value(int64_t{5})}));
  EXPECT_TRUE(sol->Apaga("", TTipoMensagem::tmsgConfirmacao, true));
  EXPECT_EQ(Conta("select count(*) from TLOG_SISTEMA"), 1);
  // The audit line identifies the record by the dataset's component name and its key, company 1
  // and code 5.
  EXPECT_NE(direct_.QueryValue("select DESCRICAO from TLOG_SISTEMA").AsString().find("TB (tbTSOL_MAX_OS) : 1;5"),
            std::string::npos);
  EXPECT_EQ(Conta("select count(*) from TSOL_MAX_OS"), 1);
}

TEST_F(TBGravacaoTest, TheOperationLogCountsOnFromTheMaximum) {
  // The gap between 3 and 9 matters: a new log row takes the maximum plus one, 10, and does not
  // fill 4.
  direct_.Execute("insert into TLOG_VYN (CODIGO) values (3), (9)");
  direct_.Execute("insert into TNOTA values (1, 1, 'A', null), (1, 2, 'B', null)");
  auto nota = Tabela("TNOTA");
  for (const int64_t codigo : {1, 2}) {
    ASSERT_TRUE(nota->Locate("CODIGO", {Value(codigo)}));
    nota->_AplicaUpdates = false;
    nota->Edit();
    nota->FieldByName("CLIENTE").SetValue(Value("X"));
    nota->Post();
    nota->_AplicaUpdates = true;
    // Switched on for the second note only. Its delete still succeeds but writes no log row, so
    // the log ends with the codes 3, 9 and 10.
    util::Globais().XIgnoraLogVYN = codigo == 2;
    EXPECT_TRUE(nota->Apaga("", TTipoMensagem::tmsgConfirmacao, true));
  }
  EXPECT_EQ(Conta("select count(*) from TLOG_VYN"), 3);
  EXPECT_EQ(Conta("select max(CODIGO) from TLOG_VYN"), 10);
}

TEST_F(TBGravacaoTest, TwoWritersOfTheOperationLogGetTwoCodes) {
  direct_.Execute("insert into TNOTA values (1, 1, 'A', null), (1, 2, 'B', null)");
  auto outraConexao = Nova("DM2");
  outraConexao->Open();
  // Builds its own table object on the connection it is given, so each thread works with objects
  // that the other does not touch. It returns false if the note is not found, as a fatal assertion
  // here could not stop the test.
  const auto apagaComLog = [&](TJUVConnection* c, int64_t codigo) {
    TTB tb("tbNota" + std::to_string(codigo));
    tb.SetConnection(c);
    tb.SetTableName("TNOTA");
    tb._TabelaVaziaPrimeiraExecucao = false;
    tb.Loaded();
    tb.Open();
    if (!tb.Locate("CODIGO", {Value(codigo)})) return false;
    tb._AplicaUpdates = false;
    tb.Edit();
    tb.FieldByName("CLIENTE").SetValue(Value("X"));
    tb.Post();
    tb._AplicaUpdates = true;
    return tb.Apaga("", TTipoMensagem::tmsgConfirmacao, true);
  };
  // Keeps the first log row uncommitted after Apaga returns, which is the moment when a second
  // writer could pick the same code.
  conn_->Link().StartTransaction();
  ASSERT_TRUE(apagaComLog(conn_.get(), 1));  // its log row written, not committed
  bool segundo = false;
  // Nothing between here and the join may leave the test early: destroying a thread that is still
  // joinable ends the whole program. The result is read only after the join.
  std::thread outro([&] { segundo = apagaComLog(outraConexao.get(), 2); });
  // The second writer waits for the first one's commit.
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A lock not yet granted shows that the second writer is really waiting, so the commit below
  // happens during the contention and not before it. The deadline keeps the test from hanging if
  // no wait ever occurs.
  while (Conta("select count(*) from pg_locks where not granted") == 0 && std::chrono::steady_clock::now() < prazo)
    std::this_thread::yield();
  conn_->Link().Commit();
  outro.join();
  EXPECT_TRUE(segundo);
  EXPECT_EQ(Conta("select count(distinct CODIGO) from TLOG_VYN"), 2);
  // The codes are 0 and 1: the second writer took the maximum only after the first row was
  // committed. Reading it earlier would have given 0 twice.
  EXPECT_EQ(Conta("select max(CODIGO) from TLOG_VYN"), 1);
}

TEST_F(TBGravacaoTest, HistoryBeforeAPostLandsWithTheRecord) {
  auto nota = Tabela("TNOTA");
  nota->Novo();
  nota->FieldByName("COD_EMPRESA").SetValue(Value(int64_t{1}));
  nota->FieldByName("CLIENTE").SetValue(Value("ANA"));
  nota->RegistraHistoricoAlteracao("Inclusão", "CLIENTE", "", "ANA", "primeira");
  EXPECT_EQ(Conta("select count(*) from THISTORICO_ALTERACOES"), 0);
  ASSERT_TRUE(nota->Grava());
  // The history was registered before the note had a number, yet its key reads "1;1", so the key
  // is filled in when the post writes it. The two texts are stored as bytes and need convert_from
  // to be compared.
  EXPECT_EQ(direct_.QueryValue("select TABELA_LINK || '|' || TABELA_INDICE_PRIMARIO || '|' || NOME_USUARIO || '|' || "
                               "convert_from(INFO_NOVA, 'UTF8') || '|' || convert_from(OBS, 'UTF8') from "
                               "THISTORICO_ALTERACOES")
                .AsString(),
            "TNOTA|1;1|ANA|ANA|primeira");
  nota->RegistraHistoricoAlteracao("Consulta", "", "", "", "");  // nothing pending: at once
  EXPECT_EQ(Conta("select count(*) from THISTORICO_ALTERACOES"), 2);
  // Removes both lines of this record, the one written with the post and the one written at once.
  nota->ApagaHistoricoAlteracao();
  EXPECT_EQ(Conta("select count(*) from THISTORICO_ALTERACOES"), 0);
}

TEST_F(TBGravacaoTest, ADuplicateWithoutANumberedFieldIsReportedOnce) {
  direct_.Execute("insert into U_GRAVA values (1, 1, 'A')");
  // Runs without and with a reconcile handler. The report goes to a box or to the handler, and the
  // sum checked at the end rules out both silence and telling it twice.
  for (const bool comHandler : {false, true}) {
    SCOPED_TRACE(comHandler);
    auto tb = Tabela("U_GRAVA");
    int chamadas = 0;
    if (comHandler)
      tb->OnReconcileError = [&](DataSet&, const ReconcileError&) {
        ++chamadas;
        return ReconcileAction::raSkip;
      };
    spy_->Limpar();
    tb->Novo();
    tb->FieldByName("U_COD_EMPRESA").SetValue(Value(int64_t{1}));
    tb->FieldByName("CODIGO").SetValue(Value(int64_t{1}));
    EXPECT_FALSE(tb->Grava());
    // In insert again with what was given; nothing left for another send.
    EXPECT_EQ(tb->State(), DataSetState::dsInsert);
    EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 1);
    // A change left pending would be sent again beside the corrected record; the values now live
    // only in the reopened insert.
    EXPECT_EQ(tb->ChangeCount(), 0u);
    EXPECT_EQ(chamadas + static_cast<int>(spy_->Caixas().size()), 1);
  }
}

TEST_F(TBGravacaoTest, TheDeleteAsksFirst) {
  struct Caso {
    const char* nome;
    TTipoMensagem tipo;
    int botao;  // kSemBotao: the box's default
    bool justifica;
    std::vector<std::string> textos;
    bool apagou;
  };
  // An empty list of texts makes the reason box end as not given, which cancels the delete. A
  // blank reason is not accepted: the box asks again and takes the second text.
  const Caso casos[] = {
      {"sem ninguém: não", TTipoMensagem::tmsgConfirmacao, util::kSemBotao, false, {}, false},
      {"sim", TTipoMensagem::tmsgConfirmacao, 1, false, {}, true},
      {"só informação: recusa", TTipoMensagem::tmsgInfo, 1, false, {}, false},
      {"com caixa de marcar", TTipoMensagem::tmsgConfirmacao2, 1, false, {}, true},
      {"motivo não dado", TTipoMensagem::tmsgConfirmacao, 1, true, {}, false},
      {"motivo vazio, depois dado", TTipoMensagem::tmsgConfirmacao, 1, true, {" ", "erro de digitação"}, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    direct_.Execute("delete from TNOTA");
    direct_.Execute("insert into TNOTA values (1, 1, 'A', null)");
    auto nota = Tabela("TNOTA");
    nota->_JustificaExclusao = c.justifica;
    // Replaces the whole list, so no answer left by one case reaches the next.
    spy_->respostas = c.textos;
    if (c.botao == util::kSemBotao) {
      spy_->Responde(2);  // "Não", as headless
    } else {
      spy_->Responde(c.botao);
    }
    // Clears the recorded boxes, not the scripted button, which is set just above and still has to
    // answer the question.
    spy_->Limpar();
    EXPECT_EQ(nota->Apaga("", c.tipo, false), c.apagou);
    if (c.tipo != TTipoMensagem::tmsgInfo) {
      ASSERT_FALSE(spy_->Caixas().empty());
      EXPECT_EQ(spy_->Caixas()[0].texto, "Deseja apagar o registro agora?");
    }
    // Only the newest request is looked at, since those of earlier cases are still in the list.
    if (c.justifica) {
      EXPECT_EQ(spy_->pedidos.back(), "Justificar Exclusão|Movivo:");
    }
    EXPECT_EQ(Conta("select count(*) from TNOTA"), c.apagou ? 0 : 1);
    if (c.justifica && c.apagou) {
      EXPECT_EQ(nota->XJutifica, "erro de digitação");
    }
  }
  auto vazia = Tabela("TNOTA");
  while (!vazia->IsEmpty()) vazia->Delete();
  spy_->Limpar();
  // An empty table is reported in one box and refused at once, with no question after it.
  EXPECT_FALSE(vazia->Apaga());
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto, "Arquivo Vazio ! ");
}

TEST_F(TBGravacaoTest, GuidKeysOfOneTableObjectIncrease) {
  test::LoadFixture(direct_, "framework_tb.sql");
  // The second fixture changes the tables underneath, so what was remembered of the first must go:
  // the system tables in memory, the dictionary files on disk and the connection itself.
  data::EsvaziaTabelasSistema();
  for (const auto& e : std::filesystem::directory_iterator(programa_))  // the dictionary's cache
    if (e.path().extension() == ".tsg") std::filesystem::remove(e.path());
  conn_ = Nova("DM2");
  conn_->Open();
  auto tb = Tabela("TCLIENTE");
  tb->_AplicaUpdates = false;
  std::string anterior;
  // Two hundred records in quick succession make a key that depends on a coarse clock alone repeat
  // or step back. The comparison is by text, and strictly greater also rules out equal keys.
  for (int i = 0; i < 200; ++i) {
    tb->Novo();
    const std::string guid = tb->FieldByName("GUID").AsString();
    EXPECT_GT(guid, anterior);
    anterior = guid;
    // Nothing is posted; the GUID is given by Novo itself, so cancelling is enough to get another
    // one.
    tb->Cancel();
  }
}

// The items were posted into the hold of a note that never reached the database, so they have no
// master to go with. Cancelling must empty them and also end the hold, or later edits of the
// detail would never be sent.
TEST_F(TBGravacaoTest, CancellingAMasterDiscardsItsDetailsChanges) {
  auto nota = Tabela("TNOTA");
  auto itens = Tabela("TNOTA_ITEM", nota.get());
  NovaNota(*nota, *itens, {1, 2});
  EXPECT_TRUE(nota->XEditandoFilhos());
  EXPECT_TRUE(nota->Cancela());
  EXPECT_EQ(itens->ChangeCount(), 0u);
  EXPECT_FALSE(nota->XEditandoFilhos());
  EXPECT_TRUE(itens->_AplicaUpdates);
}

}  // namespace
}  // namespace vyn::data
