#include "framework/ui/screens/notifier_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/register_log.h"
#include "framework/data/tb/tb_ddl.h"
#include "framework/ui/controls/controles_comum.h"

namespace vyn::ui {
namespace {

// The widgets' application, when there is one.
QApplication* Aplicacao() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

bool TemInterface() { return Aplicacao() != nullptr; }

bool EhConfirmacao(const util::Caixa& caixa) {
  return caixa.tipo == util::TipoCaixa::Confirmacao || caixa.tipo == util::TipoCaixa::Concordar;
}

int Executa(const ConfiguracaoCaixa& c) {
  TFMsgConfirmacao2 caixa(c);
  caixa.exec();
  return caixa.GetBotaoClicado();
}

}  // namespace

ConfiguracaoCaixa ConfiguracaoDe(const util::Caixa& caixa) {
  ConfiguracaoCaixa c;
  c.texto = caixa.texto;
  c.altura = caixa.altura;
  c.largura = caixa.largura;
  c.tituloJanela = caixa.titulo;
  c.captionConfirmacao = caixa.checkBox;
  c.mostraCheckBoxConfirmacao = !caixa.checkBox.empty();
  c.mostraBtn1 = !caixa.botoes[0].empty();
  c.captionBtn1 = caixa.botoes[0];
  c.mostraBtn2 = !caixa.botoes[1].empty();
  c.captionBtn2 = caixa.botoes[1];
  c.mostraBtn3 = !caixa.botoes[2].empty();
  c.captionBtn3 = caixa.botoes[2];
  c.textoEmHtmlPuro = caixa.html;
  return c;
}

// The windows (GUI thread only) and the queue of calls from other threads.
struct NotifierQt::Estado {
  QPointer<TFMsg> fmsg;
  std::vector<QPointer<QWidget>> normalizadas;  // top-most windows made normal for a box
  bool cursorEspera = false;

  struct Tarefa {
    std::function<void()> f;
    bool status = false;  // a status refresh: a newer one replaces it
  };
  std::mutex mutex;
  std::deque<Tarefa> fila;
  bool agendada = false;  // a drain is posted or running
  bool drenando = false;  // a drain runs (GUI thread; perhaps inside a box it opened)

  ~Estado() {
    if (fmsg) fmsg->deleteLater();
  }

  // Runs the queued calls on the GUI thread, in their order. A task that
  // opens a box holds the later ones back until it closes: a drain asked
  // for meanwhile (the box's own event loop) leaves them to it.
  static void Drena(const std::shared_ptr<Estado>& e) {
    {
      std::lock_guard lock(e->mutex);
      if (e->drenando) return;
      e->drenando = true;
    }
    for (;;) {
      Tarefa t;
      {
        std::lock_guard lock(e->mutex);
        if (e->fila.empty()) {
          e->agendada = false;
          e->drenando = false;
          return;
        }
        t = std::move(e->fila.front());
        e->fila.pop_front();
      }
      try {
        t.f();
      } catch (const std::exception& ex) {
        // Nobody waits for a queued call: its failure can only be logged.
        RegisterLog::Log(std::string("Erro ao mostrar mensagem: ") + ex.what(), LogColor::clRed);
      } catch (...) {
        RegisterLog::Log("Erro ao mostrar mensagem", LogColor::clRed);
      }
    }
  }

  // `f` on the GUI thread: there at once, after what other threads queued
  // before it; elsewhere queued. False when there is no GUI thread to run it.
  static bool NaInterface(const std::shared_ptr<Estado>& e, std::function<void()> f, bool status = false) {
    if (NaThreadDaInterface()) {
      Drena(e);
      f();
      return true;
    }
    QApplication* app = Aplicacao();
    if (!app) return false;
    std::lock_guard lock(e->mutex);
    if (status && !e->fila.empty() && e->fila.back().status) {
      e->fila.back().f = std::move(f);
    } else {
      e->fila.push_back({std::move(f), status});
    }
    if (!e->agendada) {
      e->agendada = true;
      QMetaObject::invokeMethod(
          app, [e] { Drena(e); }, Qt::QueuedConnection);
    }
    return true;
  }
};

NotifierQt::NotifierQt() : estado_(std::make_shared<Estado>()) {}
NotifierQt::~NotifierQt() = default;

int NotifierQt::MostraCaixa(const util::Caixa& caixa) {
  if (NaThreadDaInterface()) {
    Estado::Drena(estado_);  // what other threads queued before comes first
    return Executa(ConfiguracaoDe(caixa));
  }
  // Nobody on this thread can click: the caller's answer, and its log line.
  if (EhConfirmacao(caixa) || !TemInterface()) return headless_.MostraCaixa(caixa);
  Estado::NaInterface(estado_, [c = ConfiguracaoDe(caixa)] { Executa(c); });
  return caixa.padrao;
}

void NotifierQt::StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) {
  const auto e = estado_;
  const bool feito = Estado::NaInterface(
      e,
      [e, texto, posicao, maximo, noTopo] {
        if (!e->fmsg) e->fmsg = new TFMsg;
        e->fmsg->Mostra(texto, posicao, maximo, noTopo);
      },
      true);
  if (!feito) headless_.StatusMostrado(texto, posicao, maximo, noTopo);
}

