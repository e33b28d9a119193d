// Scripts on QJSEngine: the component routines over Qt's meta-object data
// (names in any case and without accents, dotted paths, the conversions,
// the marked methods), what a script can and cannot reach, the time limit,
// the refusal of Pascal scripts and the editor's colouring.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <chrono>
#include <memory>
#include <thread>

#include "core/dataset/dataset.h"
#include "core/inifile.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/ui/com_caixas.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/screens/funcoes_script.h"
#include "framework/ui/screens/marca_script.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/screens/vyn_rtti_script.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "support/janela.h"
#include "support/wait.h"

namespace vyn::ui {

// A component with marked and unmarked methods and properties of each kind.
class AlvoScript : public QWidget {
  Q_OBJECT
  Q_PROPERTY(Modo modo MEMBER modo_)
  Q_PROPERTY(Opcoes opcoes READ Opcoes_ WRITE SetOpcoes)
  Q_PROPERTY(double fator MEMBER fator_)
  Q_PROPERTY(qlonglong grande MEMBER grande_)
  Q_PROPERTY(QObject* vizinho MEMBER vizinho_)
  Q_PROPERTY(QObject* fixo READ Fixo)

 public:
  enum Modo { mdNormal, mdEspecial };
  Q_ENUM(Modo)
  enum Opcao { opA = 1, opB = 2, opC = 4 };
  Q_DECLARE_FLAGS(Opcoes, Opcao)
  Q_FLAG(Opcoes)

  explicit AlvoScript(QWidget* pai = nullptr) : QWidget(pai) {}

  VYN_SCRIPT Q_INVOKABLE QString Zero() { return "zero"; }
  VYN_SCRIPT Q_INVOKABLE int Dois(int a, int b) { return a + b; }
  VYN_SCRIPT Q_INVOKABLE QString Dois(const QString& a, const QString& b, const QString& c) { return a + b + c; }
  VYN_SCRIPT Q_INVOKABLE QString Ação(const QString& a) { return "acao " + a; }
  VYN_SCRIPT Q_INVOKABLE QString Tipos(Modo m, const QDateTime& d, QObject* o, double f) {
    return QString("%1 %2 %3 %4").arg(int(m)).arg(d.toString("dd/MM/yyyy hh:mm")).arg(o ? o->objectName() : "-").arg(f);
  }
  Q_INVOKABLE QString Secreto() { return "secreto"; }
  QObject* Fixo() const { return vizinho_; }
  Opcoes Opcoes_() const { return opcoes_; }
  void SetOpcoes(Opcoes o) { opcoes_ = o; }

  Modo modo_ = mdNormal;
  Opcoes opcoes_;
  double fator_ = 1;
  qlonglong grande_ = 0;
  QObject* vizinho_ = nullptr;
};

// Runs a script of its own from inside a script.
class Aninhado : public QObject {
  Q_OBJECT
 public:
  Aninhado(TVYNScripter& scripter, QObject* pai) : QObject(pai), scripter_(scripter) {}
  VYN_SCRIPT Q_INVOKABLE bool Roda() { return scripter_.Executa("1").Ok; }

