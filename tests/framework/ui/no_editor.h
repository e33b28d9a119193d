#pragma once
// Drives the rich-text field editor from inside its modal loop.
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "framework/ui/vyn_word.h"

namespace vyn::test {

// Runs `faz` on the editor once it is shown, from inside its modal loop.
// A test whose editor never shows fails at the deadline instead of hanging.
class NoEditor {
 public:
  explicit NoEditor(std::function<void(ui::TFMVYNWordEditor&)> faz) : faz_(std::move(faz)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Verifica(); });
    timer_.start();
  }
  bool Rodou() const { return rodou_; }

 private:
  void Verifica() {
    ui::TFMVYNWordEditor* f = ui::FMVYNWordEditor();
    if (f && f->isVisible()) {
      timer_.stop();
      rodou_ = true;
      faz_(*f);
      if (f->isVisible()) {  // the action left it open: close it to end the test
        ADD_FAILURE() << "editor left open";
        f->done(QDialog::Rejected);
      }
    } else if (std::chrono::steady_clock::now() - inicio_ > std::chrono::seconds(30)) {
      timer_.stop();
    }
  }
  std::function<void(ui::TFMVYNWordEditor&)> faz_;
  QTimer timer_;
  std::chrono::steady_clock::time_point inicio_ = std::chrono::steady_clock::now();
  bool rodou_ = false;
};

}  // namespace vyn::test
