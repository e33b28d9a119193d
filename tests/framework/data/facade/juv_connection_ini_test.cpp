// The framework connection's ini file: where it is found, its aliases, the
// password at rest, and the driver set-up an alias gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/inifile.h"
#include "core/protected_value.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/framework_fixture.h"
#include "framework/util/embaralha.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;
using util::TTipoBanco;

// The tests share three folders from the base fixture: programa_ for the program, sistema_ for the
// system folder and root_ above them. Whatever ini a test needs it makes itself through Cria or
// Amostra, so a test that calls neither starts its search with no file in place.
class IniTest : public test::FrameworkFolder {
 protected:
  // The parent folders come first because a step may name a folder that does not exist yet, such
  // as sistema_/JUV. The content only makes the file real; the tests that use it compare paths and
  // do not read the key back.
  void Cria(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    IniFile ini(path);
    ini.WriteString("X", "Onde", path);
    ini.Save();
  }
  // Works on a copy, so tests may add, change and remove sections without touching the shared
  // fixture. The returned path lets a test open the same file through its own IniFile, beside the
  // connection.
  std::string Amostra() {
    const std::string destino = programa_ + "/VYN.ini";
    fs::copy_file(test::FixturePath("framework_ini/VYN.ini"), destino, fs::copy_options::overwrite_existing);
    return destino;
  }
};

TEST_F(IniTest, SearchGoesBesideTheProgramThenItsParentThenTheSystemFolders) {
  // Nothing anywhere: the last path tried is named.
  {
    TJUVConnection c;
    try {
      c.GetCaminhoDoIni();
      // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
      FAIL() << "no ini, yet found";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Nao encontrou o arquivo" + sistema_ + "/JUV/VYN.ini");
    }
  }
  struct Passo {
    std::string criar;   // created before the search
    std::string achado;  // what the search finds
  };
  // The steps run from the least preferred place to the most preferred, and files of earlier steps
  // stay on disk. Each step therefore proves that its place outranks all the former ones: in the
  // third, both files under sistema_ still exist and the parent folder wins. Reordering the rows
  // would break the expectations.
  const Passo passos[] = {
      {sistema_ + "/JUV/vyn.INI", sistema_ + "/JUV/vyn.INI"},  // any letter case
      {sistema_ + "/VYN.ini", sistema_ + "/VYN.ini"},
      {root_ + "/app/Vyn.Ini", root_ + "/app/Vyn.Ini"},          // the real parent, as spelled
      {programa_ + "/VYN.ini", programa_ + "/VYN.ini"},
  };
  for (const Passo& p : passos) {
    Cria(p.criar);
    // A new object for each step is essential, since an object keeps the first path it finds.
    TJUVConnection c;
    EXPECT_EQ(c.GetCaminhoDoIni(), p.achado) << p.criar;
  }
  // Found once per object: a file made later elsewhere is not noticed.
  TJUVConnection c;
  ASSERT_EQ(c.GetCaminhoDoIni(), programa_ + "/VYN.ini");
  // With the file gone, c still answers the remembered path, while the fresh object below searches
  // again and falls back to the parent's file left by the third step.
  fs::remove(programa_ + "/VYN.ini");
  EXPECT_EQ(c.GetCaminhoDoIni(), programa_ + "/VYN.ini");
  EXPECT_EQ(TJUVConnection().GetCaminhoDoIni(), root_ + "/app/Vyn.Ini");
}

TEST_F(IniTest, DoubledSlashesBecomeOneExceptAtTheStart) {
  Cria(programa_ + "/VYN.ini");
  // The leading slash is added to an absolute path, which gives two at the start, and these are
  // kept. The two at the end meet the separator before the file name, and that run shrinks to one.
  SetLocaisFramework({"/" + programa_ + "//", sistema_});
  EXPECT_EQ(TJUVConnection().GetCaminhoDoIni(), "/" + programa_ + "/VYN.ini");
  // Here the extra slash lands in the middle, right after the root_ part, so the expected result
  // is the plain path.
  SetLocaisFramework({std::string(programa_).insert(root_.size(), "/"), sistema_});
  EXPECT_EQ(TJUVConnection().GetCaminhoDoIni(), programa_ + "/VYN.ini");
}