 private:
  TVYNScripter& scripter_;
};

namespace {

QString Erro(const std::function<void()>& f) {
  try {
    f();
  } catch (const ErroScript& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

class ScriptTest : public test::ComCaixas {
 protected:
  void SetUp() override {
    ComCaixas::SetUp();
    // The test's own classes join the framework's for scripts.
    RegistraClasseVisivelScript<AlvoScript>("AlvoScript");
    RegistraClasseVisivelScript<Aninhado>("Aninhado");
    form_ = std::make_unique<TTTela>();
    form_->setObjectName("FRMTeste");
    alvo_ = new AlvoScript(form_.get());
    alvo_->setObjectName("Alvo");
    edit_ = new TTBEdit(alvo_);  // below another component: still the form's
    edit_->setObjectName("Edit1");
    vizinho_ = new TTBEdit(form_.get());
    vizinho_->setObjectName("Vizinho");
  }
  void TearDown() override {
    form_.reset();
    SetLimiteTempoScript(std::chrono::seconds(10));
    ComCaixas::TearDown();
  }
  // An engine with the routines and the form under its name.
  std::unique_ptr<TVYNScripter> Motor() {
    auto m = std::make_unique<TVYNScripter>();
    RegistrarBibliotecasScript(*m);
    m->AddComponent(form_.get());
    return m;
  }
  std::unique_ptr<TTTela> form_;
  AlvoScript* alvo_;
  TTBEdit* edit_;
  TTBEdit* vizinho_;
};

TEST(RemoverAcentos, TrocaSoAsLetrasDaTabela) {
  EXPECT_EQ(RemoverAcentos("àâêôûãõáéíóúçü ÀÂÊÔÛÃÕÁÉÍÓÚÇÜ"), "aaeouaoaeioucu AAEOUAOAEIOUCU");
  // è, ì, ñ are not in the table.
  EXPECT_EQ(RemoverAcentos("èìñ Ação-1"), "èìñ Acao-1");
  struct Caso {
    const char *a, *b;
    bool igual;
  } casos[] = {
      {" Ação ", "ACAO", true}, {"frm", "FRM", true}, {"Frmé", "FRME", true}, {"FRM1", "FRM", false}, {"", "  ", true}};
  for (const auto& c : casos) EXPECT_EQ(MesmoNome(c.a, c.b), c.igual) << c.a << " / " << c.b;
}

TEST_F(ScriptTest, LocalizarComponentePorDonoENome) {
  EXPECT_EQ(LocalizarComponente(form_.get(), "edit1"), edit_);
  EXPECT_EQ(LocalizarComponente(form_.get(), "Nenhum"), nullptr);
  // Owner.Name: the owner among the top-level windows and modules, by the
  // relaxed comparison.
  form_->setObjectName("FRMÉ");
  EXPECT_EQ(LocalizarComponente(nullptr, "Frme.Edit1"), edit_);
  EXPECT_EQ(LocalizarComponente(nullptr, " frmé .EDIT1"), edit_);
  EXPECT_EQ(LocalizarComponente(nullptr, "Outro.Edit1"), nullptr);
  TDataModule modulo;
  modulo.setObjectName("dmTeste");
  auto* fonte = new TDataSource(&modulo);
  fonte->setObjectName("dsTeste");
  RegistraModulo(&modulo);
  EXPECT_EQ(LocalizarComponente(nullptr, "DMTESTE.dsteste"), fonte);
  RemoveModulo(&modulo);
  EXPECT_EQ(LocalizarComponente(nullptr, "DMTESTE.dsteste"), nullptr);
}

TEST_F(ScriptTest, SetarPropriedadeConverteOTextoPeloTipo) {
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "Font.Size", "12"));
  EXPECT_EQ(alvo_->font().pointSize(), 12);
  EXPECT_TRUE(SetarPropriedade(form_.get(), "alvo", "font.bold", "True"));
  EXPECT_TRUE(alvo_->font().bold());
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Edit1", "Text", "olá"));
  EXPECT_EQ(edit_->text(), "olá");
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Edit1", "enabled", "false"));
  EXPECT_FALSE(edit_->isEnabled());
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "Modo", "mdEspecial"));
  EXPECT_EQ(alvo_->modo_, AlvoScript::mdEspecial);
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "opcoes", "[opA,opC]"));
  EXPECT_EQ(int(alvo_->opcoes_), 5);
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "fator", "2,5"));  // the regional decimal comma
  EXPECT_DOUBLE_EQ(alvo_->fator_, 2.5);
  // Numbers that are none fall back to 0.
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "fator", "abc"));
  EXPECT_DOUBLE_EQ(alvo_->fator_, 0);
  alvo_->grande_ = 9;
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "grande", "x1"));
  EXPECT_EQ(alvo_->grande_, 0);
  // Value types inside properties: the copy is written back.
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "Geometry.Width", "77"));
  EXPECT_EQ(alvo_->width(), 77);
  // An object property takes the component the text names.
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "vizinho", "Vizinho"));
  EXPECT_EQ(alvo_->vizinho_, vizinho_);
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Alvo", "vizinho", "Nenhum"));
  // A path through an object property needs a writable one holding an object.
  EXPECT_TRUE(SetarPropriedade(form_.get(), "Alvo", "Vizinho.Text", "pelo vizinho"));
  EXPECT_EQ(vizinho_->text(), "pelo vizinho");
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Alvo", "Fixo.Text", "x"));
  alvo_->vizinho_ = nullptr;
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Alvo", "Vizinho.Text", "x"));
  // Missing components, properties and members, read-only properties.
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Nenhum", "text", "x"));
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Edit1", "Nada", "x"));
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Alvo", "Font.Nada", "x"));
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Alvo", "Nada.Size", "x"));
  EXPECT_FALSE(SetarPropriedade(form_.get(), "Alvo", "width", "5"));
}

