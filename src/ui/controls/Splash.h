// The start-up picture: a frameless top window centred on the screen.
#pragma once

#include <QWidget>

namespace zm {

class Splash : public QWidget {
  Q_OBJECT

 public:
  Splash();
  void Show();
  void Hide();

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace zm
