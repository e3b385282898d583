#include "BitmapSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "SkinPictures.h"

namespace zm {

BitmapSlider::BitmapSlider(int controlId, QWidget* parent) : QWidget(parent), m_id(controlId) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
}

void BitmapSlider::SetChannelClass(int cls) {
  cls = std::clamp(cls, 0, 2);
  if (cls == m_class) return;
  m_class = cls;
  Render();
  update();
}

void BitmapSlider::SetRange(int min, int max) {
  m_min = min;
  m_max = std::max(min, max);
  m_pos = std::clamp(m_pos, m_min, m_max);
  update();
}

int BitmapSlider::SetPos(int pos) {
  // While the user holds the thumb the hand wins over the program.
  if (!m_dragging) {
    pos = std::clamp(pos, m_min, m_max);
    if (pos != m_pos) {
      m_pos = pos;
      update();
    }
  }
  return ThumbX();
}

int BitmapSlider::ThumbWidth() const { return std::max(8, height()); }

int BitmapSlider::ThumbX() const {
  const int tw = ThumbWidth();
  const int usable = std::max(0, width() - tw);
  const int span = m_max - m_min;
  if (span <= 0) return 0;
  return static_cast<int>(int64_t(m_pos - m_min) * usable / span);
}

int BitmapSlider::PosAt(int x) const {
  const int tw = ThumbWidth();
  const int usable = width() - tw;
  const int span = m_max - m_min;
  if (usable <= 0 || span <= 0) return m_min;
  // The thumb's centre follows the mouse; rounded to the nearest position.
  const int64_t at = std::clamp(x - tw / 2, 0, usable);
  return m_min + static_cast<int>((at * span + usable / 2) / usable);
}

void BitmapSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !isEnabled()) {
    QWidget::mousePressEvent(e);
    return;
  }
  const int x = e->position().toPoint().x();
  const int tx = ThumbX();
  // On the channel the thumb jumps to the mouse; on the thumb it is taken
  // where it is. Either way the drag goes on until the button is let go.
  if (x < tx || x >= tx + ThumbWidth()) {
    m_pos = PosAt(x);
    update();
  }
  m_dragging = true;
  emit moving(m_id);
  e->accept();
}

void BitmapSlider::mouseMoveEvent(QMouseEvent* e) {
  if (!m_dragging) return;
  const int pos = PosAt(e->position().toPoint().x());
  if (pos != m_pos) {
    m_pos = pos;
    update();
    emit moving(m_id);
  }
  e->accept();
}

void BitmapSlider::mouseReleaseEvent(QMouseEvent* e) {
  if (!m_dragging || e->button() != Qt::LeftButton) return;
  m_dragging = false;
  emit moved(m_id);
  e->accept();
}

void BitmapSlider::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Render();
}

void BitmapSlider::Render() {
  if (size().isEmpty()) return;
  // The wider classes get a taller channel line, as the larger views do.
  const int ch = std::clamp(height() / 2 + m_class, 3, std::max(3, height()));
  m_channel = BuiltInPicture(QStringLiteral("SliderChannel"), QSize(width(), ch));
  m_active = BuiltInPicture(QStringLiteral("SliderActive"), QSize(width(), ch));
  m_thumb = BuiltInPicture(QStringLiteral("SliderThumb"), QSize(ThumbWidth(), height()));
}

void BitmapSlider::paintEvent(QPaintEvent*) {
  if (m_channel.isNull() && !size().isEmpty()) Render();
  QPainter p(this);
  const int tx = ThumbX(), tw = ThumbWidth();
  const int cy = (height() - m_channel.height()) / 2;
  const int split = tx + tw / 2;
  if (!m_channel.isNull()) {
    p.drawPixmap(QPoint(0, cy), m_channel);
    p.drawPixmap(QPoint(0, cy), m_active, QRect(0, 0, split, m_active.height()));
  } else {
    p.fillRect(QRect(0, height() / 2 - 1, width(), 3), QColor(90, 96, 140));
    p.fillRect(QRect(0, height() / 2 - 1, split, 3), QColor(110, 210, 230));
  }
  if (!isEnabled()) p.setOpacity(0.4);
  if (!m_thumb.isNull())
    p.drawPixmap(tx, 0, m_thumb);
  else
    p.fillRect(QRect(tx, 0, tw, height()), QColor(230, 232, 240));
}

}  // namespace zm