TEST_F(IniTest, SampleFileAliasesListLoadAndRemove) {
  const std::string ini = Amostra();
  TJUVConnection c;
  EXPECT_EQ(c.ListaAlias(false), (std::vector<std::string>{"PLANTA", "MENU", "LEGADO"}));
  // With true, MENU is left out of the list; the other names keep their order.
  EXPECT_EQ(c.ListaAlias(true), (std::vector<std::string>{"PLANTA", "LEGADO"}));
  // An empty second argument means the ini found by the search, here the sample beside the
  // program.
  const TAlias planta = c.CarregaAlias("PLANTA", "");
  EXPECT_EQ(planta.Alias, "PLANTA");
  EXPECT_EQ(planta.TipoBanco, TTipoBanco::tbSQLServer);
  EXPECT_EQ(planta.HostName, "SRV-FABRICA\\SQLEXPRESS");
  EXPECT_EQ(planta.DataBase, "JUV");
  EXPECT_EQ(planta.UserName, "sa");
  EXPECT_EQ(planta.TipoAutenticacao, TTipoAutenticacaoSQLServer::taSQLServerAuthentication);
  EXPECT_EQ(planta.Password, "Fabrica#2024");
  EXPECT_EQ(c.CarregaAlias("LEGADO", "").Password, "masterkey");
  // A named file is read from its section "JUV"; a missing type is tbInterbase.
  IniFile outro(root_ + "/outro.ini");
  outro.WriteString("JUV", "TipoBanco", "tbPostgreSQL");
  outro.WriteString("JUV", "DataBase", "fabrica");
  outro.Save();
  // Once a file is named, the requested alias no longer counts: "PLANTA" is asked for and the
  // result is called "JUV".
  const TAlias juv = c.CarregaAlias("PLANTA", root_ + "/outro.ini");
  EXPECT_EQ(juv.Alias, "JUV");
  EXPECT_EQ(juv.TipoBanco, TTipoBanco::tbPostgreSQL);
  EXPECT_EQ(juv.DataBase, "fabrica");
  EXPECT_EQ(c.TipoBanco(root_ + "/outro.ini"), TTipoBanco::tbPostgreSQL);
  // An unknown alias does not throw. It comes back with the default type, so a caller cannot tell
  // it from an existing section without a type by this field.
  EXPECT_EQ(c.CarregaAlias("NENHUM", "").TipoBanco, TTipoBanco::tbInterbase);
  c.RemoveAlias("LEGADO");
  EXPECT_EQ(c.ListaAlias(false), (std::vector<std::string>{"PLANTA", "MENU"}));
  // Opened afresh from disk, to show that removing one section left its neighbour in the file.
  EXPECT_TRUE(IniFile(ini).SectionExists("PLANTA"));
}

