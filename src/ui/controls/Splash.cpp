/*
 * Centres a fixed 320x160 window on the primary screen's available area and paints one picture in
 * it, or a plain dark fill when that picture is null.
 */
#include "Splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "SkinPictures.h"

namespace zm {
namespace {
constexpr int kWidth = 320, kHeight = 160;
}

Splash::Splash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("Banner"));
  setFixedSize(kWidth, kHeight);
}

void Splash::Show() {
  // With no primary screen the window is shown without being moved.
  if (QScreen* scr = QGuiApplication::primaryScreen()) {
    QRect r(0, 0, kWidth, kHeight);
    r.moveCenter(scr->availableGeometry().center());
    move(r.topLeft());
  }
  show();
  raise();
}

void Splash::Hide() { hide(); }

void Splash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPixmap pic = BuiltInPicture(QStringLiteral("Splash"), size());
  if (!pic.isNull())
    p.drawPixmap(0, 0, pic);
  else
    p.fillRect(rect(), QColor(22, 27, 63));
}

}  // namespace zm
