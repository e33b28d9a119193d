// The wrapper's statement texts for both dialects: field lists, the three
// conditions in parentheses, the master link and its typed parameters,
// company grouping, ordering, and the builder's errors.
#include <gtest/gtest.h>

#include <string>

#include "core/datetime.h"
#include "framework/data/tb/tb_sql.h"

namespace vyn::data {
namespace {

using util::TTipoBanco;

// Checks the text and the parameters that MontaSQLTabela builds from a TTBSqlEntrada, without
// sending anything to a database. Cliente() supplies a table description whose names include one
// with a blank, which must be quoted, and one that contains another field's name. The table-driven
// test builds each entry for both dialects and compares whole texts, so case and spacing count.
// The MasterLink fixture adds an in-memory master with one row, and its tests change the shared
// entry e_ step by step, so later statements in a test depend on what earlier ones left there.
TSTabela Cliente() {
  TSTabela t;
  t.NomeTabela = "TCLIENTE";
  for (const auto& [nome, tipo] : std::vector<std::pair<std::string, std::string>>{
           {"COD_EMPRESA", "ftInteger"}, {"CODIGO", "ftInteger"}, {"NOME", "ftString"}, {"FOTO", "ftBlob"},
           {"U_COD_EMPRESA", "ftInteger"}, {"DATA", "ftDateTime"}, {"NOME COMPLETO", "ftString"}}) {
    TSatrib a;
    a.Campo = nome;
    a.Tipo = tipo;
    t.Campos.push_back(a);
  }
  return t;
}

const SqlDialect& Pg() { return DialectFor(DriverKind::kPG); }
const SqlDialect& Ms() { return DialectFor(DriverKind::kMSSQL); }

// Takes the entry by value, so a build cannot change the caller's copy. The database kind stays
// PostgreSQL even with the SQL Server dialect: the differences in these texts, such as the
// quoting, come from the dialect alone.
std::string Texto(TTBSqlEntrada e, const SqlDialect& d = Pg()) {
  return MontaSQLTabela(e, TTipoBanco::tbPostgreSQL, d).commandText;
}

TEST(MontaSQLTabela, StatementTexts) {
  // Static, so the lambda below can take its address without a capture and the pointer in every
  // entry stays valid.
  static const TSTabela cliente = Cliente();
  struct Caso {
    const char* nome;
    TTBSqlEntrada e;
    const char* pg;
    const char* ms;  // nullptr: same as pg
  };
  // Each case starts from a fresh entry and changes only what it tests, so no setting leaks from
  // one case to the next.
  const auto base = [](auto&& muda) {
    TTBSqlEntrada e;
    e.tableName = "TCLIENTE";
    e.tabela = &cliente;
    muda(e);
    return e;
  };
  const Caso casos[] = {
      {"star", base([](auto&) {}), "Select * from TCLIENTE", nullptr},
      {"two fields, upper-cased", base([](auto& e) { e.camposSlq = "codigo, nome"; }),
       "Select CODIGO, NOME from TCLIENTE", nullptr},
      {"count unchanged and no order", base([](auto& e) {
         // An expression passes through in its own case, and the index is ignored because a count
         // has no rows to order.
         e.camposSlq = "count(*)";
         e.indexFieldNames = "CODIGO";
       }),
       "Select count(*) from TCLIENTE", nullptr},
      // The lists are compared by substring: ignoring U_COD_EMPRESA ignores COD_EMPRESA too.
      {"ignored fields keep U_ and quote odd names", base([](auto& e) { e.camposSQLIgnorados = "FOTO,U_COD_EMPRESA"; }),
       "Select CODIGO, NOME, U_COD_EMPRESA, DATA, \"NOME COMPLETO\" from TCLIENTE",
       "Select CODIGO, NOME, U_COD_EMPRESA, DATA, [NOME COMPLETO] from TCLIENTE"},
      {"ignored blob only", base([](auto& e) { e.camposSQLIgnorados = "foto"; }),
       "Select COD_EMPRESA, CODIGO, NOME, U_COD_EMPRESA, DATA, \"NOME COMPLETO\" from TCLIENTE",
       "Select COD_EMPRESA, CODIGO, NOME, U_COD_EMPRESA, DATA, [NOME COMPLETO] from TCLIENTE"},
      {"filter off", base([](auto& e) { e.filter = "CODIGO = 1 or CODIGO = 2"; }), "Select * from TCLIENTE",
       nullptr},
      {"filter on, in parentheses", base([](auto& e) {
         // The parentheses keep an "or" together once other conditions are joined with "and".
         e.filter = "CODIGO = 1 or CODIGO = 2";
         e.filtered = true;
       }),
       "Select * from TCLIENTE where (CODIGO = 1 or CODIGO = 2)", nullptr},
      {"three conditions", base([](auto& e) {
         // The first two conditions apply only when filtered is on, the third in any case. Each
         // gets its own parentheses, and the blank at the end of the third is kept.
         e.filter = "A = 1";
         e.filtered = true;
         e.filtro2 = "B = 2 or B = 3";
         e.filtro3 = "CODIGO is null ";
       }),
       "Select * from TCLIENTE where (A = 1) and (B = 2 or B = 3) and (CODIGO is null )", nullptr},
      {"second condition needs filtered", base([](auto& e) { e.filtro2 = "B = 2"; }), "Select * from TCLIENTE",
       nullptr},
      {"where in a text does not count as a WHERE", base([](auto& e) { e.filtro3 = "NOME = 'where'"; }),
       "Select * from TCLIENTE where (NOME = 'where')", nullptr},
      {"order with directions", base([](auto& e) { e.indexFieldNames = "COD_EMPRESA;nome desc"; }),
       "Select * from TCLIENTE order by COD_EMPRESA,nome DESC", nullptr},
      {"odd index name quoted", base([](auto& e) { e.indexFieldNames = "NOME COMPLETO"; }),
       "Select * from TCLIENTE order by \"NOME COMPLETO\"", "Select * from TCLIENTE order by [NOME COMPLETO]"},
      {"update in a condition stops the order", base([](auto& e) {
         // Unlike the "where" case above, the word is looked for inside quoted text as well, so
         // the index produces no order by here.
         e.filtro3 = "NOME <> 'UPDATE'";
         e.indexFieldNames = "CODIGO";
       }),
       "Select * from TCLIENTE where (NOME <> 'UPDATE')", nullptr},
      {".DB dropped", base([](auto& e) { e.tableName = "TCLIENTE.db"; }), "Select * from TCLIENTE", nullptr},
      {"odd table name quoted", base([](auto& e) { e.tableName = "T X"; }), "Select * from \"T X\"",
       "Select * from [T X]"},
      {"update", base([](auto& e) {
         // For an update camposSlq carries the assignments instead of a select list. The
         // conditions still apply, but the index is dropped.
         e.tipo = TTipoSql::TSUpdate;
         e.camposSlq = "NOME = 'A'";
         e.filter = "CODIGO = 1";
         e.filtered = true;
         e.indexFieldNames = "CODIGO";
       }),
       "Update TCLIENTE set NOME = 'A' where (CODIGO = 1)", nullptr},
      {"delete", base([](auto& e) {
         // The third condition is enough to limit a delete; filtered stays off here.
         e.tipo = TTipoSql::TSDelete;
         e.filtro3 = "CODIGO = 1";
       }),
       "Delete from TCLIENTE where (CODIGO = 1)", nullptr},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Texto(c.e, Pg()), c.pg) << c.nome;
    EXPECT_EQ(Texto(c.e, Ms()), c.ms ? c.ms : c.pg) << c.nome;
  }
}

TEST(MontaSQLTabela, SelectListAndRowLimitForTheDatabaseKind) {
  TTBSqlEntrada e;
  e.tableName = "TCLIENTE";
  // Names are upper-cased before repeats are dropped, so "codigo" and "CODIGO" count as one and
  // the first position is kept. camposSelect lists the same names as the text.
  e.camposSlq = "codigo,nome,CODIGO";
  TTBSql r = MontaSQLTabela(e, TTipoBanco::tbPostgreSQL, Pg());
  EXPECT_EQ(r.commandText, "Select CODIGO, NOME from TCLIENTE");
  EXPECT_EQ(r.camposSelect, (std::vector<std::string>{"CODIGO", "NOME"}));
}

class MasterLink : public ::testing::Test {
 protected:
  void SetUp() override {
    MemTable t;
    t.AddColumn({"COD_EMPRESA", FieldType::dtInt32});
    t.AddColumn({"CODIGO", FieldType::dtInt32});
    t.AddColumn({"NOME", FieldType::dtWideString, 60});
    t.AddColumn({"VALOR", FieldType::dtDouble});
    t.AddColumn({"DATA", FieldType::dtDateTime});
    // Each value serves a link case: "1,5" looks like a number but is text, and the empty last
    // value is a null date.
    t.AppendRow({Value(2), Value(10), Value("1,5"), Value(1.5), Value()});
    mestre_ = std::make_unique<DataSet>(std::move(t));
    mestre_->Open();
    e_.tableName = "TITEM";
    // The entry only borrows the master and item_. Both are members declared before e_, so they
    // are destroyed after it.
    e_.mestre = mestre_.get();
    e_.tabela = &item_;
    for (const auto& [nome, tipo] : std::vector<std::pair<std::string, std::string>>{
             {"COD_EMPRESA", "ftInteger"}, {"COD_PEDIDO", "ftInteger"}, {"ITEM", "ftInteger"},
             {"TEXTO", "ftString"}, {"DATA", "ftDateTime"}}) {
      TSatrib a;
      a.Campo = nome;
      a.Tipo = tipo;
      item_.Campos.push_back(a);
    }
  }
  TSTabela item_;
  std::unique_ptr<DataSet> mestre_;
  TTBSqlEntrada e_;
};

TEST_F(MasterLink, IndexFieldsTakeTheMastersValuesAndOnlyTheFirstOnesLink) {
  // Fields pair by position: CODIGO feeds COD_PEDIDO with 10. ITEM has no partner, so it only
  // takes part in the order and gets no parameter.
  e_.masterFields = "CODIGO";
  e_.indexFieldNames = "COD_PEDIDO;ITEM";
  const TTBSql r = MontaSQLTabela(e_, TTipoBanco::tbPostgreSQL, Pg());
  EXPECT_EQ(r.commandText, "Select * from TITEM where COD_PEDIDO = :COD_PEDIDO order by COD_PEDIDO,ITEM");
  ASSERT_NE(r.params.Find("COD_PEDIDO"), nullptr);
  EXPECT_EQ(r.params.Find("COD_PEDIDO")->value, Value(int64_t{10}));
  EXPECT_EQ(r.params.Find("ITEM"), nullptr);
}

TEST_F(MasterLink, CompanyGroupingAndTheFirstCompanyOne) {
  e_.masterFields = "COD_EMPRESA;CODIGO";
  e_.indexFieldNames = "COD_EMPRESA;COD_PEDIDO";
  e_.agruparEmpresa = true;
  // Only the second slot is filled here, yet the text also names company 1, which belongs to the
  // first slot. The master's own company, 2, comes in through the parameter, so the group covers
  // 2, 1 and 3.
  e_.empresaAgrupar[1] = 3;
  const TTBSql r = MontaSQLTabela(e_, TTipoBanco::tbPostgreSQL, Pg());
  EXPECT_EQ(r.commandText,
            "Select * from TITEM where ((COD_EMPRESA = :COD_EMPRESA) or (cod_empresa = 1)  or (cod_empresa = 3) ) "
            " and COD_PEDIDO = :COD_PEDIDO order by COD_EMPRESA,COD_PEDIDO");
  EXPECT_EQ(e_.empresaAgrupar[0], 1);
  // Reuses the entry: with grouping off the listed companies disappear from the text, though the
  // array is still filled.
  e_.agruparEmpresa = false;
  EXPECT_EQ(Texto(e_),
            "Select * from TITEM where (COD_EMPRESA = :COD_EMPRESA) and COD_PEDIDO = :COD_PEDIDO order by "
            "COD_EMPRESA,COD_PEDIDO");
}

TEST_F(MasterLink, ParametersAreTypedValues) {
  struct Caso {
    const char* mestre;
    const char* indice;
    bool aberto;
    Value esperado;
  };
  // With the master open, a null date is sent as 1 January 1890. With it closed and no earlier
  // values given, the parameter still gets a value of its type: the year 1 for a date, 0 for a
  // number, "0" for a text.
  const Caso casos[] = {
      {"DATA", "DATA", true, Value::FromDateTime(EncodeDate(1890, 1, 1))},  // null date
      {"NOME", "TEXTO", true, Value("1,5")},                                 // text keys unchanged
      {"VALOR", "ITEM", true, Value(1.5)},                                   // numbers as numbers
      {"DATA", "DATA", false, Value::FromDateTime(EncodeDate(1, 1, 1))},     // closed master
      {"CODIGO", "ITEM", false, Value(int64_t{0})},
      {"NOME", "TEXTO", false, Value("0")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.mestre) + (c.aberto ? " open" : " closed"));
    // The cases share one master, so its state is set every time and not inherited from the case
    // before.
    c.aberto ? mestre_->Open() : mestre_->Close();
    e_.masterFields = c.mestre;
    e_.indexFieldNames = c.indice;
    const TTBSql r = MontaSQLTabela(e_, TTipoBanco::tbPostgreSQL, Pg());
    // Parameters carry the index field's name, not the master's: NOME linked to TEXTO is found
    // under TEXTO. The fatal check protects the pointer used on the next line.
    ASSERT_NE(r.params.Find(c.indice), nullptr);
    EXPECT_EQ(r.params.Find(c.indice)->value, c.esperado);
  }
}

