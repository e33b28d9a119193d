#pragma once
// The screens' script engine: JavaScript on QJSEngine. Scripts come from
// the database, so a script reaches only what is registered with its
// engine, and each object only as a wrapper that keeps to
// alcance_script.h (plain values, registered components, marked methods):
// the screen and its components, the company module's components
// ("dmEmpresa_" + name), the data objects handed to it, the framework's
// message, text, date, screen and multi-company synchronisation routines,
// the grid's routines (its methods marked for scripts) and constants, the
// search components (CriarComponente "TPesquisaJUV", pesquisa_script.h)
// and the four component routines (vyn_rtti_script.h). It has no process, shell, file or network API, no
// signal connections (a handler would run outside the time limit), and a
// run stops with an error after a time limit. From the fourth box one run
// opens, each box offers to stop the run. Outside runs (and while a box
// waits) the engine is interrupted: work a script queued, such as a
// promise's reaction, dies as it starts, or runs inside a later run's
// limit. A run also stops when the process grows past a memory bound.
// Pascal scripts (the old engine's language) are refused, not run. GUI
// thread only.
#include <QCompleter>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QVariant>

#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vyn::ui {

// How long one run may take (time spent in message boxes is not counted):
// what a host set, else [Scripts] TempoLimiteSegundos of the default
// connection's VYN.ini, else 10 s.
std::chrono::milliseconds LimiteTempoScript();
void SetLimiteTempoScript(std::chrono::milliseconds limite);
// Back to the ini's setting.
void LimiteTempoScriptDoIni();

// How much the process may grow while one run goes on (0: no bound); the
// run stops with kScriptMemoriaEsgotada past it.
inline constexpr size_t kLimiteMemoriaScriptPadrao = size_t{1} << 30;
size_t LimiteMemoriaScript();
void SetLimiteMemoriaScript(size_t bytes);

inline constexpr const char kScriptPascal[] = "Scripts em Pascal não são executados: reescreva o script em JavaScript.";
inline constexpr const char kScriptTempoEsgotado[] = "O script excedeu o tempo limite de %1 s e foi interrompido.";
inline constexpr const char kScriptInterrompido[] = "Script interrompido pelo usuário";
inline constexpr const char kScriptMemoriaEsgotada[] =
    "O script excedeu o limite de memória de %1 MB e foi interrompido.";
// The boxes of one run before the first that offers to stop it.
inline constexpr int kCaixasSemInterromper = 3;

// Written in Pascal: the language says so, or the text opens as Pascal
// does ("begin", "program", "var", "procedure" ... or ":=" in it).
bool EhScriptPascal(const QString& linguagem, const QString& codigo);

struct ResultadoScript {
  bool Ok = false;
  QJSValue Valor;
  QString Erro;  // the script's error, with its line when known
};

class TPortaScript;

class TVYNScripter : public QObject {
  Q_OBJECT
 public:
  explicit TVYNScripter(QObject* pai = nullptr);
  ~TVYNScripter() override;

  // A component under its object name (one without a name is skipped).
  void AddComponent(QObject* componente);
  // An object of a registered class under `nome` (any other is skipped).
  void AddObject(const QString& nome, QObject* objeto);
  // The script's wrapper of the object (one per object): null for none,
  // undefined for an object of a class scripts do not reach.
  QJSValue Embrulha(QObject* objeto);
  // The object behind a wrapper; null for anything else.
  QObject* Desembrulha(const QJSValue& valor) const;
  // A value for the script (ValorParaScript), a component as its wrapper.
  QJSValue ValorScript(const QVariant& valor, const QString& nome);
  bool Registrado(const QString& nome) const { return nomes_.contains(nome); }
  const QSet<QString>& Nomes() const { return nomes_; }

  // Runs the script; an error, the time limit or a Pascal script gives
  // Ok false and the text (also written to the log).
  ResultadoScript Executa(const QString& codigo, const QString& linguagem = QStringLiteral("JavaScript"));

  // The clock of the run going on stops while a box waits for the user.
  void PausaRelogio();
  void RetomaRelogio();
  // One more box of the run going on: whether it offers to stop the run.
  bool NovaCaixa();
  // Ends the run going on with kScriptInterrompido.
  void Interrompe();

  QJSEngine& Motor() { return motor_; }

 private:
  class Relogio;
  QJSEngine motor_;
  TPortaScript* porta_;
  QSet<QString> nomes_;
  std::unique_ptr<Relogio> relogio_;
  int profundidade_ = 0;
  std::chrono::milliseconds limiteDaCorrida_{0};  // the outer run's
  int caixasDaCorrida_ = 0;
  bool interrompido_ = false;
};

// While one lives, the clock of the script run going on (if any) stops:
// around a window a marked method shows modally, which waits for the user.
class TPausaScript {
 public:
  TPausaScript();
  ~TPausaScript();
  TPausaScript(const TPausaScript&) = delete;
  TPausaScript& operator=(const TPausaScript&) = delete;

 private:
  TVYNScripter* scripter_;
};

// The grid's constants scripts see, with their values.
const std::vector<std::pair<QString, QVariant>>& ConstantesScript();

// The framework's routines as the script's global functions, then each
// component of the company module (when one is registered) as
// "dmEmpresa_" + its name.
void RegistrarBibliotecasScript(TVYNScripter& scripter);
// The routine names RegistrarBibliotecasScript defines.
const QStringList& RotinasScript();

// The script editor's colouring (keywords, strings, numbers, "//" and
// "/* */" comments) and its completion list: "ShowMessage" and
// "MessageDlg" with their hints, then the names added.
class TEstilizadorScript : public QSyntaxHighlighter {
 public:
  explicit TEstilizadorScript(QTextDocument* documento);
  static QString Descricao() { return QStringLiteral("JavaScript"); }
  static QString Extensao() { return QStringLiteral(".js"); }
  // Once per name.
  void AdicionaAutoCompletar(const QString& nome, const QString& dica = {});
  QStringList ListaAutoCompletar() const { return lista_; }
  QString Dica(const QString& nome) const;
  QCompleter* Completer() { return &completer_; }

 protected:
  void highlightBlock(const QString& texto) override;

 private:
  QStringList lista_;
  std::map<QString, QString> dicas_;
  QCompleter completer_;
};

}  // namespace vyn::ui