TEST_F(ScriptTest, SetarPropriedadeRecusaNomesQueAEnumeracaoNaoTem) {
  EXPECT_EQ(Erro([&] { SetarPropriedade(form_.get(), "Alvo", "Modo", "mdOutro"); }),
            "Invalid property element: mdOutro");
  EXPECT_EQ(alvo_->modo_, AlvoScript::mdNormal);
  EXPECT_EQ(Erro([&] { SetarPropriedade(form_.get(), "Alvo", "opcoes", "[opA,opZ]"); }),
            "Invalid property element: opZ");
  EXPECT_EQ(Erro([&] { SetarPropriedade(form_.get(), "Edit1", "enabled", "talvez"); }),
            "Invalid property element: talvez");
}

TEST_F(ScriptTest, ExecutarMetodoChamaSoOsMarcados) {
  EXPECT_EQ(ExecutarMetodo(form_.get(), "Zero", "Alvo", "").toString(), "zero");
  EXPECT_EQ(ExecutarMetodo(form_.get(), " zero ", "alvo", "  ").toString(), "zero");
  // The part count picks among methods of one name.
  EXPECT_EQ(ExecutarMetodo(form_.get(), "Dois", "Alvo", "2; 3").toInt(), 5);
  EXPECT_EQ(ExecutarMetodo(form_.get(), "DOIS", "Alvo", "a, b ;c").toString(), "abc");
  EXPECT_EQ(ExecutarMetodo(form_.get(), "acao", "Alvo", "x").toString(), "acao x");
  EXPECT_EQ(ExecutarMetodo(form_.get(), "Tipos", "Alvo", "mdEspecial; 05/03/2024 10:30; Vizinho; 2").toString(),
            "1 05/03/2024 10:30 Vizinho 2");
  // Parts split at "," too: a decimal comma makes two.
  EXPECT_EQ(Erro([&] { ExecutarMetodo(form_.get(), "Tipos", "Alvo", "mdNormal; 05/03/2024; Vizinho; 1,5"); }),
            "method Tipos not found");
  // A property of that name gives its value.
  EXPECT_EQ(ExecutarMetodo(form_.get(), "objectName", "Edit1", "").toString(), "Edit1");
  struct Caso {
    const char *metodo, *args;
  } casos[] = {{"Secreto", ""}, {"close", ""}, {"deleteLater", ""}, {"Dois", "1"}, {"Zero", "1"}, {"Nada", ""}};
  for (const auto& c : casos)
    EXPECT_EQ(Erro([&] { ExecutarMetodo(form_.get(), c.metodo, "Alvo", c.args); }),
              QString("method %1 not found").arg(c.metodo));
  EXPECT_EQ(Erro([&] { ExecutarMetodo(form_.get(), "Tipos", "Alvo", "mdX; 05/03/2024; Vizinho; 1"); }),
            "Invalid property element: mdX");
  EXPECT_FALSE(Erro([&] { ExecutarMetodo(form_.get(), "Zero", "Nenhum", ""); }).isEmpty());
}