TEST_F(MasterLink, ClosedMasterKeepsTheLastValues) {
  e_.masterFields = "CODIGO";
  e_.indexFieldNames = "COD_PEDIDO";
  // Must run while the master is open, so that the 10 is captured. After Close the builder takes
  // it from anteriores instead of falling back to 0.
  e_.anteriores = MontaSQLTabela(e_, TTipoBanco::tbPostgreSQL, Pg()).params;
  mestre_->Close();
  EXPECT_EQ(MontaSQLTabela(e_, TTipoBanco::tbPostgreSQL, Pg()).params.Find("COD_PEDIDO")->value,
            Value(int64_t{10}));
}

TEST_F(MasterLink, Errors) {
  e_.masterFields = "NAO_EXISTE";
  e_.indexFieldNames = "COD_PEDIDO";
  // The inner catch checks the start of the message and rethrows, so that EXPECT_THROW still sees
  // the exception and its type.
  EXPECT_THROW(
      try { MontaSQLTabela(e_, TTipoBanco::tbPostgreSQL, Pg()); } catch (const ErroMontaSQL& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Erro ao Montar SQL Table. Erro: ", 0), 0u);
        throw;
      },
      ErroMontaSQL);
  std::string muitos;
  // Joins sixteen names with fifteen semicolons. CODIGO exists in the master, so the unknown name
  // tested above cannot be the cause of this error.
  for (int i = 0; i < 16; ++i) muitos += (i ? ";" : "") + std::string("CODIGO");
  e_.masterFields = muitos;
  EXPECT_THROW(MontaSQLTabela(e_, TTipoBanco::tbPostgreSQL, Pg()), ErroMontaSQL);
  TTBSqlEntrada insert;
  insert.tipo = TTipoSql::TSInsert;
  insert.tableName = "TCLIENTE";
  // The whole message is compared here. ADD_FAILURE marks the test as failed if the insert were
  // built without an exception.
  try {
    MontaSQLTabela(insert, TTipoBanco::tbPostgreSQL, Pg());
    ADD_FAILURE();
  } catch (const ErroMontaSQL& e) {
    EXPECT_STREQ(e.what(), "Erro ao Montar SQL Table. Erro: Error Message");
  }
}

TEST(MontaSQLTabela, DataAgoraIsBound) {
  TTBSqlEntrada e;
  e.tableName = "TCLIENTE";
  // The condition only names the placeholder; the builder has to add the parameter itself, with no
  // master or earlier values to take it from.
  e.filtro3 = "DATA < :DATAAGORA";
  const TTBSql r = MontaSQLTabela(e, TTipoBanco::tbPostgreSQL, Pg());
  ASSERT_NE(r.params.Find("DATAAGORA"), nullptr);
  // A lower bound is enough, as the entry gives no exact moment to compare with.
  EXPECT_GT(r.params.Find("DATAAGORA")->value.AsDateTime(), EncodeDate(2020, 1, 1));
}

}  // namespace
}  // namespace vyn::data
