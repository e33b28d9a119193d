// Fields made from the dictionary: type words onto column types per
// database kind, the field's attributes, and the upper-case handler.
#include <gtest/gtest.h>

#include <string>

#include "framework/data/tb/tb_campos.h"

namespace vyn::data {
namespace {

using util::TTipoBanco;

// The label is built from a.Campo because campo has already been moved from by then. Atrib("NOME",
// ...) therefore gets the label "Rótulo de NOME", which the tests compare.
TSatrib Atrib(std::string campo, std::string tipo, std::string mascara = {}) {
  TSatrib a;
  a.Campo = std::move(campo);
  a.Tipo = std::move(tipo);
  a.Mascara = std::move(mascara);
  a.Tamanho = 40;
  a.Descricao = "Rótulo de " + a.Campo;
  return a;
}

// The order of the entries matters, since the flags below are set by position: 0 is COD_EMPRESA, 1
// is NOME, 5 is auto and 7 is TOTAL. A new entry belongs at the end, or the indexes must move with
// it.
Dicionario Dic() {
  TSTabela t;
  t.NomeTabela = "TCLIENTE";
  t.Campos = {Atrib("COD_EMPRESA", "ftInteger"), Atrib("NOME", "ftString", "*!"), Atrib("OBS", "ftBlob", "*!"),
              Atrib("VALOR", "ftFloat", "#,##0.00"), Atrib("QTDE", "ftSistemaFloatQuantidade"),
              Atrib("auto", "ftInteger"), Atrib("ESTRANHO", "ftWideString"), Atrib("TOTAL", "ftAggregate")};
  t.Campos[0].Chave = true;
  t.Campos[1].Visivel = true;
  t.Campos[5].Incremento = 1;
  t.Campos[7].ValorPadrao = "sum(VALOR)";
  return Dicionario({t});
}

// Words match whatever their case, but they are not trimmed: "ftstring" is known, while "ftGuid "
// with its trailing space gives nullopt. The bank matters for dates and times: ftDate stays a date
// on Interbase and MySQL and becomes a timestamp on SQL Server and PostgreSQL.
TEST(TipoDoDicionario, WordsOntoColumnTypes) {
  struct Caso {
    const char* palavra;
    TTipoBanco banco;
    std::optional<FieldType> tipo;
    const char* classe;
  };
  const Caso casos[] = {
      {"ftString", TTipoBanco::tbPostgreSQL, FieldType::dtWideString, "TVYNWideStringField"},
      {"ftGUID", TTipoBanco::tbSQLServer, FieldType::dtWideString, "TVYNWideStringField"},
      {"ftBlob", TTipoBanco::tbPostgreSQL, FieldType::dtBlob, "TVYNBlobField"},
      {"ftAutoInc", TTipoBanco::tbPostgreSQL, FieldType::dtInt32, "TIntegerField"},
      {"ftSistemaFloatDecimal4", TTipoBanco::tbPostgreSQL, FieldType::dtDouble, "TFloatField"},
      {"ftDate", TTipoBanco::tbInterbase, FieldType::dtDate, "TDateField"},
      {"ftDate", TTipoBanco::tbSQLServer, FieldType::dtDateTimeStamp, "TSQLTimeStampField"},
      {"ftDate", TTipoBanco::tbPostgreSQL, FieldType::dtDateTimeStamp, "TSQLTimeStampField"},
      {"ftTime", TTipoBanco::tbMySQL, FieldType::dtTime, "TTimeField"},
      {"ftTime", TTipoBanco::tbOracle, FieldType::dtDateTimeStamp, "TSQLTimeStampField"},
      {"ftLargeInt", TTipoBanco::tbPostgreSQL, FieldType::dtInt64, "TLargeintField"},
      {"ftstring", TTipoBanco::tbPostgreSQL, FieldType::dtWideString, "TVYNWideStringField"},
      {"ftGuid", TTipoBanco::tbPostgreSQL, FieldType::dtWideString, "TVYNWideStringField"},
      {"FTDATE", TTipoBanco::tbMySQL, FieldType::dtDate, "TDateField"},
      {"ftdate", TTipoBanco::tbPostgreSQL, FieldType::dtDateTimeStamp, "TSQLTimeStampField"},
      {"ftGuid ", TTipoBanco::tbPostgreSQL, std::nullopt, ""},
      {"ftADT", TTipoBanco::tbPostgreSQL, std::nullopt, ""},
  };
  for (const Caso& c : casos) {
    std::string classe;
    EXPECT_EQ(TipoDoDicionario(c.palavra, c.banco, &classe), c.tipo) << c.palavra;
    // For an unknown word only the nullopt is checked; what the call leaves in classe is not
    // pinned down.
    if (c.tipo) {
      EXPECT_EQ(classe, c.classe) << c.palavra;
    }
  }
}

TEST(DescreveCampoDicionario, AttributesFromTheEntry) {
  const Dicionario d = Dic();
  MascarasFloat m;
  // QTDE has no mask of its own, so its format must come from this one. VALOR carries a mask in
  // its entry and keeps it.
  m.quantidade = "#,##0.000";
  // Table and field are asked for in lower case on purpose: the lookup must find TCLIENTE and
  // COD_EMPRESA all the same.
  const CampoDicionario cod = DescreveCampoDicionario(d, "tcliente", "cod_empresa", TTipoBanco::tbPostgreSQL, m);
  EXPECT_TRUE(cod.chave);
  EXPECT_TRUE(cod.log);
  const CampoDicionario nome = DescreveCampoDicionario(d, "TCLIENTE", "NOME", TTipoBanco::tbPostgreSQL, m);
  // The "*!" mask in the entry is what turns maiusculo on.
  EXPECT_TRUE(nome.maiusculo);
  EXPECT_TRUE(nome.visivel);
  EXPECT_EQ(nome.rotulo, "Rótulo de NOME");
  const CampoDicionario obs = DescreveCampoDicionario(d, "TCLIENTE", "OBS", TTipoBanco::tbPostgreSQL, m);
  EXPECT_TRUE(obs.blob);
  // Atrib sets no log flag on either entry, yet the integer is logged and the blob is not.
  EXPECT_FALSE(obs.log);
  EXPECT_EQ(DescreveCampoDicionario(d, "TCLIENTE", "VALOR", TTipoBanco::tbPostgreSQL, m).displayFormat, "#,##0.00");
  EXPECT_EQ(DescreveCampoDicionario(d, "TCLIENTE", "QTDE", TTipoBanco::tbPostgreSQL, m).displayFormat, "#,##0.000");
  const CampoDicionario aut = DescreveCampoDicionario(d, "TCLIENTE", "auto", TTipoBanco::tbPostgreSQL, m);
  // The field name and the column name part here: the field is called aut_, while coluna keeps
  // "auto", the name the database knows.
  EXPECT_EQ(aut.nome, "aut_");
  EXPECT_EQ(aut.coluna, "auto");
  EXPECT_TRUE(aut.autoIncremento);
  const CampoDicionario total = DescreveCampoDicionario(d, "TCLIENTE", "TOTAL", TTipoBanco::tbPostgreSQL, m);
  EXPECT_EQ(total.kind, FieldKind::fkAggregate);
  // An aggregate has no default value, so its entry carries the expression in ValorPadrao.
  EXPECT_EQ(total.expressao, "sum(VALOR)");
}

TEST(DescreveCampoDicionario, MissingFieldAndUnknownWord) {
  const Dicionario d = Dic();
  try {
    // The call sits in a try block because the text is compared too. ADD_FAILURE is reached only
    // when nothing was thrown.
    DescreveCampoDicionario(d, "TCLIENTE", "NAO_HA", TTipoBanco::tbPostgreSQL);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Campo não contrado TCLIENTE NAO_HA");
  }
  EXPECT_THROW(DescreveCampoDicionario(d, "TOUTRA", "NOME", TTipoBanco::tbPostgreSQL), std::runtime_error);
  try {
    DescreveCampoDicionario(d, "TCLIENTE", "ESTRANHO", TTipoBanco::tbPostgreSQL);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Tipo de campo desconhecido ftWideString");
  }
}

TEST(CampoMaiusculo, TextAndBlobStoredInUpperCase) {
  const Dicionario d = Dic();
  MemTable t;
  const CampoDicionario nome = DescreveCampoDicionario(d, "TCLIENTE", "NOME", TTipoBanco::tbPostgreSQL);
  const CampoDicionario obs = DescreveCampoDicionario(d, "TCLIENTE", "OBS", TTipoBanco::tbPostgreSQL);
  t.AddColumn(ColunaDoCampo(nome));
  t.AddColumn(ColunaDoCampo(obs));
  // The table is moved into the data set, so both columns have to be added before this line.
  DataSet ds(std::move(t));
  AplicaCampoDicionario(ds.FieldByName("NOME"), nome);
  AplicaCampoDicionario(ds.FieldByName("OBS"), obs);
  EXPECT_EQ(ds.FieldByName("NOME").tag, -1);
  EXPECT_EQ(ds.FieldByName("NOME").Label(), "Rótulo de NOME");
  ds.Open();
  ds.Insert();
  // The accented letters matter: upper-casing byte by byte would leave ã, ç and à as they are in
  // UTF-8.
  ds.FieldByName("NOME").SetValue("joão çà");
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "JOÃO ÇÀ");
  // Read after SetValue has returned, when the state must be false again.
  EXPECT_FALSE(PassandoPeloValidate(ds.FieldByName("NOME")));
  ds.FieldByName("OBS").SetValue(Value::FromBytes("{\\rtf1\\ansi {\\b texto} em negrito\\par}"));
  // std::get throws if the value is no longer held as bytes, so this line also checks that
  // upper-casing kept the kind of the value.
  const std::string obsTexto = std::get<Value::Bytes>(ds.FieldByName("OBS").AsValue().Raw()).data;
  // In rich text only the visible words may change. An upper-case \RTF1 would no longer be a valid
  // control word, so "RTF" must be absent while "TEXTO" is present.
  EXPECT_EQ(obsTexto.find("RTF"), std::string::npos);
  EXPECT_NE(obsTexto.find("TEXTO"), std::string::npos);
  ds.Post();
}

}  // namespace
}  // namespace vyn::data