TEST_F(ScriptTest, ValorPropriedadeComoTexto) {
  alvo_->modo_ = AlvoScript::mdEspecial;
  alvo_->opcoes_ = AlvoScript::Opcoes(AlvoScript::opA) | AlvoScript::opB;
  alvo_->fator_ = 2.5;
  alvo_->vizinho_ = vizinho_;
  QFont f = alvo_->font();
  f.setPointSize(14);
  alvo_->setFont(f);
  edit_->setText("abc");
  struct Caso {
    const char *objeto, *propriedade, *texto;
  } casos[] = {{"Alvo", "modo", "mdEspecial"}, {"Alvo", "Opcoes", "opA|opB"}, {"Alvo", "fator", "2,5"},
               {"Alvo", "vizinho", "Vizinho"}, {"Alvo", "Font.Size", "14"},   {"Edit1", "text", "abc"},
               {"Edit1", "enabled", "True"},   {"Nenhum", "text", "(empty)"}, {"Edit1", "Nada", "(empty)"},
               {"Alvo", "Vizinho.Text", ""}};
  for (const auto& c : casos)
    EXPECT_EQ(ValorPropriedade(form_.get(), c.objeto, c.propriedade), c.texto) << c.objeto << "." << c.propriedade;
}

TEST_F(ScriptTest, CriarComponenteSoDeClassesRegistradas) {
  RegistraClassesScript();
  QObject* novo = CriarComponente(form_.get(), "TJUVcxLabel", "lbNovo", "Alvo");
  ASSERT_NE(novo, nullptr);
  EXPECT_EQ(LocalizarComponente(form_.get(), "lbNovo"), novo);
  EXPECT_EQ(static_cast<QWidget*>(novo)->parentWidget(), alvo_);
  EXPECT_FALSE(static_cast<QWidget*>(novo)->isHidden());
  QObject* solto = CriarComponente(form_.get(), "ttbedit", "edSolto", "");
  EXPECT_EQ(static_cast<QWidget*>(solto)->parentWidget(), form_.get());
  EXPECT_TRUE(static_cast<QWidget*>(solto)->isHidden());
  // A screen stays a window, owned by the form.
  auto* tela = qobject_cast<QWidget*>(CriarComponente(form_.get(), "TTTela", "FMNova", "Alvo"));
  ASSERT_NE(tela, nullptr);
  EXPECT_TRUE(tela->isWindow());
  EXPECT_TRUE(tela->isHidden());
  EXPECT_EQ(LocalizarComponente(form_.get(), "fmnova"), tela);
  EXPECT_EQ(Erro([&] { CriarComponente(form_.get(), "QProcess", "p", ""); }), "Class QProcess not found");
  EXPECT_EQ(Erro([&] { CriarComponente(form_.get(), "QFile", "f", ""); }), "Class QFile not found");
  EXPECT_FALSE(Erro([&] { CriarComponente(form_.get(), "TJUVcxLabel", "x", "Nenhum"); }).isEmpty());
  EXPECT_EQ(LocalizarComponente(form_.get(), "x"), nullptr);
}

