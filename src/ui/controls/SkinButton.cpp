/*
 * Draws a button from four cached pixmaps, choosing one at paint time from the enabled, checked,
 * down and hover state. The pixmaps are made again when the picture name is set or the size
 * changes, so a paint only draws what is ready. Pressing and clicking are left to QAbstractButton.
 */
#include "SkinButton.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "SkinPictures.h"

namespace zm {

SkinButton::SkinButton(int controlId, QWidget* parent) : QAbstractButton(parent), m_id(controlId) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

void SkinButton::SetSkin(const QString& picture) {
  m_picture = picture;
  Render();
  update();
}

void SkinButton::Render() {
  if (m_picture.isEmpty()) return;
  // Before the widget has a size the strip is made at the 24x24 hint.
  const QSize size = this->size().isEmpty() ? sizeHint() : this->size();
  ButtonStrip(m_picture, size, m_states, &m_fromUser);
}

void SkinButton::SetChecked(bool on) {
  if (m_checked == on) return;
  m_checked = on;
  update();
}

const QPixmap& SkinButton::StatePicture(int state) const { return m_states[std::clamp(state, 0, 3)]; }

QSize SkinButton::sizeHint() const { return {24, 24}; }

void SkinButton::paintEvent(QPaintEvent*) {
  // The order of the tests matters: a disabled button draws 3 even when checked, and a checked one
  // draws 2 even under the mouse.
  int state = 0;
  if (!isEnabled())
    state = 3;
  else if (m_checked || isDown())
    state = 2;
  else if (m_hover)
    state = 1;
  QPainter p(this);
  const QPixmap& pic = m_states[state];
  if (!pic.isNull()) {
    p.drawPixmap(rect(), pic);
  } else if (!text().isEmpty()) {
    // No picture of that name: the caption at least keeps the button usable.
    p.setPen(isEnabled() ? Qt::white : Qt::gray);
    p.drawText(rect(), Qt::AlignCenter, text());
  }
}

void SkinButton::enterEvent(QEnterEvent* e) {
  m_hover = true;
  update();
  QAbstractButton::enterEvent(e);
}

void SkinButton::leaveEvent(QEvent* e) {
  m_hover = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void SkinButton::resizeEvent(QResizeEvent* e) {
  QAbstractButton::resizeEvent(e);
  if (e->size() != e->oldSize()) Render();
}

}  // namespace zm
