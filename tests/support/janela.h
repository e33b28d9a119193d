#pragma once
// Qt tests (the configuration window, the desktop framework) run
// offscreen, in one QApplication for the process.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "core/process_locale.h"

namespace vyn::test {

inline QApplication& Aplicacao() {
  static int argc = 1;
  static char nome[] = "vyn_qt_tests";
  static char* argv[] = {nome, nullptr};
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new QApplication(argc, argv);
    // As the programs do once Qt is up.
    KeepCNumericLocale();
    return a;
  }();
  return *app;
}

// Runs the window's events until `f` holds; false after the deadline.
inline bool Ate(const std::function<bool()>& f, std::chrono::milliseconds limite = std::chrono::seconds(30)) {
  return QTest::qWaitFor(f, static_cast<int>(limite.count()));
}

// Runs the calls posted so far (messages a window sends itself) and those
// they post in turn.
inline void RodaFila() {
  bool feito = false;
  QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { feito = true; }); });
  ASSERT_TRUE(Ate([&] { return feito; }));
}

}  // namespace vyn::test