TEST_F(ScriptTest, OScriptAlcancaSoOQueFoiRegistrado) {
  auto m = Motor();
  // No process, file, network, module or host API in the engine.
  const ResultadoScript r = m->Executa(
      "[typeof Qt, typeof XMLHttpRequest, typeof fetch, typeof require, typeof process, typeof print,"
      " typeof console, typeof importScripts, typeof QProcess, typeof QFile, typeof FRMTeste.deleteLater,"
      " typeof FRMTeste.parent, typeof FRMTeste.children, typeof FRMTeste.objectNameChanged,"
      " typeof Function.prototype.disconnect].join(',')");
  ASSERT_TRUE(r.Ok) << r.Erro.toStdString();
  EXPECT_EQ(r.Valor.toString(), QString("undefined,").repeated(14) + "undefined");
  EXPECT_FALSE(m->Executa("import('/etc/passwd')").Ok);
  struct Caso {
    const char* script;
    const char* erro;
  } casos[] = {
      {"CriarComponente(FRMTeste, 'QProcess', 'p', '')", "Class QProcess not found"},
      {"CriarComponente(FRMTeste, 'QNetworkAccessManager', 'n', '')", "Class QNetworkAccessManager not found"},
      {"ExecutarMetodo(FRMTeste, 'Secreto', 'Alvo', '')", "method Secreto not found"},
      {"ExecutarMetodo(FRMTeste, 'close', 'Alvo', '')", "method close not found"},
      {"SetarPropriedade(FRMTeste, 'Alvo', 'modo', 'mdX')", "Invalid property element: mdX"},
      {"Alvo.Zero()", "Alvo is not defined"},
      {"function f() { return f() + 1; } f()", "Maximum call stack size exceeded"},
  };
  for (const auto& c : casos) {
    const ResultadoScript e = m->Executa(c.script);
    EXPECT_FALSE(e.Ok) << c.script;
    EXPECT_TRUE(e.Erro.contains(c.erro)) << c.script << ": " << e.Erro.toStdString();
  }
  EXPECT_EQ(LocalizarComponente(form_.get(), "p"), nullptr);
}

TEST_F(ScriptTest, OsRotinasDoScript) {
  auto m = Motor();
  m->AddComponent(edit_);
  const ResultadoScript r = m->Executa(
      "SetarPropriedade(FRMTeste, 'Edit1', 'text', 'x');"
      "CriarComponente(FRMTeste, 'TJUVcxLabel', 'lbScript', 'Alvo');"
      "SetarPropriedade(FRMTeste, 'lbScript', 'text', 'criado');"
      "[ValorPropriedade(FRMTeste, 'Edit1', 'text'), ExecutarMetodo(FRMTeste, 'Dois', 'Alvo', '4,5'),"
      " ValorPropriedade(FRMTeste, 'lbScript', 'text'), RemoverAcentos('Ação'), Maiusculo('abc'),"
      " ValorPropriedade(FRMTeste, 'Nenhum', 'text'), CorPreactor(1), cstUltimaVisao,"
      " FormDoControle(Edit1) === FRMTeste].join('|')");
  ASSERT_TRUE(r.Ok) << r.Erro.toStdString();
  EXPECT_EQ(r.Valor.toString(), "x|9|criado|Acao|ABC|(empty)|Azul|LG_ULTIMA_VISAO|true");
  spy_->Responde(1);
  const ResultadoScript caixas = m->Executa("ShowMessage('oi'); MsgConfirmacao('Continuar?')");
  ASSERT_TRUE(caixas.Ok) << caixas.Erro.toStdString();
  EXPECT_TRUE(caixas.Valor.toBool());
  const auto eventos = spy_->Eventos();
  ASSERT_GE(eventos.size(), 2u);
  EXPECT_EQ(eventos[0], "mensagem oi");
}

TEST_F(ScriptTest, DadosEModuloDaEmpresa) {
  auto dados = std::make_unique<DataSet>(test::Produtos());
  dados->Open();
  TdmEmpresa dm;
  auto* fonte = new TDataSource(&dm);
  fonte->setObjectName("dsProdutos");
  fonte->SetDataSet(dados.get());
  RegistraModulo(&dm);
  auto m = Motor();
  RemoveModulo(&dm);
  EXPECT_TRUE(m->Registrado("dmEmpresa_dsProdutos"));
  const ResultadoScript r = m->Executa(
      "var ds = dmEmpresa_dsProdutos; var nomes = [];"
      "for (ds.First(); !ds.Eof(); ds.Next()) nomes.push(ds.Campo('NOME'));"
      "ds.First(); ds.Edit(); ds.SetCampo('QTDE', '42'); ds.Post();"
      "nomes.join(',') + ' ' + ds.RecordCount()");
  ASSERT_TRUE(r.Ok) << r.Erro.toStdString();
  EXPECT_EQ(r.Valor.toString(), "Parafuso,Porca,Arruela 3");
  dados->First();
  EXPECT_EQ(dados->FieldByName("QTDE").AsInteger(), 42);
  const ResultadoScript e = m->Executa("dmEmpresa_dsProdutos.Campo('NADA')");
  EXPECT_FALSE(e.Ok);
  EXPECT_FALSE(m->Executa("dmEmpresa_dsProdutos.SetCampo('QTDE', 'muitos')").Ok);
}

