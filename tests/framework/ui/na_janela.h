#pragma once
// Drives a modal dialog from inside its modal loop.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/dataset/dataset.h"
#include "framework/ui/documents/vyn_word.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "support/janela.h"
#include "support/wait.h"
#include "vinculo_test_dados.h"

namespace vyn::test {

// Runs `faz` on the modal dialog of type D (and object name `nome`, when
// given) once it is shown. A test whose dialog never shows fails at its
// check of Rodou instead of hanging: past the deadline another modal window
// still open is closed, and the test fails; a dialog `faz` leaves open is
// closed, and the test fails.
template <class D>
class NaJanela {
 public:
  explicit NaJanela(std::function<void(D&)> faz, QString nome = {}) : faz_(std::move(faz)), nome_(std::move(nome)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Verifica(); });
    timer_.start();
  }
  bool Rodou() const { return rodou_; }

 private:
  void Verifica() {
    D* d = dynamic_cast<D*>(QApplication::activeModalWidget());
    if (d && d->isVisible() && (nome_.isEmpty() || d->objectName() == nome_)) {
      timer_.stop();
      rodou_ = true;
      QPointer<D> aberta(d);
      faz_(*d);
      // What `faz` did may close the dialog through the event queue.
      Ate([&] { return !aberta || !aberta->isVisible(); });
      if (aberta && aberta->isVisible()) {
        ADD_FAILURE() << "dialog left open";
        aberta->done(QDialog::Rejected);
      }
    } else if (std::chrono::steady_clock::now() - inicio_ > kWaitLimit) {
      timer_.stop();
      if (QWidget* outra = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "the dialog awaited never showed; closing " << outra->metaObject()->className();
        if (auto* dialogo = qobject_cast<QDialog*>(outra)) {
          dialogo->done(QDialog::Rejected);
        } else {
          outra->close();
        }
      }
    }
  }
  std::function<void(D&)> faz_;
  QString nome_;
  QTimer timer_;
  std::chrono::steady_clock::time_point inicio_ = std::chrono::steady_clock::now();
  bool rodou_ = false;
};

using NoEditor = NaJanela<ui::TFMVYNWordEditor>;

// A dataset in memory behind fonte_, open, and the boxes recorded.
class ComDialogos : public ComLog {
 protected:
  void Abre(MemTable tabela) {
    spy_ = std::make_shared<NotifierSpy>();
    anterior_ = util::GetNotifier();
    util::SetNotifier(spy_);
    dados_ = std::make_unique<DataSet>(std::move(tabela));
    dados_->Open();
    fonte_.DataSet = dados_.get();
  }
  void TearDown() override {
    fonte_.DataSet = nullptr;
    if (spy_) util::SetNotifier(anterior_);
    ComLog::TearDown();
  }
  std::shared_ptr<NotifierSpy> spy_;
  std::shared_ptr<util::Notifier> anterior_;
  std::unique_ptr<DataSet> dados_;
  data::TDS fonte_;
};

}  // namespace vyn::test
