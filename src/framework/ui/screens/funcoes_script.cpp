/*
 * Runs user scripts in a QJSEngine under a time and a memory limit, and gives them controlled
 * access to the program's Qt objects. TVYNScripter::Executa starts a clock thread, evaluates the
 * code and afterwards asks the clock why it stopped, so that the error can name the limit. Scripts
 * hold plain JavaScript wrappers that carry a number; property access and method calls come back
 * through TPortaScript, which finds the QObject by that number and applies the visibility rules
 * again. RegistrarBibliotecasScript adds the global routines and constants and has to be called
 * before a script that uses them. Routines that show a box pause the clock of the run they belong
 * to. A syntax highlighter with completion for the script editor closes the code.
 */
#include "framework/ui/screens/funcoes_script.h"

#include <QHash>
#include <QLineEdit>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QRegularExpression>
#include <QStringListModel>
#include <QTextCharFormat>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include "core/datetime.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/rotinas_controles.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/screens/alcance_script.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/screens/vyn_rtti_script.h"
#include "framework/util/datas.h"
#include "framework/util/db/sincronismo.h"
#include "framework/util/interface_rotinas.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_basico.h"

namespace vyn::ui {

namespace {

// -1: VYN.ini's setting decides.
std::atomic<long long> limiteMs{-1};
constexpr int kLimitePadraoSegundos = 10;

// [Scripts] TempoLimiteSegundos of the default connection's VYN.ini; 10
// without a connection, an ini or a positive number.
int LimiteDoIni() {
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  if (!conexao) return kLimitePadraoSegundos;
  std::string texto;
  // A failing ini read must not stop the script from running, so it counts as a missing setting.
  try {
    texto = conexao->INILeString("Scripts", "TempoLimiteSegundos", "");
  } catch (const std::exception&) {
    return kLimitePadraoSegundos;
  }
  if (texto.empty()) return kLimitePadraoSegundos;
  int segundos = 0;
  // The number has to fill the whole text: "15" gives 15, while "15s", " 15" and a value too large
  // for int are refused, as are 0 and negatives.
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), segundos);
  if (erro != std::errc() || fim != texto.data() + texto.size() || segundos <= 0) {
    // Only the first 40 bytes of the bad value are quoted, which keeps the log line short. The
    // line comes back on every call of LimiteDoIni, so on each outermost run while the setting is
    // bad.
    RegisterLog::Log("Script: TempoLimiteSegundos inválido em VYN.ini (\"" + texto.substr(0, 40) + "\"), usando " +
                         std::to_string(kLimitePadraoSegundos) + " s",
                     LogColor::clRed);
    return kLimitePadraoSegundos;
  }
  return segundos;
}

// The scripter whose run is going on (GUI thread only; a run inside a run
// is the same scripter's, or keeps the outer one's restored after it).
TVYNScripter* scripterAtivo = nullptr;

std::string Std(const QString& t) { return t.toStdString(); }
QString Qs(const std::string& t) { return QString::fromStdString(t); }

}  // namespace

std::chrono::milliseconds LimiteTempoScript() {
  const long long definido = limiteMs.load();
  // Zero is a limit like another, not "no limit": the deadline has then passed as soon as the
  // clock thread looks.
  if (definido >= 0) return std::chrono::milliseconds(definido);
  return std::chrono::seconds(LimiteDoIni());
}
// A negative duration has the same effect as LimiteTempoScriptDoIni. A run already going on keeps
// the limit it started with.
void SetLimiteTempoScript(std::chrono::milliseconds limite) { limiteMs = limite.count(); }
void LimiteTempoScriptDoIni() { limiteMs = -1; }

bool EhScriptPascal(const QString& linguagem, const QString& codigo) {
  // Only a declared "Pascal" settles the matter; with another language the text itself is still
  // tested, so Pascal code declared as something else is recognised too.
  if (linguagem.trimmed().compare("Pascal", Qt::CaseInsensitive) == 0) return true;
  // Skips leading blanks and // comments, because the pattern below is anchored to the start of
  // the text: "// note\nbegin" is tested as "begin". Block comments are not skipped.
  static const QRegularExpression comentarios(QStringLiteral("^(\\s|//[^\\n]*\\n?)*"));
  const QString texto = codigo.mid(comentarios.match(codigo).capturedLength());
  // Words that JavaScript may use as names need more context. "begin" does not count before =, (,
  // . or :, so "begin = 1" stays JavaScript, and "var" counts only with a typed declaration: "var
  // a, b: integer" matches, "var a = c ? 1 : 2" does not, as = is not allowed before the colon.
  static const QRegularExpression pascal(
      QStringLiteral("^(program|unit|uses|procedure)\\b|^begin\\b(?!\\s*[(=.:])|^var\\s+[\\w\\s,]+:(?!=)"),
      QRegularExpression::CaseInsensitiveOption);
  return pascal.match(texto).hasMatch();
}

// ---- the time limit -------------------------------------------------------------