// A box that takes longer than the limit: its time is not counted.
class NotifierLento : public test::NotifierSpy {
 public:
  void MensagemSimples(const std::string& texto) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    NotifierSpy::MensagemSimples(texto);
  }
};

TEST_F(ScriptTest, UmLacoSemFimParaNoLimite) {
  SetLimiteTempoScript(std::chrono::milliseconds(300));
  auto m = Motor();
  const auto inicio = std::chrono::steady_clock::now();
  const ResultadoScript r = m->Executa("while (true) {}");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, test::kWaitLimit);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Erro, QString::fromUtf8(kScriptTempoEsgotado).arg(0.3));
  EXPECT_FALSE(m->Executa("for (;;) { Maiusculo('a'); }").Ok);
  // The engine runs again afterwards.
  const ResultadoScript depois = m->Executa("1 + 1");
  ASSERT_TRUE(depois.Ok) << depois.Erro.toStdString();
  EXPECT_EQ(depois.Valor.toInt(), 2);
  // A run inside the run keeps the outer run's clock.
  auto* aninhado = new Aninhado(*m, form_.get());
  aninhado->setObjectName("Aninhado");
  const ResultadoScript externo = m->Executa("ExecutarMetodo(FRMTeste, 'Roda', 'Aninhado', ''); while (true) {}");
  EXPECT_FALSE(externo.Ok);
  EXPECT_EQ(externo.Erro, QString::fromUtf8(kScriptTempoEsgotado).arg(0.3));
  util::SetNotifier(std::make_shared<NotifierLento>());
  const ResultadoScript caixa = m->Executa("ShowMessage('devagar'); 3");
  EXPECT_TRUE(caixa.Ok) << caixa.Erro.toStdString();
}

// A box whose window runs the event loop while it waits, as a real one
// does: what was posted meanwhile (a script's promise reactions) is
// delivered then.
class NotifierComLaco : public test::NotifierSpy {
 public:
  void MensagemSimples(const std::string& texto) override {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    NotifierSpy::MensagemSimples(texto);
  }
};

// Delivers what the event loop has queued, as the screen's next turns do.
void RodaLacoDeEventos() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Work a script queues runs on later turns of the event loop, after its
// run: there the engine is interrupted, so a looping reaction dies as it
// starts, whether it comes after the run or while one of its boxes waits
// (the run's clock stopped), and the engine serves the next run.
TEST_F(ScriptTest, QueuedReactionsDoNotEscapeTheLimit) {
  SetLimiteTempoScript(std::chrono::milliseconds(300));
  auto m = Motor();
  // Six seconds of work each (beyond the limit, yet a test that lost the
  // fight still ends): feito stays 0 when they are stopped.
  const char* const laco = "var feito = 0;"
                           "Promise.resolve().then(function () { var t = Date.now() + 6000; while (Date.now() < t) {}"
                           " feito += 1; });"
                           "Promise.resolve().then(function () { for (var t = Date.now() + 6000; Date.now() < t;) {}"
                           " feito += 2; });";
  const ResultadoScript fila = m->Executa(QString::fromUtf8(laco) + "'fila'");
  ASSERT_TRUE(fila.Ok) << fila.Erro.toStdString();
  EXPECT_EQ(fila.Valor.toString(), "fila");
  RodaLacoDeEventos();
  const ResultadoScript depois = m->Executa("feito + 1");
  ASSERT_TRUE(depois.Ok) << depois.Erro.toStdString();
  EXPECT_EQ(depois.Valor.toInt(), 1);
  // The same reactions delivered while the run's box waits.
  util::SetNotifier(std::make_shared<NotifierComLaco>());
  const ResultadoScript caixa = m->Executa(QString::fromUtf8(laco) + "ShowMessage('espera'); feito");
  ASSERT_TRUE(caixa.Ok) << caixa.Erro.toStdString();
  EXPECT_EQ(caixa.Valor.toInt(), 0);
  RodaLacoDeEventos();
  EXPECT_EQ(m->Executa("feito").Valor.toInt(), 0);
  // The engine answers as before, and a loop in a run still meets the limit.
  const ResultadoScript r = m->Executa("1 + 1");
  ASSERT_TRUE(r.Ok) << r.Erro.toStdString();
  EXPECT_EQ(r.Valor.toInt(), 2);
  const ResultadoScript limite = m->Executa("while (true) {}");
  EXPECT_EQ(limite.Erro, QString::fromUtf8(kScriptTempoEsgotado).arg(0.3));
  // Objects are still wrapped for the host between runs.
  EXPECT_TRUE(m->Embrulha(edit_).isObject());
}