void NotifierQt::StatusOculto() {
  const auto e = estado_;
  Estado::NaInterface(e, [e] {
    if (e->fmsg) e->fmsg->hide();
  });
}

void NotifierQt::StatusReexibido() {
  const auto e = estado_;
  Estado::NaInterface(e, [e] {
    if (!e->fmsg) return;
    e->fmsg->show();
    e->fmsg->repaint();
  });
}

void NotifierQt::StatusFechado() {
  const auto e = estado_;
  const bool feito = Estado::NaInterface(e, [e] {
    TFMsg* janela = e->fmsg;
    e->fmsg = nullptr;
    delete janela;
  });
  if (!feito) headless_.StatusFechado();
}

void NotifierQt::TrazParaFrente() {
  Estado::NaInterface(estado_, [] {
    if (QWidget* ativa = QApplication::activeWindow()) {
      ativa->raise();
      ativa->activateWindow();
    }
  });
}

void NotifierQt::NormalizaTopMost() {
  const auto e = estado_;
  Estado::NaInterface(e, [e] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || !w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) continue;
      w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
      w->show();  // changing a window's flags hides it
      e->normalizadas.emplace_back(w);
    }
  });
}

void NotifierQt::RestauraTopMost() {
  const auto e = estado_;
  Estado::NaInterface(e, [e] {
    for (const QPointer<QWidget>& w : std::exchange(e->normalizadas, {})) {
      if (!w) continue;
      w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
      w->show();
    }
  });
}

void NotifierQt::MensagemSimples(const std::string& texto) {
  const bool feito = Estado::NaInterface(estado_, [texto] {
    QMessageBox caixa(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), QString::fromStdString(texto),
                      QMessageBox::Ok);
    caixa.exec();
  });
  if (!feito) headless_.MensagemSimples(texto);
}

bool NotifierQt::PedeTexto(const std::string& titulo, const std::string& prompt, std::string& texto) {
  // Nobody on another thread can type.
  if (!NaThreadDaInterface()) return false;
  Estado::Drena(estado_);
  ConfiguracaoCaixa c;
  c.texto = prompt;
  c.tituloJanela = titulo;
  c.altura = 200;
  c.largura = 480;
  c.captionBtn1 = "Ok";
  c.mostraBtn2 = true;
  c.captionBtn2 = "Cancelar";
  c.mostraTextoConfirmacao = true;
  c.textoConfirmacao = texto;
  TFMsgConfirmacao2 caixa(c);
  caixa.exec();
  if (caixa.GetBotaoClicado() != 1) return false;
  texto = caixa.eTexto->text().toStdString();
  return true;
}

void NotifierQt::CursorEsperaSql(bool esperando) {
  const auto e = estado_;
  Estado::NaInterface(e, [e, esperando] {
    // Our cursor is one setting, as a screen cursor is: set or not, never stacked.
    if (esperando == e->cursorEspera) return;
    e->cursorEspera = esperando;
    if (esperando) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
}

TFMsg* NotifierQt::FMsg() const { return estado_->fmsg; }

std::optional<bool> ExisteJanelaPrograma(std::string_view classe, std::string_view janela,
                                         std::chrono::milliseconds limite) {
  QApplication* app = Aplicacao();
  if (!app) throw std::logic_error("a verificação de janelas precisa de uma QApplication");
  const QString c = QString::fromUtf8(classe.data(), static_cast<qsizetype>(classe.size()));
  const QString j = QString::fromUtf8(janela.data(), static_cast<qsizetype>(janela.size()));
  auto procura = [c, j] {
    for (const QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->windowHandle()) continue;  // never created: no window yet
      const bool daClasse = c.isEmpty() || c == QLatin1String(w->metaObject()->className()) ||
                            c == QString::fromStdString(NomeDaClasse(*w)) || c == w->objectName();
      if (daClasse && (j.isEmpty() || j == w->windowTitle())) return true;
    }
    return false;
  };
  if (NaThreadDaInterface()) return procura();
  // The answer outlives this call: a GUI thread that answers late finds
  // nobody waiting, and harms nothing.
  auto resposta = std::make_shared<std::promise<bool>>();
  std::future<bool> achou = resposta->get_future();
  QMetaObject::invokeMethod(
      app, [resposta, procura] { resposta->set_value(procura()); }, Qt::QueuedConnection);
  try {
    if (achou.wait_for(limite) == std::future_status::ready) return achou.get();
  } catch (const std::future_error&) {
    // The application went before answering.
    return std::nullopt;
  }
  RegisterLog::Log("Verificação de janelas: a interface não respondeu em " + std::to_string(limite.count()) + " ms",
                   LogColor::clRed);
  return std::nullopt;
}

void InstalaVerificacaoJanelas() {
  data::SetProcuraJanela([](std::string_view classe, std::string_view janela) -> std::optional<bool> {
    if (!TemInterface()) return std::nullopt;  // the application is gone
    return ExisteJanelaPrograma(classe, janela);
  });
}

}  // namespace vyn::ui
