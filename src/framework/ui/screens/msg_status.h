#pragma once
// The framework's status window: the application's title above a text and
// a gauge, for long operations. Not modal. GUI thread only.
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <cstdint>
#include <string>

namespace vyn::ui {

class TFMsg : public QWidget {
 public:
  explicit TFMsg(QWidget* owner = nullptr);

  // The text and gauge (none when `maximo` is 0), kept on top of other
  // windows or not, shown and painted at once.
  void Mostra(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo);

  QFrame* Panel2;
  QLabel* LMensagem;
  QFrame* Panel1;
  QLabel* msg;
  QProgressBar* Gauge1;

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace vyn::ui