// The text routines refuse results past their bound with the framework's
// error instead of allocating them; counts past int's range stay past it.
TEST_F(ScriptTest, OversizedTextsAreRefused) {
  auto m = Motor();
  struct Caso {
    const char* script;
    bool ok;
    const char* valor;
  };
  for (const Caso& c : {Caso{"Replicate('x', 3)", true, "xxx"}, Caso{"Replicate('x', 2e9)", false, ""},
                        Caso{"Replicate('ab', 5e9)", false, ""}, Caso{"Replicate('x', 1e300)", false, ""},
                        Caso{"Replicate('x', NaN) + '.'", true, "."}, Caso{"StrZero(7, 3, 0)", true, "007"},
                        Caso{"StrZero(7, 1e12, 0)", false, ""}, Caso{"Left('abc', 2)", true, "ab"}}) {
    SCOPED_TRACE(c.script);
    const ResultadoScript r = m->Executa(c.script);
    EXPECT_EQ(r.Ok, c.ok) << r.Erro.toStdString();
    if (c.ok)
      EXPECT_EQ(r.Valor.toString(), c.valor);
    else
      EXPECT_TRUE(r.Erro.contains("excede o limite")) << r.Erro.toStdString();
  }
  // The error is the script's to catch.
  const ResultadoScript pego = m->Executa("try { Replicate('x', 2e9); 'não' } catch (e) { 'pego' }");
  ASSERT_TRUE(pego.Ok) << pego.Erro.toStdString();
  EXPECT_EQ(pego.Valor.toString(), "pego");
}

// A run whose arrays grow without end stops at the memory bound; the
// engine serves the next run (whose bound counts from where it starts).
TEST_F(ScriptTest, MemoryGrowthStopsTheRun) {
  SetLimiteTempoScript(test::kWaitLimit);
  SetLimiteMemoriaScript(size_t{64} << 20);
  auto m = Motor();
  const auto inicio = std::chrono::steady_clock::now();
  const ResultadoScript r = m->Executa("var a = []; while (true) a.push(new Array(100000).fill(1.5));");
  SetLimiteMemoriaScript(kLimiteMemoriaScriptPadrao);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, test::kWaitLimit);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Erro, QString::fromUtf8(kScriptMemoriaEsgotada).arg(64));
  const ResultadoScript depois = m->Executa("typeof a + ' ' + (2 * 21)");
  ASSERT_TRUE(depois.Ok) << depois.Erro.toStdString();
  EXPECT_EQ(depois.Valor.toString(), "object 42");
}

// The limit comes from the default connection's VYN.ini unless a host set
// one; a missing, blank or bad value gives 10 s.
class LimiteScriptIni : public test::FrameworkFolder {
 protected:
  void TearDown() override {
    data::SetXConexaoPadrao(anteriorPadrao_);
    SetLimiteTempoScript(std::chrono::seconds(10));
    FrameworkFolder::TearDown();
  }
  data::TJUVConnection* anteriorPadrao_ = data::XConexaoPadrao();
};

