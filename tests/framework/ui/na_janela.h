#pragma once
// Drives a modal dialog from inside its modal loop.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "framework/ui/vyn_word.h"

namespace vyn::test {

// Runs `faz` on the modal dialog of type D (and object name `nome`, when
// given) once it is shown. A test whose
// dialog never shows fails at its check of Rodou instead of hanging; a
// dialog `faz` leaves open is closed, and the test fails.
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
      faz_(*d);
      if (d->isVisible()) {
        ADD_FAILURE() << "dialog left open";
        d->done(QDialog::Rejected);
      }
    } else if (std::chrono::steady_clock::now() - inicio_ > std::chrono::seconds(30)) {
      timer_.stop();
    }
  }
  std::function<void(D&)> faz_;
  QString nome_;
  QTimer timer_;
  std::chrono::steady_clock::time_point inicio_ = std::chrono::steady_clock::now();
  bool rodou_ = false;
};

using NoEditor = NaJanela<ui::TFMVYNWordEditor>;

}  // namespace vyn::test
