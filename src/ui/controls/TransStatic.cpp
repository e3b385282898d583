#include "TransStatic.h"

#include <QPainter>

namespace zm {

TransStatic::TransStatic(QWidget* parent) : QWidget(parent) {
  // Nothing of its own behind the text: the parent's background shows, and
  // Qt repaints the parent under it whenever it changes.
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void TransStatic::SetText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  update();
}

void TransStatic::SetTextColour(const QColor& colour) {
  m_colour = colour;
  update();
}

void TransStatic::SetPicture(const QPixmap& picture) {
  m_picture = picture;
  update();
}

void TransStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!m_picture.isNull()) {
    // Centred at its own size when it fits, else fitted to the label.
    const QSize s = m_picture.size().boundedTo(size());
    QRect r(QPoint(0, 0), m_picture.size().scaled(s, Qt::KeepAspectRatio));
    r.moveCenter(rect().center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(r, m_picture);
  }
  if (!m_text.isEmpty()) {
    p.setPen(m_colour);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
  }
}

}  // namespace zm