TEST_F(LimiteScriptIni, LidoDoIniDaConexaoPadrao) {
  LimiteTempoScriptDoIni();
  data::SetXConexaoPadrao(nullptr);
  EXPECT_EQ(LimiteTempoScript(), std::chrono::seconds(10));  // no connection
  data::TJUVConnection conexao;
  data::SetXConexaoPadrao(&conexao);
  EXPECT_EQ(LimiteTempoScript(), std::chrono::seconds(10));  // no ini
  struct Caso {
    const char* valor;
    long long segundos;
  };
  for (const Caso& c : {Caso{"3", 3}, Caso{"", 10}, Caso{"0", 10}, Caso{"-2", 10}, Caso{"5s", 10}, Caso{"120", 120}}) {
    SCOPED_TRACE(c.valor);
    IniFile ini(programa_ + "/VYN.ini");
    ini.WriteString("Scripts", "TempoLimiteSegundos", c.valor);
    ini.Save();
    EXPECT_EQ(LimiteTempoScript(), std::chrono::seconds(c.segundos));
  }
  SetLimiteTempoScript(std::chrono::milliseconds(250));  // a host's choice wins
  EXPECT_EQ(LimiteTempoScript(), std::chrono::milliseconds(250));
}

TEST_F(ScriptTest, ScriptsPascalNaoRodam) {
  struct Caso {
    const char *linguagem, *codigo;
    bool pascal;
  } casos[] = {
      {"Pascal", "ShowMessage('x')", true},
      {"", "begin\n  ShowMessage('x');\nend;", true},
      {"", "// comentário\nprocedure Teste; begin end;", true},
      {"", "var a, b: Integer;\nbegin end.", true},
      {"", "program P; begin end.", true},
      {"JavaScript", "var a = { b: 1 }; a.b", false},
      {"", "begin(); function begin() {}", false},
      {"", "var x = 'a:=b'; x", false},
  };
  for (const auto& c : casos) EXPECT_EQ(EhScriptPascal(c.linguagem, c.codigo), c.pascal) << c.codigo;
  auto m = Motor();
  const ResultadoScript r = m->Executa("begin ShowMessage('x'); end.");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Erro, QString::fromUtf8(kScriptPascal));
  EXPECT_TRUE(spy_->Eventos().empty());
}

TEST(EstilizadorScript, ListaEColoracao) {
  test::Aplicacao();
  QTextDocument doc;
  TEstilizadorScript estilo(&doc);
  EXPECT_EQ(estilo.ListaAutoCompletar(), QStringList({"ShowMessage", "MessageDlg"}));
  estilo.AdicionaAutoCompletar("Edit1");
  estilo.AdicionaAutoCompletar("Edit1");
  estilo.AdicionaAutoCompletar("ShowMessage");
  EXPECT_EQ(estilo.ListaAutoCompletar(), QStringList({"ShowMessage", "MessageDlg", "Edit1"}));
  EXPECT_EQ(estilo.Dica("ShowMessage"), "ShowMessage(Msg: string)");
  EXPECT_EQ(estilo.Completer()->model()->rowCount(), 3);
  doc.setPlainText("var a = 1; // fim\n/* um\ndois */ if (a) {}\nx");
  estilo.rehighlight();
  auto comentado = [&](int bloco, int pos) {
    for (const auto& f : doc.findBlockByNumber(bloco).layout()->formats())
      if (pos >= f.start && pos < f.start + f.length) return f.format.fontItalic();
    return false;
  };
  EXPECT_FALSE(comentado(0, 0));
  EXPECT_TRUE(comentado(0, 13));
  EXPECT_TRUE(comentado(1, 0));
  EXPECT_TRUE(comentado(2, 2));
  EXPECT_FALSE(comentado(2, 9));
  EXPECT_FALSE(comentado(3, 0));
}

}  // namespace
}  // namespace vyn::ui

#include "funcoes_script_test.moc"