TEST_F(IniTest, AddingAnAliasProtectsThePasswordAndCopiesItToMenu) {
  const std::string ini = programa_ + "/VYN.ini";
  TJUVConnection c;
  TAlias a;
  a.Alias = "FABRICA";
  a.TipoBanco = TTipoBanco::tbSQLServer;
  a.HostName = "srv,1433";
  a.DataBase = "JUV";
  a.UserName = "operador";
  // The ';', '=' and '}' have meaning in ini files or connection texts, and the password must come
  // back unchanged in spite of them.
  a.Password = "s3gr;edo=}";
  a.TipoAutenticacao = TTipoAutenticacaoSQLServer::taWindowsAuthentication;
  c.AdicionaAlias(a, true, ini);
  const IniFile f(ini);
  // The comparison covers the order of the keys as well as their names, so writing them in another
  // order fails here.
  EXPECT_EQ(f.Keys("FABRICA"), (std::vector<std::string>{"Alias", "TipoBanco", "Hostname", "Path", "CharSet", "DataBase",
                                                          "User_Name", "Password", "TipoAutenticacao", "Versao"}));
  EXPECT_EQ(f.ReadString("FABRICA", "Versao", ""), "0");
  EXPECT_EQ(f.ReadString("FABRICA", "TipoAutenticacao", ""), "1");
  // FABRICA has ten keys; the copy in MENU lacks one, which leaves nine.
  EXPECT_EQ(f.Keys("MENU").size(), 9u);  // no "Versao"
  EXPECT_EQ(f.ReadString("MENU", "Alias", ""), "MENU");
  const std::string guardada = f.ReadString("FABRICA", "Password", "");
  EXPECT_TRUE(guardada.starts_with("protegido:")) << guardada;
  // Searches the raw bytes of the whole file, so the plain password may not appear in the MENU
  // copy or under another key either.
  EXPECT_EQ(test::LeArquivo(ini).find("s3gr"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((programa_ + "/VYN.key").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(c.CarregaAlias("FABRICA", "").Password, "s3gr;edo=}");
  // As a protected value is tied to its section, MENU needs a value protected for itself; copying
  // FABRICA's stored text would fail as the next step shows.
  EXPECT_EQ(c.CarregaAlias("MENU", "").Password, "s3gr;edo=}");
  // A value moved onto another section does not decrypt there.
  IniFile g(ini);
  g.WriteString("MENU", "Password", guardada);
  g.Save();
  try {
    c.CarregaAlias("MENU", "");
    FAIL();
  } catch (const std::runtime_error& e) {
    // The message has to name the section and key that failed, yet carry no part of the password.
    EXPECT_NE(std::string(e.what()).find("[MENU] Password"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("s3gr"), std::string::npos);
  }
  // The framework's scrambled form is read as it is.
  g.WriteString("MENU", "Password", util::CriptografaSenhaConnection("operador", "antiga"));
  g.Save();
  // The text was scrambled with "operador", the same user name the alias was saved with, and no
  // "protegido:" prefix is needed for it to be read.
  EXPECT_EQ(c.CarregaAlias("MENU", "").Password, "antiga");
}

TEST_F(IniTest, ABlankAliasNameShowsTheErrorBoxAndWritesNothing) {
  const std::string ini = programa_ + "/VYN.ini";
  TJUVConnection c;
  TAlias a;
  // Three blanks count as no name, so the check goes beyond an empty string.
  a.Alias = "   ";
  c.AdicionaAlias(a, true, ini);
  // The refusal comes before any writing: not even an empty ini is left behind. The caller gets no
  // exception, only the one box recorded by spy_.
  EXPECT_FALSE(fs::exists(ini));
  const auto caixas = spy_->Caixas();
  ASSERT_EQ(caixas.size(), 1u);
  EXPECT_EQ(caixas[0].tipo, util::TipoCaixa::Erro);
  EXPECT_EQ(caixas[0].texto, "Insira corretamento o nome do Alias!");
  EXPECT_EQ(caixas[0].titulo, "Erro!");
  EXPECT_EQ(caixas[0].altura, 385);
  EXPECT_EQ(caixas[0].largura, 860);
}

// One connection passes through all the aliases, and later checks rely on what earlier ones left
// behind, such as the four map rules from PLANTA and the PG driver from PGA. Keep the order of the
// SetAlias calls.
TEST_F(IniTest, DriverSetUpPerKind) {
  const std::string ini = Amostra();
  TJUVConnection c;
  IniFile f(ini);
  f.WriteString("ODBC", "TipoBanco", "tbODBC");
  f.WriteString("ODBC", "Hostname", "dsn");
  f.WriteString("SEMTIPO", "Hostname", "h");
  f.WriteString("ORA", "TipoBanco", "tbOracle");
  f.WriteString("PGA", "TipoBanco", "tbPostgreSQL");
  f.WriteString("PGA", "Hostname", "db,5433");
  f.WriteString("PGA", "DataBase", "juv");
  f.Save();

  c.SetAlias("PLANTA");
  EXPECT_EQ(c.DriverName(), "MSSQL");
  // The whole list is compared, so both the order and the exact spelling of the settings are
  // fixed. The host is given twice, as Server and as HostName.
  EXPECT_EQ(c.Params(), (std::vector<std::string>{"User_Name=sa", "Password=Fabrica#2024", "Database=JUV",
                                                  "Server=SRV-FABRICA\\SQLEXPRESS", "SchemaOverride=sa.dbo",
                                                  "Prepare SQL=False", "ConnectTimeout=60", "Mars_Connection=True",
                                                  "HostName=SRV-FABRICA\\SQLEXPRESS", "BlobSize=-1",
                                                  "ErrorResourceFile=", "LocaleCode=0000",
                                                  "IsolationLevel=ReadCommitted"}));
  EXPECT_TRUE(c.OwnMapRules());
  ASSERT_EQ(c.MapRules().size(), 4u);
  EXPECT_EQ(c.MapRules()[0].origem, FieldType::dtAnsiString);
  EXPECT_EQ(c.MapRules()[0].destino, FieldType::dtWideString);
  EXPECT_EQ(c.MapRules()[3].origem, FieldType::dtCurrency);
  EXPECT_EQ(c.MapRules()[3].destino, FieldType::dtDouble);
  EXPECT_EQ(c.MapRules()[3].precisaoMax, 38);
  EXPECT_EQ(c.MapRules()[3].escalaMin, 10);

  c.SetAlias("LEGADO");
  EXPECT_EQ(c.DriverName(), "FB");
  // Database is put together from host, path and database: "servidor" + ":" + "/dados/" +
  // "JUV.FDB".
  EXPECT_EQ(c.Params(), (std::vector<std::string>{"CharacterSet=UTF8", "User_Name=SYSDBA", "Password=masterkey",
                                                  "Database=servidor:/dados/JUV.FDB"}));
  c.SetAlias("SEMTIPO");
  // SEMTIPO has only a host name, so the missing type falls back to tbInterbase, which selects the
  // FB driver.
  EXPECT_EQ(c.DriverName(), "FB");
  EXPECT_EQ(c.TipoBanco(), TTipoBanco::tbInterbase);

  c.SetAlias("ODBC");
  EXPECT_EQ(c.DriverName(), "ODBC");
  EXPECT_EQ(c.Params().back(), "DataSource=dsn");
  // The ini says tbODBC, but after SetAlias the connection reports SQL Server, so code that
  // branches on TipoBanco() takes the SQL Server path.
  EXPECT_EQ(c.TipoBanco(), TTipoBanco::tbSQLServer);  // from then on

  c.SetAlias("PGA");
  EXPECT_EQ(c.DriverName(), "PG");
  // The port stays attached to the host after the comma; it is not split into a setting of its
  // own.
  EXPECT_EQ(c.Params()[3], "Server=db,5433");
  // Oracle leaves driver and settings as they were; blanks change nothing.
  c.SetAlias("ORA");
  EXPECT_EQ(c.DriverName(), "PG");
  EXPECT_EQ(c.MapRules().size(), 4u);
  c.SetAlias("   ");
  // The blank name itself is stored, although driver and settings stay those of the previous
  // alias.
  EXPECT_EQ(c.GetAlias(), "   ");
  c.SetAliasPeloEXE(false);
  // Neither this setter nor SetLogAtivo changes what its getter returns.
  EXPECT_TRUE(c.GetAliasPeloEXE());
  c.SetLogAtivo(true);
  EXPECT_FALSE(c.GetLogAtivo());
  EXPECT_TRUE(c.GetCarregarTabelasSistema());
  EXPECT_FALSE(c.GetExibeMsgErroExecuteDirect());
  EXPECT_EQ(c.DriverName(), "PG");
}

TEST_F(IniTest, KindsThatDoNotConnectAreRefusedWithTheLayersError) {
  Amostra();
  for (const char* alias : {"LEGADO"}) {
    // Clears the recorded boxes so that the count below belongs to this alias alone.
    spy_->Limpar();
    TJUVConnection c;
    c.SetAlias(alias);
    // Open does not throw for an unsupported driver: the failure shows as one error box and a
    // connection that stays closed, so callers must ask Connected().
    c.Open();
    EXPECT_FALSE(c.Connected());
    const auto caixas = spy_->Caixas();
    ASSERT_EQ(caixas.size(), 1u);
    EXPECT_EQ(caixas[0].altura, 396);
    EXPECT_NE(caixas[0].texto.find("Erro: driver 'FB' is not supported"), std::string::npos) << caixas[0].texto;
  }
}

TEST_F(IniTest, OnInterbaseACommitStatementIsSkippedWhole) {
  Amostra();
  TJUVConnection c;
  c.SetAlias("LEGADO");
  c.ExecuteDirect("COMMIT");  // nothing at all, not even an attempt to connect
  EXPECT_FALSE(c.InTransaction());
  EXPECT_FALSE(c.Connected());
  // With this flag on, the failed attempt to connect reaches the caller as an exception, which
  // proves that the statement was not skipped like COMMIT.
  c.SetExibeMsgErroExecuteDirect(true);
  EXPECT_THROW(c.ExecuteDirect("select 1"), DatabaseError);  // anything else tries
}

TEST_F(IniTest, MapRulesRetypeResultColumns) {
  Amostra();
  TJUVConnection c;
  // Choosing the alias is enough to load the map rules; the connection is never opened here.
  c.SetAlias("PLANTA");
  MemTable t;
  t.AddColumn({"A", FieldType::dtAnsiString, 10});
  t.AddColumn({"M", FieldType::dtCurrency});
  t.AddColumn({"D", FieldType::dtDateTime});
  t.AppendRow({Value("texto"), Value::FromDecimalText("12.3456"), Value::FromDateTime(45000.5)});
  // A row of nulls, to check that retyping a column does not turn null into zero or an empty text.
  t.AppendRow({Value(), Value(), Value()});
  c.AplicaMapeamento(t);
  EXPECT_EQ(t.Columns()[0].type, FieldType::dtWideString);
  EXPECT_EQ(t.Columns()[1].type, FieldType::dtDouble);
  // No rule applies to date columns, so this one keeps its type.
  EXPECT_EQ(t.Columns()[2].type, FieldType::dtDateTime);
  EXPECT_EQ(t.Get(0, 0), Value("texto"));
  // The cell is converted along with the column: the decimal 12.3456 is now a double.
  EXPECT_EQ(t.Get(0, 1), Value(12.3456));
  EXPECT_TRUE(t.Get(1, 1).IsNull());
}

TEST(JUVConnectionConversions, AuthenticationAndTypeTexts) {
  using A = TTipoAutenticacaoSQLServer;
  struct Caso {
    TTipoBanco tipo;
    A autenticacao;
    int numero;
  };
  // Only SQL Server has a number here; the other kinds in the table give -1 whatever the
  // authentication. On SQL Server taNone shares 1 with Windows authentication, so taNone does not
  // survive a trip to a number and back.
  const Caso casos[] = {
      {TTipoBanco::tbSQLServer, A::taSQLServerAuthentication, 0}, {TTipoBanco::tbSQLServer, A::taWindowsAuthentication, 1},
      {TTipoBanco::tbSQLServer, A::taNone, 1},                    {TTipoBanco::tbInterbase, A::taSQLServerAuthentication, -1},
      {TTipoBanco::tbOracle, A::taWindowsAuthentication, -1},     {TTipoBanco::tbODBC, A::taSQLServerAuthentication, -1},
      {TTipoBanco::tbPostgreSQL, A::taNone, -1},
  };
  for (const Caso& k : casos) {
    EXPECT_EQ(TJUVConnection::TipoAutenticacaoToInt(k.tipo, k.autenticacao), k.numero);
    EXPECT_EQ(TJUVConnection::TipoAutenticacaoToStr(k.tipo, k.autenticacao), std::to_string(k.numero));
  }
  // The way back does not look at the kind in the same manner: Oracle with 1 still gives Windows
  // authentication, though the other direction gives -1.
  EXPECT_EQ(TJUVConnection::IntToTipoAutenticacao(TTipoBanco::tbOracle, 1), A::taWindowsAuthentication);
  EXPECT_EQ(TJUVConnection::IntToTipoAutenticacao(TTipoBanco::tbSQLServer, 0), A::taSQLServerAuthentication);
  EXPECT_EQ(TJUVConnection::IntToTipoAutenticacao(TTipoBanco::tbSQLServer, -1), A::taNone);
  // Numbers outside the known ones, and texts that are not numbers, become taNone without an
  // exception.
  EXPECT_EQ(TJUVConnection::IntToTipoAutenticacao(TTipoBanco::tbSQLServer, 7), A::taNone);
  EXPECT_EQ(TJUVConnection::StrToTipoAutenticacao(TTipoBanco::tbSQLServer, "1"), A::taWindowsAuthentication);
  EXPECT_EQ(TJUVConnection::StrToTipoAutenticacao(TTipoBanco::tbSQLServer, "x"), A::taNone);
  for (const TTipoBanco t : {TTipoBanco::tbInterbase, TTipoBanco::tbMySQL, TTipoBanco::tbOracle, TTipoBanco::tbSQLServer,
                             TTipoBanco::tbODBC, TTipoBanco::tbPostgreSQL})
    EXPECT_EQ(TJUVConnection::StrToTipoBanco(TJUVConnection::TipoBancoToStr(t)), t);
  EXPECT_EQ(TJUVConnection::TipoBancoToStr(TTipoBanco::tbSQLServer), "tbSQLServer");
  // The text maps exactly.
  EXPECT_EQ(TJUVConnection::StrToTipoBanco("tbsqlserver"), TTipoBanco::tbInterbase);
  EXPECT_EQ(TJUVConnection::StrToTipoBanco(""), TTipoBanco::tbInterbase);
}

TEST(JUVConnectionConversions, UserAndPasswordInOneText) {
  // User and password characters alternate, and the shorter text is filled with blanks: u-p, s-w,
  // then u, a, r, i and o each with a blank, 14 characters in all.
  EXPECT_EQ(TJUVConnection::MontaSenha("usuario", "pw"), "upswu a r i o ");
  EXPECT_EQ(TJUVConnection::DesmontaSenha("upswu a r i o "), "pw");
  // Here the password is the longer one. Its outer blanks cannot be told from the filling, so they
  // are lost on the way back and " senha " returns as "senha".
  EXPECT_EQ(TJUVConnection::DesmontaSenha(TJUVConnection::MontaSenha("a", " senha ")), "senha");
  EXPECT_EQ(TJUVConnection::MontaSenha("", ""), "");
  EXPECT_EQ(TJUVConnection::DesmontaSenha(""), "");
}

TEST_F(IniTest, ConnectionTextFromTheAliasKeys) {
  const std::string ini = Amostra();
  TJUVConnection c;
  c.SetAlias("LEGADO");
  std::string host, path, banco, caminho;
  // False does not mean that nothing was read: the three texts are filled all the same.
  EXPECT_FALSE(c.RetornaDadosConexao(host, path, banco));
  EXPECT_EQ(host + "|" + path + "|" + banco, "servidor|/dados/|JUV.FDB");
  EXPECT_FALSE(c.RetornaDadosConexao(caminho));
  EXPECT_EQ(caminho, "servidor:/dados/JUV.FDB");
  IniFile f(ini);
  f.WriteString("LEGADO", "DataBase", "");
  f.WriteString("LEGADO", "Path", "c:");  // "srv:c:" loses its last two characters
  f.WriteString("LEGADO", "Hostname", "srv");
  f.Save();
  // The file was changed through another IniFile without a new SetAlias, so this call must read
  // the keys from disk again.
  c.RetornaDadosConexao(caminho);
  EXPECT_EQ(caminho, "srv:");
  EXPECT_EQ(c.INILeString("LEGADO", "CharSet", "x"), "WIN1252");
  EXPECT_EQ(c.INILeString("LEGADO", "Nada", "padrao"), "padrao");
  c.INIGravaString("LEGADO", "Nova", "1");
  // A separate IniFile sees the key at once, so the write is saved without a further call.
  EXPECT_EQ(IniFile(ini).ReadString("LEGADO", "Nova", ""), "1");
}

}  // namespace
}  // namespace vyn::data

namespace vyn::data {
namespace {

TEST(DictionaryCacheFormat, RoundTripsAndRefusesEveryCutOrFlippedByte) {
  TArrayOfTabela tabelas(3);
  for (int i = 0; i < 3; ++i) {
    TSTabela& t = tabelas[i];
    t.NomeTabela = "T" + std::to_string(i);
    // The values 0, -1 and -2 make sure that negative numbers keep their sign.
    t.Versao = -i;
    t.PesquisaAvancada = i % 2;
    t.RelacionamentoTabelaPai = {{"A", "B"}};
    t.Campos.resize(2);
    t.Campos[0].Campo = "CÓDIGO";
    t.Campos[0].ValoresLista = {{"Ativo", "A"}};
    // The empty second half must return as an empty text, without shifting the fields after it.
    t.Campos[1].CamposLookup = {{"X", "Y"}, {"Z", ""}};
    t.Campos[1].Precisao_decimal = 1 << 30;
    t.IndicePrimario = "CÓDIGO";
  }
  const std::string bytes = SerializaDicionario(tabelas);
  TArrayOfTabela lidas;
  ASSERT_TRUE(DesserializaDicionario(bytes, lidas));
  EXPECT_EQ(lidas, tabelas);
  TArrayOfTabela vazio;
  ASSERT_TRUE(DesserializaDicionario(SerializaDicionario({}), vazio));
  EXPECT_TRUE(vazio.empty());
  // Each shorter length is tried, from the empty text up to one byte less than the whole, and each
  // must be refused.
  for (size_t n = 0; n < bytes.size(); ++n) {
    TArrayOfTabela x;
    EXPECT_FALSE(DesserializaDicionario(std::string_view(bytes).substr(0, n), x)) << n;
    std::string flipped = bytes;
    // Flipping one bit always changes the byte, and often into something still plausible: 'T'
    // (0x54) becomes 't' (0x74). Such a change leaves lengths and structure intact, so the reader
    // has to check the content too.
    flipped[n] = static_cast<char>(flipped[n] ^ 0x20);
    EXPECT_FALSE(DesserializaDicionario(flipped, x)) << n;
  }
}

TEST(DictionaryIndex, NamesCompareIgnoringCaseAndTheFirstOfANameWins) {
  TArrayOfTabela tabelas(3);
  tabelas[0].NomeTabela = "TB";
  tabelas[1].NomeTabela = "tb";
  tabelas[2].NomeTabela = "TA";
  tabelas[2].Campos.resize(3);
  tabelas[2].Campos[0].Campo = "b";
  tabelas[2].Campos[1].Campo = "A";
  tabelas[2].Campos[2].Campo = "a";
  // Takes over the tables, so the local array must not be used after this line.
  const Dicionario d(std::move(tabelas));
  EXPECT_EQ(d.PosTabela("tB"), 0);
  EXPECT_EQ(d.PosTabela("ta"), 2);
  EXPECT_EQ(d.PosTabela("T"), -1);
  EXPECT_EQ(d.PosTabela(""), -1);
  // The fields are "b", "A", "a": "A" and "a" are equal to the search and the earlier position, 1,
  // wins. Results are positions in the original array, not in a sorted one.
  EXPECT_EQ(d.PosCampo(2, "a"), 1);
  EXPECT_EQ(d.PosCampo(2, "B"), 0);
  EXPECT_EQ(d.PosCampo(2, "c"), -1);
  // This table has no fields. The two calls after it pass table positions out of range, including
  // the -1 that PosTabela gives for an unknown name, so the two lookups can be chained.
  EXPECT_EQ(d.PosCampo(0, "a"), -1);
  EXPECT_EQ(d.PosCampo(7, "a"), -1);
  EXPECT_EQ(d.PosCampo(-1, "a"), -1);
}

}  // namespace
}  // namespace vyn::data
