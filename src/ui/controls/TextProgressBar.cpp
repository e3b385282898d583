/*
 * Paints a position within a range as a filled bar with its percentage centred on it. The range
 * and position setters keep min <= pos <= max, which the text and the bar width both rely on.
 */
#include "TextProgressBar.h"

#include <QPainter>
#include <algorithm>

namespace zm {

TextProgressBar::TextProgressBar(QWidget* parent)
    : QWidget(parent), m_bar(22, 27, 63), m_back(255, 255, 255), m_text(0, 0, 0), m_textOnBar(255, 255, 255) {}

void TextProgressBar::SetRange(int min, int max) {
  m_min = min;
  m_max = std::max(min, max);
  // A position outside the new range moves to its nearest end: 80 becomes 50 after SetRange(0,
  // 50).
  m_pos = std::clamp(m_pos, m_min, m_max);
  update();
}

void TextProgressBar::SetPos(int pos) {
  pos = std::clamp(pos, m_min, m_max);
  if (pos == m_pos) return;
  m_pos = pos;
  update();
}

QString TextProgressBar::Text() const {
  const int span = m_max - m_min;
  // The division rounds down, so 199 of 0..200 reads 99% and 100% appears only at the maximum.
  const int percent = span > 0 ? static_cast<int>(int64_t(m_pos - m_min) * 100 / span) : 0;
  return QString::asprintf("%d%%", percent);
}

void TextProgressBar::SetColours(const QColor& bar, const QColor& back, const QColor& text, const QColor& textOnBar) {
  m_bar = bar;
  m_back = back;
  m_text = text;
  m_textOnBar = textOnBar;
  update();
}

void TextProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect all = rect();
  const int span = m_max - m_min;
  const int filled = span > 0 ? static_cast<int>(int64_t(m_pos - m_min) * all.width() / span) : 0;
  const QRect bar(all.left(), all.top(), filled, all.height());
  const QRect rest(all.left() + filled, all.top(), all.width() - filled, all.height());
  p.fillRect(bar, m_bar);
  p.fillRect(rest, m_back);
  // The text in two colours: the part over the bar reads on the bar colour.
  const QString text = Text();
  // Both passes lay the text out in the same full rectangle and differ only in clip and pen, so a
  // digit cut by the bar's edge still lines up.
  p.save();
  p.setClipRect(bar);
  p.setPen(m_textOnBar);
  p.drawText(all, Qt::AlignCenter, text);
  p.restore();
  p.setClipRect(rest);
  p.setPen(m_text);
  p.drawText(all, Qt::AlignCenter, text);
}

}  // namespace zm