namespace {

// Bounds how much the process may grow during a run, not its total size. Zero turns the memory
// check off.
std::atomic<long long> limiteMemoria{kLimiteMemoriaScriptPadrao};

// The process's resident memory; 0 when it cannot be read.
size_t MemoriaResidente() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long total = 0, residentes = 0;
  // The first two fields of statm are total and resident size in pages, so the result is
  // multiplied by the page size: 25600 pages of 4096 bytes are 104857600 bytes.
  const int lidos = std::fscanf(f, "%llu %llu", &total, &residentes);
  std::fclose(f);
  return lidos == 2 ? static_cast<size_t>(residentes) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

size_t LimiteMemoriaScript() { return static_cast<size_t>(limiteMemoria.load()); }
// Counts from the next outermost run, since Inicia copies the bound when a run starts.
void SetLimiteMemoriaScript(size_t bytes) { limiteMemoria = static_cast<long long>(bytes); }

// A thread of the engine's own that interrupts the engine at the deadline
// or when the process grew past the run's memory bound. The engine runs
// script code only while a run's clock runs: before the first run, between
// runs and while a box waits it stays interrupted, so work a script queued
// (a promise's reaction, delivered by the event loop) dies as it starts.
// QJSEngine::setInterrupted may be called from any thread; here it is
// called under the mutex only.
class TVYNScripter::Relogio {
 public:
  // The thread starts at once but only waits, because ativo_ is false until Inicia. The engine is
  // held by reference and must outlive this object.
  explicit Relogio(QJSEngine& motor) : motor_(motor), thread_([this] { Laco(); }) {}
  ~Relogio() {
    {
      // Set under the mutex so that Laco cannot test fim_, miss the change and then wait for a
      // notification that has already gone by.
      std::lock_guard l(mutex_);
      fim_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Starts a fresh run: pauses and stop reasons of the last one are cleared before Aplica frees
  // the engine. The notification is needed because Laco sleeps without a timeout while nothing
  // runs.
  void Inicia(std::chrono::milliseconds limite, size_t memoria) {
    std::lock_guard l(mutex_);
    prazo_ = Clock::now() + limite;
    ativo_ = true;
    pausas_ = 0;
    estourou_ = memoriaEsgotada_ = parado_ = false;
    memoria_ = memoria;
    // The bound is measured from here: with 300 MB in use and a bound of 200 MB, the run stops
    // past 500 MB, whichever thread took the memory. If the size cannot be read, base_ is 0 and
    // Laco skips the memory check.
    base_ = memoria_ ? MemoriaResidente() : 0;
    Aplica();
    cv_.notify_all();
  }
  // At most one of the two is set per run: the first one ends Correndo, and Laco then makes no
  // further check.
  struct Fim {
    bool tempo = false, memoria = false;
  };
  // Ends the run and leaves the engine interrupted. The two flags keep their values until the next
  // Inicia.
  Fim Para() {
    std::lock_guard l(mutex_);
    ativo_ = false;
    Aplica();
    cv_.notify_all();
    return {estourou_, memoriaEsgotada_};
  }
  void Pausa() {
    std::lock_guard l(mutex_);
    // Pauses nest, and only the first one saves the time left: with a limit of 10 s and a pause
    // after 4 s, restante_ is 6 s. Laco needs no notification; it wakes at its old timeout, finds
    // the run paused and goes on waiting.
    if (ativo_ && pausas_++ == 0) restante_ = prazo_ - Clock::now();
    Aplica();
  }
  void Retoma() {
    std::lock_guard l(mutex_);
    // A call without a matching pause is ignored, and with nested pauses only the last one to end
    // starts the clock again.
    if (!ativo_ || pausas_ == 0 || --pausas_ > 0) return;
    // The deadline moves by the length of the pause: 6 s left and a resume at second 60 put it at
    // second 66. base_ does not move, so memory taken during the pause still counts.
    prazo_ = Clock::now() + restante_;
    Aplica();
    cv_.notify_all();
  }
  // A run inside a paused run (a box's button running a script) runs on
  // the rest of the outer run's time; the pauses come back after it.
  int SuspendePausas() {
    std::lock_guard l(mutex_);
    const int pausas = std::exchange(pausas_, 0);
    // While paused prazo_ is out of date, so it is rebuilt from the time left. Without pauses it
    // is current and must stay as it is.
    if (ativo_ && pausas > 0) prazo_ = Clock::now() + restante_;
    Aplica();
    cv_.notify_all();
    return pausas;
  }
  void RestauraPausas(int pausas) {
    std::lock_guard l(mutex_);
    // Freezes what the inner run left over: if 6 s remained and it used 2 s, 4 s are kept for the
    // outer run. This has to happen before pausas_ is raised, as a pause already counted means
    // restante_ holds the right value.
    if (ativo_ && pausas > 0 && pausas_ == 0) restante_ = prazo_ - Clock::now();
    pausas_ += pausas;
    Aplica();
  }
  void Interrompe() {
    std::lock_guard l(mutex_);
    // Lasts until the next Inicia; resuming the clock does not undo it. The time and memory flags
    // stay untouched, so Executa needs its own interrompido_ to tell this stop from the others.
    parado_ = true;
    Aplica();
  }
  // Whether the engine may run script code now.
  bool Livre() {
    std::lock_guard l(mutex_);
    return Correndo();
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Nothing reports memory growth, so it is polled. This is the longest wait between two looks
  // while a memory bound is set.
  static constexpr std::chrono::milliseconds kIntervaloMemoria{20};
  // The one condition under which script code may run. Whoever changes a field in it has to call
  // Aplica under the same lock, or the engine keeps its former state.
  bool Correndo() const { return ativo_ && pausas_ == 0 && !estourou_ && !memoriaEsgotada_ && !parado_; }
  void Aplica() { motor_.setInterrupted(!Correndo()); }
  void Laco() {
    std::unique_lock l(mutex_);
    while (!fim_) {
      if (!Correndo()) {
        // Waiting releases the mutex, which lets the other methods in. The loop tests everything
        // again after waking, so a spurious wake-up does no harm.
        cv_.wait(l);
      } else if (Clock::now() >= prazo_) {
        estourou_ = true;
        Aplica();
      } else if (memoria_ && base_ && MemoriaResidente() > base_ + memoria_) {
        memoriaEsgotada_ = true;
        Aplica();
      } else {
        // Sleeps to the deadline, or for one polling interval if that ends first. Methods that
        // move the deadline while the clock runs notify, so the wait is computed again.
        cv_.wait_until(l, memoria_ ? std::min(prazo_, Clock::now() + kIntervaloMemoria) : prazo_);
      }
    }
  }
  QJSEngine& motor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point prazo_{};
  Clock::duration restante_{};
  int pausas_ = 0;
  size_t memoria_ = 0, base_ = 0;
  bool ativo_ = false, estourou_ = false, memoriaEsgotada_ = false, parado_ = false, fim_ = false;
  // Declared last on purpose: members are initialised in order of declaration, and Laco uses the
  // mutex, the condition variable and the flags as soon as the thread exists.
  std::thread thread_;
};

// ---- the wrappers ------------------------------------------------------------------

// What every wrapper calls: reads, writes and calls on the object behind a
// wrapper's number, each kept to alcance_script.h. Scripts never see it:
// the wrappers' functions hold it in a closure.
class TPortaScript : public QObject {
  Q_OBJECT
 public:
  explicit TPortaScript(QJSEngine& motor) : motor_(motor) {
    // The built-ins a wrapper uses are taken before any script can
    // replace them.
    const QJSValue criador = motor_.evaluate(QStringLiteral(R"((function (porta) {
  var definir = Object.defineProperty;
  return function (numero, nome, propriedades, metodos) {
    var o = {};
    definir(o, '_vyn', {value: numero});
    definir(o, 'toString', {value: function () { return nome; }});
    for (var i = 0; i < propriedades.length; ++i) (function (p) {
      definir(o, p, {get: function () { return porta.Le(numero, p); },
                     set: function (v) { porta.Grava(numero, p, v); }, enumerable: true});
    })(propriedades[i]);
    for (var j = 0; j < metodos.length; ++j) (function (m) {
      definir(o, m, {value: function () { return porta.Chama(numero, m, arguments); }});
    })(metodos[j]);
    return o;
  };
}))"));
    // Set before newQObject, because this object has no parent yet and the engine's garbage
    // collector may delete a parentless QObject it has wrapped.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    // The call keeps the gate in the closure and returns the function that builds wrappers.
    // defineProperty without "writable" makes _vyn and the methods read-only, so a script cannot
    // point a wrapper at another number.
    fabrica_ = criador.call({motor_.newQObject(this)});
  }

  // Null becomes null and an object scripts may not see becomes undefined. Otherwise the same
  // object gives the same wrapper each time, so comparing wrappers with === works in scripts.
  QJSValue Embrulha(QObject* objeto) {
    if (!objeto) return QJSValue(QJSValue::NullValue);
    if (!ObjetoVisivelScript(objeto)) return QJSValue();
    // The address alone is not enough: a new object may sit where a destroyed one was. The
    // QPointer of the old entry is null by then, the comparison fails and a new wrapper is made.
    if (const auto it = numeros_.find(objeto); it != numeros_.end() && objetos_[*it] == objeto)
      return embrulhos_[*it];
    const QMetaObject* mo = objeto->metaObject();
    QStringList propriedades, metodos;
    // A name declared again by a subclass (QDialog's "modal") counts once.
    for (int i = 0; i < mo->propertyCount(); ++i)
      if (PropriedadeVisivelScript(mo->property(i)) && !propriedades.contains(QString::fromUtf8(mo->property(i).name())))
        propriedades << QString::fromUtf8(mo->property(i).name());
    // Overloads share one entry by name; Chama picks among them by the number of arguments.
    for (int i = 0; i < mo->methodCount(); ++i)
      if (MetodoVisivelScript(mo->method(i)) && !metodos.contains(QString::fromUtf8(mo->method(i).name())))
        metodos << QString::fromUtf8(mo->method(i).name());
    // The number is the index into objetos_ and embrulhos_. Entries are not removed, so the number
    // of a destroyed component is not given to another one.
    const int numero = static_cast<int>(objetos_.size());
    QJSValue embrulho = fabrica_.call({numero, objeto->objectName(), Lista(propriedades), Lista(metodos)});
    if (embrulho.isError()) return QJSValue();  // an interrupted engine: not kept, made again next time
    objetos_.emplace_back(objeto);
    embrulhos_.push_back(embrulho);
    numeros_[objeto] = numero;
    return embrulho;
  }

  QObject* Desembrulha(const QJSValue& valor) const {
    if (!valor.isObject()) return nullptr;
    const QJSValue numero = valor.property(QStringLiteral("_vyn"));
    if (!numero.isNumber()) return nullptr;
    const int n = numero.toInt();
    // A copy of the number on another object is no wrapper.
    if (n < 0 || n >= static_cast<int>(objetos_.size()) || !embrulhos_[n].strictlyEquals(valor)) return nullptr;
    // Null as well when the component has been destroyed since, as the QPointer clears itself.
    return objetos_[n];
  }

  // A value for the script: a registered component as its wrapper.
  QJSValue ParaScript(const QVariant& bruto, const QString& nome) {
    const QVariant valor = ValorParaScript(bruto, nome);
    if (!valor.isValid()) return {};
    // Object pointers must not reach toScriptValue, which would expose the QObject itself and go
    // round the visibility rules.
    if (valor.metaType().flags() & QMetaType::PointerToQObject) return Embrulha(valor.value<QObject*>());
    if (valor.metaType().flags() & QMetaType::IsEnumeration) return valor.toInt();
    return motor_.toScriptValue(valor);
  }

  // A script's value as a parameter or property of `tipo`.
  QVariant DoScript(const QJSValue& valor, QMetaType tipo, const std::optional<QMetaEnum>& enumeracao) const {
    if (tipo.flags() & QMetaType::PointerToQObject) {
      QObject* o = Desembrulha(valor);
      // An object of the wrong class is treated as no object and so refused on the next line. Only
      // an explicit null or undefined passes as a null pointer.
      if (o && tipo.metaObject() && !o->metaObject()->inherits(tipo.metaObject())) o = nullptr;
      if (!o && !valor.isNull() && !valor.isUndefined()) throw ErroScript("Invalid component argument");
      // The variant is built with the declared pointer type, say QWidget*, and the pointer stored
      // inside it, so that the property write or the method call finds exactly the type it
      // expects.
      QVariant v(tipo);
      *static_cast<QObject**>(v.data()) = o;
      return v;
    }
    // Only strings are read as enumeration names; a number goes on to the general conversion
    // below.
    if (enumeracao && valor.isString()) {
      const QByteArray chave = valor.toString().trimmed().toLatin1();
      bool ok = false;
      // A flag type takes several names joined by "|", such as "AlignLeft|AlignTop"; a plain
      // enumeration takes one.
      const int n = enumeracao->isFlag() ? enumeracao->keysToValue(chave.constData(), &ok)
                                         : enumeracao->keyToValue(chave.constData(), &ok);
      if (!ok) throw ErroScript(("Invalid property element: " + valor.toString()).toStdString());
      QVariant v = n;
      v.convert(tipo);
      return v;
    }
    QVariant v = valor.toVariant();
    // A QVariant parameter accepts whatever the script gave, so nothing is converted.
    if (tipo.id() == QMetaType::QVariant) return v;
    if (!v.convert(tipo))
      throw ErroScript(QStringLiteral("Could not convert variant into type (%1)").arg(tipo.name()).toStdString());
    return v;
  }

  // Looks the object up on each read, so a wrapper that outlives its component raises a script
  // error instead of following a dead pointer.
  Q_INVOKABLE QJSValue Le(int numero, const QString& nome) {
    return Protegido([&] {
      QObject* o = Objeto(numero);
      const QMetaProperty p = Propriedade(o, nome);
      return ParaScript(p.read(o), nome);
    });
  }
  Q_INVOKABLE void Grava(int numero, const QString& nome, const QJSValue& valor) {
    Protegido([&] {
      QObject* o = Objeto(numero);
      const QMetaProperty p = Propriedade(o, nome);
      std::optional<QMetaEnum> e;
      if (p.isEnumType()) e = p.enumerator();
      // Writability is tested first, so a read-only property is refused before its value is
      // converted. A write the property system rejects ends in the same error.
      if (!p.isWritable() || !p.write(o, DoScript(valor, p.metaType(), e)))
        throw ErroScript(("Cannot assign to property " + nome).toStdString());
      return QJSValue();
    });
  }
  Q_INVOKABLE QJSValue Chama(int numero, const QString& nome, const QJSValue& argumentos) {
    return Protegido([&] {
      QObject* o = Objeto(numero);
      const int n = argumentos.property(QStringLiteral("length")).toInt();
      const QMetaObject* mo = o->metaObject();
      for (int i = 0; i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        // The first visible method with this name and number of arguments is taken. Types play no
        // part: if an argument cannot be converted, DoScript throws and later overloads are not
        // tried.
        if (!MetodoVisivelScript(m) || m.parameterCount() != n || QString::fromUtf8(m.name()) != nome) continue;
        QVariantList valores;
        for (int j = 0; j < n; ++j) {
          const QMetaType tipo = m.parameterMetaType(j);
          std::optional<QMetaEnum> e;
          // An enumeration parameter knows the class that declares it; through it DoScript can
          // translate names given as text.
          if (const QMetaObject* dono = tipo.metaObject(); dono && (tipo.flags() & QMetaType::IsEnumeration)) {
            QByteArray nomeTipo = tipo.name();
            // Enumerators are looked up without their scope: "Qt::Orientation" becomes
            // "Orientation". A name without a colon stays whole, since lastIndexOf gives -1 and
            // the cut starts at 0.
            const int k = dono->indexOfEnumerator(nomeTipo.mid(nomeTipo.lastIndexOf(':') + 1).constData());
            if (k >= 0) e = dono->enumerator(k);
          }
          valores << DoScript(argumentos.property(static_cast<quint32>(j)), tipo, e);
        }
        return ParaScript(InvocaMetodoScript(o, m, valores), nome);
      }
      // A call with the wrong number of arguments ends here too, with the same message as an
      // unknown name.
      throw ErroScript(("method " + nome + " not found").toStdString());
    });
  }

 private:
  QJSValue Lista(const QStringList& nomes) {
    QJSValue lista = motor_.newArray(static_cast<uint>(nomes.size()));
    for (int i = 0; i < nomes.size(); ++i) lista.setProperty(static_cast<quint32>(i), nomes[i]);
    return lista;
  }
  QObject* Objeto(int numero) const {
    QObject* o = numero >= 0 && numero < static_cast<int>(objetos_.size()) ? objetos_[numero].data() : nullptr;
    // Throws, so callers have to be inside Protegido.
    if (!o) throw ErroScript("The component no longer exists");
    return o;
  }
  static QMetaProperty Propriedade(const QObject* o, const QString& nome) {
    const QMetaObject* mo = o->metaObject();
    const QMetaProperty p = mo->property(mo->indexOfProperty(nome.toUtf8().constData()));
    // Checked on each access, not only when the wrapper's list of properties was made.
    if (!PropriedadeVisivelScript(p)) throw ErroScript(("property " + nome + " not found").toStdString());
    return p;
  }
  template <typename F>
  QJSValue Protegido(F&& f) {
    // C++ exceptions must not travel through the engine's own frames. They are turned into script
    // errors here, which the script can catch.
    try {
      return f();
    } catch (const std::exception& e) {
      motor_.throwError(QString::fromStdString(e.what()));
      return {};
    }
  }
  QJSEngine& motor_;
  QJSValue fabrica_;
  // Runs in step with embrulhos_: the same index is the same component. The stored QJSValues keep
  // the wrappers from being collected, so they last as long as this object.
  std::vector<QPointer<QObject>> objetos_;
  std::vector<QJSValue> embrulhos_;
  // The keys are used as addresses only and may belong to destroyed objects; they must not be
  // dereferenced.
  QHash<const QObject*, int> numeros_;
};

TVYNScripter::TVYNScripter(QObject* pai) : QObject(pai) {
  // A handler connected to a signal would run later, outside any run and
  // its time limit: scripts get no connect.
  motor_.evaluate(QStringLiteral("delete Function.prototype.connect; delete Function.prototype.disconnect;"));
  // Has to come before the engine is interrupted: the constructor evaluates and calls script code,
  // which would otherwise fail.
  porta_ = new TPortaScript(motor_);
  porta_->setParent(this);
  relogio_ = std::make_unique<Relogio>(motor_);
  motor_.setInterrupted(true);  // until the first run
}

QJSValue TVYNScripter::Embrulha(QObject* objeto) {
  // The host wraps objects outside runs too: the wrapper's factory is the
  // program's own code, run with the engine free for the call alone.
  if (relogio_->Livre()) return porta_->Embrulha(objeto);
  motor_.setInterrupted(false);
  QJSValue embrulho = porta_->Embrulha(objeto);
  // Put back at once, or script work queued earlier could run with no clock watching it.
  motor_.setInterrupted(true);
  return embrulho;
}
// Unlike Embrulha it does not free the engine, so a component that has no wrapper yet gets one
// only while a run's clock is going; otherwise the result is undefined.
QJSValue TVYNScripter::ValorScript(const QVariant& valor, const QString& nome) {
  return porta_->ParaScript(valor, nome);
}
QObject* TVYNScripter::Desembrulha(const QJSValue& valor) const { return porta_->Desembrulha(valor); }

TVYNScripter::~TVYNScripter() {
  // Keeps a later TPausaScript from picking up a scripter that is gone.
  if (scripterAtivo == this) scripterAtivo = nullptr;
}

// Remembers the scripter active now, so that the destructor resumes the clock it paused even if
// another run has become the active one. Without a run it does nothing.
TPausaScript::TPausaScript() : scripter_(scripterAtivo) {
  if (scripter_) scripter_->PausaRelogio();
}
TPausaScript::~TPausaScript() {
  if (scripter_) scripter_->RetomaRelogio();
}

// Makes the object a global variable of the scripts. An empty name or an object scripts may not
// see is ignored without an error, and a name used before now means the new object.
void TVYNScripter::AddObject(const QString& nome, QObject* objeto) {
  if (nome.isEmpty() || !ObjetoVisivelScript(objeto)) return;
  motor_.globalObject().setProperty(nome, Embrulha(objeto));
  nomes_.insert(nome);
}

void TVYNScripter::AddComponent(QObject* componente) {
  if (componente) AddObject(componente->objectName(), componente);
}

void TVYNScripter::PausaRelogio() {
  if (profundidade_ > 0) relogio_->Pausa();
}
void TVYNScripter::RetomaRelogio() {
  if (profundidade_ > 0) relogio_->Retoma();
}

// Outside a run nothing is counted. Boxes of nested runs add to the outermost run's count, as
// Executa resets it only there.
bool TVYNScripter::NovaCaixa() { return profundidade_ > 0 && ++caixasDaCorrida_ > kCaixasSemInterromper; }

void TVYNScripter::Interrompe() {
  if (profundidade_ == 0) return;
  // Read by Executa once the evaluation is back, both to word the error and to refuse a result.
  interrompido_ = true;
  relogio_->Interrompe();
}

// Pascal code is refused without being evaluated. Otherwise the outcome is Ok with the value, or
// an error text that is also logged. Nested calls share one clock, and only the outermost call
// starts and stops it.
ResultadoScript TVYNScripter::Executa(const QString& codigo, const QString& linguagem) {
  ResultadoScript r;
  if (EhScriptPascal(linguagem, codigo)) {
    r.Erro = QString::fromUtf8(kScriptPascal);
  } else {
    // A run inside a run (a routine that runs a script) keeps the outer
    // run's clock and memory bound.
    const bool externo = profundidade_++ == 0;
    int pausas = 0;
    if (externo) {
      // Kept for the error message, which must name the limit this run had even if the setting
      // changes meanwhile.
      limiteDaCorrida_ = LimiteTempoScript();
      caixasDaCorrida_ = 0;
      interrompido_ = false;
      relogio_->Inicia(limiteDaCorrida_, LimiteMemoriaScript());
    } else {
      // The outer run may be waiting at a box with its clock paused, and a paused clock keeps the
      // engine interrupted, so this run could not start.
      pausas = relogio_->SuspendePausas();
    }
    // Saved and put back below, so that after a run of another scripter inside this one, pauses
    // reach the outer run again.
    TVYNScripter* anterior = std::exchange(scripterAtivo, this);
    r.Valor = motor_.evaluate(codigo);
    scripterAtivo = anterior;
    --profundidade_;
    // Stays false in both fields for a nested run, whose error then carries the engine's own text.
    // The limit is named by the outermost run.
    Relogio::Fim fim;
    if (externo)
      fim = relogio_->Para();  // the engine stays interrupted until the next run
    else
      relogio_->RestauraPausas(pausas);
    // A nested run leaves the flag alone, so the stop asked for inside it still reaches the
    // outermost one.
    const bool interrompido = externo && std::exchange(interrompido_, false);
    // What a run stopped for its memory left behind goes now.
    if (fim.memoria) motor_.collectGarbage();
    // A stopped run is no success even with a value: the user may have chosen to stop at a box
    // that was the script's last statement.
    if (!r.Valor.isError() && !interrompido) {
      r.Ok = true;
      return r;
    }
    // The order decides which cause is told: the user's choice first, then memory, then time. Only
    // what remains is an error of the script itself.
    if (interrompido) {
      r.Erro = QString::fromUtf8(kScriptInterrompido);
    } else if (fim.memoria) {
      // Shifting by 20 turns bytes into mebibytes: 268435456 is shown as 256.
      r.Erro = QString::fromUtf8(kScriptMemoriaEsgotada).arg(LimiteMemoriaScript() >> 20);
    } else if (fim.tempo) {
      r.Erro = QString::fromUtf8(kScriptTempoEsgotado).arg(limiteDaCorrida_.count() / 1000.0);
    } else {
      r.Erro = r.Valor.toString();
      // A missing line number reads as 0, and then no line is added to the message.
      const int linha = r.Valor.property("lineNumber").toInt();
      if (linha > 0) r.Erro += QStringLiteral(" (linha %1)").arg(linha);
    }
  }
  RegisterLog::Log("Script: " + Std(r.Erro), LogColor::clRed);
  return r;
}

// ---- the routines scripts see ------------------------------------------------------

namespace {

// The global functions of a script: the four component routines and the
// framework's message, text and date routines. Boxes stop the run's clock.
class BibliotecaScript : public QObject {
  Q_OBJECT
 public:
  // Being a child of the scripter, it is destroyed with it, which the reference to the scripter
  // relies on.
  explicit BibliotecaScript(TVYNScripter& scripter) : QObject(&scripter), scripter_(scripter) {}

  Q_INVOKABLE QJSValue CriarComponente(const QJSValue& pOnwer, const QString& PClasse, const QString& pNome,
                                       const QString& pParent) {
    // The ui:: in front is needed here and in the routines below: without it the name would mean
    // this class's own method. The new component comes back as a wrapper, or as undefined if
    // scripts may not see its class.
    return Protegido<QJSValue>(
        [&] { return scripter_.Embrulha(ui::CriarComponente(Objeto(pOnwer), PClasse, pNome, pParent)); });
  }
  Q_INVOKABLE bool SetarPropriedade(const QJSValue& pParentForm, const QString& pObjeto, const QString& pPropriedade,
                                    const QString& pValor) {
    return Protegido<bool>([&] { return ui::SetarPropriedade(Objeto(pParentForm), pObjeto, pPropriedade, pValor); });
  }
  Q_INVOKABLE QJSValue ExecutarMetodo(const QJSValue& pFormPrincipal, const QString& MethodName,
                                      const QString& pComponent, const QString& Args) {
    return Protegido<QJSValue>([&] {
      // The method name goes along to ValorScript, which passes it to the rule that decides what a
      // script may receive.
      return scripter_.ValorScript(ui::ExecutarMetodo(Objeto(pFormPrincipal), MethodName, pComponent, Args),
                                   MethodName);
    });
  }
  Q_INVOKABLE QString ValorPropriedade(const QJSValue& pParentForm, const QString& pObjeto,
                                       const QString& Propriedade) {
    return Protegido<QString>([&] { return ui::ValorPropriedade(Objeto(pParentForm), pObjeto, Propriedade); });
  }

  Q_INVOKABLE void ShowMessage(const QString& texto) {
    Caixa([&] { util::ShowMessage(Std(texto)); });
  }
  Q_INVOKABLE void MsgInfo(const QString& texto) {
    Caixa([&] { util::MsgInfo(Std(texto), 0, 0); });
  }
  Q_INVOKABLE void MsgErro(const QString& texto, const QString& titulo) {
    Caixa([&] { util::MsgErro(Std(texto), Std(titulo), 0, 0); });
  }
  Q_INVOKABLE bool MsgConfirmacao(const QString& texto) {
    // Stays false if the box fails, so a failure never counts as a yes.
    bool sim = false;
    Caixa([&] { sim = util::MsgConfirmacao(Std(texto), 0, 0); });
    return sim;
  }
  // mrYes (6) or mrNo (7), whatever the kind and buttons asked for.
  Q_INVOKABLE int MessageDlg(const QString& texto, const QJSValue& = {}, const QJSValue& = {}, const QJSValue& = {}) {
    return MsgConfirmacao(texto) ? 6 : 7;
  }

  Q_INVOKABLE QString RemoverAcentos(const QString& t) { return ui::RemoverAcentos(t); }
  // The text routines refuse results past the library's bound with the
  // framework's error (a script asking for gigabytes gets an error, not
  // the allocation).
  Q_INVOKABLE QString Alltrim(const QString& t) { return Texto([&] { return util::Alltrim(Std(t)); }); }
  Q_INVOKABLE QString Maiusculo(const QString& t) { return Texto([&] { return util::Maiusculo(Std(t)); }); }
  Q_INVOKABLE QString Minusculo(const QString& t) { return Texto([&] { return util::Minusculo(Std(t)); }); }
  Q_INVOKABLE QString Left(const QString& t, int n) { return Texto([&] { return util::Left(Std(t), n); }); }
  Q_INVOKABLE QString Right(const QString& t, int n) { return Texto([&] { return util::Right(Std(t), n); }); }
  Q_INVOKABLE QString SubStr(const QString& t, int inicio, int n) {
    return Texto([&] { return util::SubStr(Std(t), inicio, n); });
  }
  Q_INVOKABLE QString StrZero(double numero, double largura, int decimais) {
    // The width is bounded twice before the cast, by Contagem and then by INT_MAX, because casting
    // a double beyond int's range is undefined.
    return Texto([&] { return util::StrZero(numero, static_cast<int>(std::min<int64_t>(Contagem(largura), INT_MAX)), decimais); });
  }
  // A count as the script gave it: 2e9 is two thousand million, not what
  // an int makes of it.
  Q_INVOKABLE QString Replicate(const QString& c, double n) {
    return Texto([&] { return util::Replicate(Std(c), Contagem(n)); });
  }

  Q_INVOKABLE QString Agora() { return Qs(DateTimeToStr(Now())); }
  Q_INVOKABLE QString Hoje() { return Qs(DateToStr(Now())); }
  Q_INVOKABLE QString DATA_EXTENSO(const QString& data) { return Qs(util::DATA_EXTENSO(Std(data))); }
  Q_INVOKABLE bool VDATA(const QString& data) { return util::VDATA(Std(data)); }

  // The screen routines.
  Q_INVOKABLE void AtivaPrimeiraAba(const QJSValue& tela) {
    // Null, a wrapper of something other than a widget and a destroyed one all make the cast null,
    // and the call does nothing. PasswordCharEdit and EstiloEdit treat their argument the same
    // way.
    if (auto* w = qobject_cast<QWidget*>(Objeto(tela))) ui::AtivaPrimeiraAba(*w);
  }
  // A form of a class scripts do not reach is none.
  Q_INVOKABLE QJSValue FormDoControle(const QJSValue& controle) {
    QJSValue form = scripter_.Embrulha(ui::FormDoControle(qobject_cast<QWidget*>(Objeto(controle))));
    return form.isUndefined() ? QJSValue(QJSValue::NullValue) : form;
  }
  Q_INVOKABLE void PasswordCharEdit(const QJSValue& edit) {
    if (auto* e = qobject_cast<QLineEdit*>(Objeto(edit))) ui::PasswordCharEdit(*e);
  }
  Q_INVOKABLE void EstiloEdit(const QJSValue& edit) {
    if (auto* w = qobject_cast<QWidget*>(Objeto(edit))) ui::EstiloEdit(*w);
  }
  Q_INVOKABLE QJSValue CriaJUVControle(const QJSValue& dono, const QJSValue& fonte, const QString& campo,
                                       const QJSValue& pai, int top, int left) {
    return Protegido<QJSValue>([&] {
      auto* ds = qobject_cast<TDataSource*>(Objeto(fonte));
      // Only the data source is required here; an owner or parent that is no widget is handed on
      // as null.
      if (!ds) throw ErroScript("CriaJUVControle: no data source");
      return scripter_.Embrulha(ui::CriaJUVControle(qobject_cast<QWidget*>(Objeto(dono)), ds->Fonte(), Std(campo),
                                                    qobject_cast<QWidget*>(Objeto(pai)), top, left));
    });
  }
  Q_INVOKABLE QString CorPreactor(int codigo) { return Qs(util::CorPreactor(codigo)); }
  Q_INVOKABLE QString LimpaFormatacaoTextoRTF(const QString& rtf) {
    return Qs(util::LimpaFormatacaoTextoRTF(Std(rtf)));
  }

  // Multi-company synchronisation of a data source's wrapper.
  Q_INVOKABLE bool ConfiguradoSincronizacao(const QString& coluna) {
    return Protegido<bool>([&] {
      data::TJUVConnection* conexao = data::XConexaoPadrao();
      if (!conexao) throw ErroScript("No default connection");
      return util::ConfiguradoSincronizacao(*conexao, Std(coluna));
    });
  }
  Q_INVOKABLE bool ValidaSincronizacao(const QJSValue& fonte, const QString& coluna) {
    return Protegido<bool>([&] { return util::ValidaSincronizacao(Tabela(fonte), Std(coluna)); });
  }
  Q_INVOKABLE void SincronizaCadastro(const QString& tabela, const QString& coluna, const QJSValue& fonte,
                                      const QString& extra) {
    Protegido<bool>([&] {
      util::SincronizaCadastro(Std(tabela), 0, Std(coluna), Tabela(fonte), Std(extra));
      return true;
    });
  }
  Q_INVOKABLE void SincronizaExcluir(const QJSValue& fonte, const QString& tabela, const QString& campoChave,
                                     const QString& valorChave, const QString& coluna, const QString& extra) {
    Protegido<bool>([&] {
      util::SincronizaExcluir(Tabela(fonte), Std(tabela), Std(campoChave), Value(Std(valorChave)), Std(coluna),
                              Std(extra));
      return true;
    });
  }
  Q_INVOKABLE void MsgErroSincronizacao(const QJSValue& fonte) {
    // The table is looked up inside the box's function, so a data source without one raises the
    // script error and the clock is still resumed.
    Caixa([&] { util::MsgErroSincronizacao(Tabela(fonte)); });
  }

 private:
  template <typename F>
  QString Texto(F&& f) {
    return Protegido<QString>([&] { return Qs(f()); });
  }
  // Beyond int's range stays beyond the library's bound.
  static int64_t Contagem(double n) {
    // NaN has no integer value and would pass through clamp, so it is caught first. The clamp
    // comes before the cast: 2.9 gives 2, -7 gives -1 and 1e300 gives 10 to the power of 15.
    if (std::isnan(n)) return 0;
    return static_cast<int64_t>(std::clamp(n, -1.0, 1e15));
  }
  template <typename T, typename F>
  T Protegido(F&& f) {
    try {
      return f();
    } catch (const std::exception& e) {
      // The script sees the raised error; the empty T is there only because the function has to
      // return something.
      LancaErroScript(this, Qs(e.what()));
      return T();
    }
  }
  // From the fourth box of a run, the box offers to stop it.
  template <typename F>
  void Caixa(F&& f) {
    scripter_.PausaRelogio();
    // Created before the box opens and alive until its answer has been read at the end.
    std::optional<util::BotaoInterromperScript> interromper;
    if (scripter_.NovaCaixa()) interromper.emplace();
    try {
      f();
    } catch (const std::exception& e) {
      LancaErroScript(this, Qs(e.what()));
    }
    scripter_.RetomaRelogio();
    // Comes after the clock is resumed: the stop is a flag of its own, so the engine stays
    // interrupted although the pause is over.
    if (interromper && interromper->Escolhido()) scripter_.Interrompe();
  }
  QObject* Objeto(const QJSValue& valor) const { return scripter_.Desembrulha(valor); }
  // The wrapper behind a data source the script names.
  data::TTB& Tabela(const QJSValue& fonte) const {
    auto* ds = qobject_cast<TDataSource*>(Objeto(fonte));
    auto* tb = ds ? dynamic_cast<data::TTB*>(ds->Fonte()->DataSet) : nullptr;
    // Covers three cases alike: no data source, one without a data set, and one whose data set is
    // not a TTB.
    if (!tb) throw ErroScript("The data source has no table wrapper");
    return *tb;
  }
  TVYNScripter& scripter_;
};

}  // namespace

// The names have to match BibliotecaScript's invokable methods exactly. A method missing here is
// not reachable as a global, and a name without a method would register as undefined.
const QStringList& RotinasScript() {
  static const QStringList nomes = {"CriarComponente",
                                    "SetarPropriedade",
                                    "ExecutarMetodo",
                                    "ValorPropriedade",
                                    "ShowMessage",
                                    "MsgInfo",
                                    "MsgErro",
                                    "MsgConfirmacao",
                                    "MessageDlg",
                                    "RemoverAcentos",
                                    "Alltrim",
                                    "Maiusculo",
                                    "Minusculo",
                                    "Left",
                                    "Right",
                                    "SubStr",
                                    "StrZero",
                                    "Replicate",
                                    "Agora",
                                    "Hoje",
                                    "DATA_EXTENSO",
                                    "VDATA",
                                    "AtivaPrimeiraAba",
                                    "FormDoControle",
                                    "PasswordCharEdit",
                                    "EstiloEdit",
                                    "CriaJUVControle",
                                    "CorPreactor",
                                    "LimpaFormatacaoTextoRTF",
                                    "ConfiguradoSincronizacao",
                                    "ValidaSincronizacao",
                                    "SincronizaCadastro",
                                    "SincronizaExcluir",
                                    "MsgErroSincronizacao"};
  return nomes;
}

const std::vector<std::pair<QString, QVariant>>& ConstantesScript() {
  // Scripts get the enumerators as plain integers, the form in which ParaScript hands them
  // enumeration values too.
  const auto nb = [](TNavegadorBotoes b) { return QVariant(static_cast<int>(b)); };
  static const std::vector<std::pair<QString, QVariant>> constantes = {
      {"nbNavegacao", nb(TNavegadorBotoes::nbNavegacao)},
      {"nbCRUD", nb(TNavegadorBotoes::nbCRUD)},
      {"nbDefinidoView", nb(TNavegadorBotoes::nbDefinidoView)},
      {"nbNenhum", nb(TNavegadorBotoes::nbNenhum)},
      {"nbSomenteEdicao", nb(TNavegadorBotoes::nbSomenteEdicao)},
      {"cstUltimaVisao", QString::fromLatin1(cstUltimaVisao)},
      {"WM_RESTOREFINDPANEL", WM_RESTOREFINDPANEL},
  };
  return constantes;
}

void RegistrarBibliotecasScript(TVYNScripter& scripter) {
  auto* biblioteca = new BibliotecaScript(scripter);
  QJSEngine& motor = scripter.Motor();
  // The scripter owns the library as its parent; the engine must not delete it as well.
  QJSEngine::setObjectOwnership(biblioteca, QJSEngine::CppOwnership);
  const QJSValue objeto = motor.newQObject(biblioteca);
  // Each routine becomes a global function, so scripts call ShowMessage(...) with nothing in
  // front. The library object itself is not given a name.
  for (const QString& nome : RotinasScript()) motor.globalObject().setProperty(nome, objeto.property(nome));
  for (const auto& [nome, valor] : ConstantesScript())
    motor.globalObject().setProperty(nome, motor.toScriptValue(valor));
  // The children present now are added under a prefix: one called "x" becomes dmEmpresa_x. Those
  // without a name are left out, AddObject drops the ones scripts may not see, and children
  // created later are not picked up.
  if (TdmEmpresa* dm = DmEmpresa())
    for (QObject* c : dm->children())
      if (!c->objectName().isEmpty()) scripter.AddObject("dmEmpresa_" + c->objectName(), c);
}

// ---- the editor's colouring ------------------------------------------------------------

TEstilizadorScript::TEstilizadorScript(QTextDocument* documento) : QSyntaxHighlighter(documento) {
  AdicionaAutoCompletar("ShowMessage", "ShowMessage(Msg: string)");
  AdicionaAutoCompletar("MessageDlg", "MessageDlg(Msg: string, DlgType, Buttons, HelpCtx): integer");
  // Typing "showm" is enough to offer ShowMessage.
  completer_.setCaseSensitivity(Qt::CaseInsensitive);
}

void TEstilizadorScript::AdicionaAutoCompletar(const QString& nome, const QString& dica) {
  if (nome.isEmpty()) return;
  // A name already known is not listed twice, but a new hint still replaces the old one below. An
  // empty hint leaves the old one in place.
  if (!lista_.contains(nome)) {
    lista_ << nome;
    // The completer is the model's parent, and QCompleter deletes such a model when the next one
    // is set, so the old lists do not pile up.
    completer_.setModel(new QStringListModel(lista_, &completer_));
  }
  if (!dica.isEmpty()) dicas_[nome] = dica;
}

QString TEstilizadorScript::Dica(const QString& nome) const {
  // Uses find, as looking up with [] would add an empty entry for each unknown name and is not
  // possible in a const method.
  const auto it = dicas_.find(nome);
  return it == dicas_.end() ? QString() : it->second;
}

void TEstilizadorScript::highlightBlock(const QString& texto) {
  QTextCharFormat palavra, cadeia, numero, comentario;
  palavra.setForeground(Qt::darkBlue);
  palavra.setFontWeight(QFont::Bold);
  cadeia.setForeground(Qt::darkRed);
  numero.setForeground(Qt::darkMagenta);
  comentario.setForeground(Qt::darkGreen);
  comentario.setFontItalic(true);
  static const QRegularExpression palavras(QStringLiteral(
      "\\b(var|let|const|function|return|if|else|for|while|do|break|continue|switch|case|default|try|catch|"
      "finally|throw|new|typeof|instanceof|in|of|true|false|null|undefined|this)\\b"));
  // A backslash takes the next character with it, so an escaped quote does not end the text. A
  // text has to close on its own line to be coloured.
  static const QRegularExpression cadeias(QStringLiteral("\"(\\\\.|[^\"\\\\])*\"|'(\\\\.|[^'\\\\])*'"));
  static const QRegularExpression numeros(QStringLiteral("\\b\\d+(\\.\\d+)?\\b"));
  // The order matters, since a later format overwrites an earlier one: words and numbers inside a
  // text end up in the text's colour. Comments are painted last, over everything.
  for (auto [re, formato] : {std::pair{&palavras, &palavra}, {&numeros, &numero}, {&cadeias, &cadeia}})
    for (auto it = re->globalMatch(texto); it.hasNext();) {
      const auto m = it.next();
      setFormat(m.capturedStart(), m.capturedLength(), *formato);
    }
  // Block comments run across lines: state 1 is inside one.
  setCurrentBlockState(0);
  int i = 0;
  // The line above ended inside a block comment, so this one starts in it, and the search for the
  // end begins at the first character.
  if (previousBlockState() == 1) {
    const int fim = texto.indexOf("*/");
    if (fim < 0) {
      setFormat(0, texto.size(), comentario);
      // Hands the open comment on to the next line; Qt highlights the following block again when
      // this state changes.
      setCurrentBlockState(1);
      return;
    }
    setFormat(0, fim + 2, comentario);
    // Continues after the closing mark, as more comments may follow on the same line.
    i = fim + 2;
  }
  while (i < texto.size()) {
    const int bloco = texto.indexOf("/*", i), linha = texto.indexOf("//", i);
    if (linha >= 0 && (bloco < 0 || linha < bloco)) {
      setFormat(linha, texto.size() - linha, comentario);
      return;
    }
    if (bloco < 0) return;
    const int fim = texto.indexOf("*/", bloco + 2);
    if (fim < 0) {
      setFormat(bloco, texto.size() - bloco, comentario);
      setCurrentBlockState(1);
      return;
    }
    setFormat(bloco, fim + 2 - bloco, comentario);
    i = fim + 2;
  }
}

}  // namespace vyn::ui

#include "funcoes_script.moc"
