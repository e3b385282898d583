/*
 * Converts raw G-sensor samples to pixel offsets and draws them as three traces with a grid, a row
 * of values and a cursor. A recording arrives in a fixed order: SetHeader() gives the byte count,
 * SetData() converts at most that much into m_in, and Reset() copies it to m_shown and works out
 * the scale. That scale decides whether the recording is spread over the width or scrolls around
 * the cursor. Changes set stale flags and request a repaint; Render() then rebuilds the stale
 * layers and combines them in m_picture.
 */
#include "GSensorView.h"

#include <QCloseEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace zm {
namespace gsensor {

// Nine pixels stand for 1 G in the value row, so 504 gives 9 and reads 1.000G. The division drops
// the fraction toward zero, so -55 to 55 all give 0, and anything from 1008 up stays at 18.
int PixelOffset(int value) { return std::clamp(value / 56, -kOffsetLimit, kOffsetLimit); }

GSensorPoint PointOf(uint16_t time, int x, int y, int z) {
  return {time, PixelOffset(x), PixelOffset(y), PixelOffset(z)};
}

// A block of 20 bytes gives two samples and its last 4 bytes are ignored. Null data gives an empty
// list whatever the size says.
std::vector<GSensorPoint> ConvertSamples(const uint8_t* data, size_t bytes) {
  std::vector<GSensorPoint> out;
  if (!data) return out;
  const size_t n = bytes / 8;
  out.reserve(n);
  // The cast through int16_t restores the sign: the bytes FF FF form 65535 and become -1. The time
  // field is left unsigned.
  const auto s16 = [](const uint8_t* p) { return static_cast<int>(static_cast<int16_t>(p[0] | p[1] << 8)); };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = data + i * 8;
    out.push_back(PointOf(static_cast<uint16_t>(p[0] | p[1] << 8), s16(p + 2), s16(p + 4), s16(p + 6)));
  }
  return out;
}

// A width of 848 with 200 samples gives 4.24 and fits; with 400 samples it gives 2.12 and scrolls.
// kNoScale avoids the division by zero and also counts as fitting, so an empty graph never takes
// the scrolling path.
double ScaleOf(int width, size_t samples) {
  return samples == 0 ? kNoScale : static_cast<double>(width) / static_cast<double>(samples);
}

bool Fits(double scale) { return scale >= kScrollStep; }

double StepOf(double scale) { return Fits(scale) ? scale : kScrollStep; }

// Adding 7 centres the baseline in the area below the 15-pixel value row: a height of 54 gives 34,
// the middle of rows 15 to 53. View size 0 gives 22 instead.
int BaselineOf(int height, int viewSize) { return viewSize == 0 ? height / 2 - 5 : height / 2 + 7; }

double XOfSample(size_t i, double scale, int cursorX, size_t cursorSample) {
  if (Fits(scale)) return static_cast<double>(i) * scale;
  // Both indexes become doubles before the subtraction, because unsigned values would wrap for
  // samples left of the cursor. With the cursor at x 300 on sample 100, sample 98 lies at 294.
  return cursorX + (static_cast<double>(i) - static_cast<double>(cursorSample)) * kScrollStep;
}

// The inverse of XOfSample(), and the two must change together.
long SampleAtX(int x, size_t samples, double scale, int cursorX, size_t cursorSample) {
  if (samples == 0) return -1;
  double i;
  if (Fits(scale))
    i = std::floor(x / scale);
  else
    i = static_cast<double>(cursorSample) + std::floor(static_cast<double>(x - cursorX) / kScrollStep);
  if (i < 0 || i >= static_cast<double>(samples)) return -1;
  return static_cast<long>(i);
}

// With a width of 100, the cursor at x 50 on sample 10 and 1000 samples, both sides have room for
// 14 samples, so the range is 0 to 24 after the limit at the first sample. The outputs start as 1
// and 0, so every early return leaves an empty range.
void ScrollRange(size_t samples, int width, int cursorX, size_t cursorSample, size_t* first, size_t* last) {
  *first = 1;
  *last = 0;
  if (samples == 0 || cursorSample >= samples) return;
  const long c = static_cast<long>(cursorSample);
  // Right of the cursor up to 6 pixels before the edge, left down to x = 7.
  const long right = cursorX > width - 6 ? -1 : (width - 6 - cursorX) / kScrollStep;
  const long left = cursorX < 7 ? -1 : (cursorX - 7) / kScrollStep;
  if (right < 0 && left < 0) return;
  // The cursor sample itself belongs to the right-hand part.
  const long lo = left < 0 ? c : std::max(0L, c - left);
  // With the cursor past the right edge, the range ends at the sample before it and may still fill
  // the picture.
  const long hi = right < 0 ? c - 1 : std::min(static_cast<long>(samples) - 1, c + right);
  if (lo > hi) return;
  *first = static_cast<size_t>(lo);
  *last = static_cast<size_t>(hi);
}

size_t FindCursorSample(const std::vector<GSensorPoint>& samples, size_t current, int position) {
  if (samples.empty()) return 0;
  // Normal playback continues from the current sample; a jump back starts again from the first.
  // The scan stops at the first later time, so times must not decrease. With times 0, 10 and 20,
  // position 15 gives index 1, and of equal times the last one wins.
  size_t i = current < samples.size() && samples[current].time <= position ? current : 0;
  while (i + 1 < samples.size() && samples[i + 1].time <= position) ++i;
  return i;
}

QString ValueSign(int offset) { return offset < 0 ? QStringLiteral("-") : QStringLiteral("+"); }

// The sign is dropped here because ValueSign() supplies it as a separate text. An offset of 4
// gives "0.444G".
QString ValueText(int offset) {
  return QString::asprintf("%.3f%s", std::abs(offset) / 9.0, "G");
}

// This scale differs from the value row's: an offset of 9 reads 2.25 here and 1.000G there.
QString TooltipText(int x, int y, const GSensorPoint* sample) {
  QString text = QString::asprintf("(%d,%d)", x, y);
  if (sample)
    text += QString::asprintf("\nX: %.2f  Y: %.2f  Z: %.2f", sample->x * 0.25, sample->y * 0.25, sample->z * 0.25);
  return text;
}

QColor AxisColour(int axis) {
  switch (axis) {
    case 0: return QColor(255, 0, 0);
    case 1: return QColor(0, 255, 0);
    default: return QColor(128, 128, 255);
  }
}

QColor CursorColour() { return QColor(255, 192, 192); }
QColor BackgroundColour() { return QColor(20, 20, 40); }

}  // namespace gsensor

using namespace gsensor;

namespace {

int AxisOf(const GSensorPoint& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

QFont ValueFont() {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(8);
  f.setWeight(QFont::Normal);
  return f;
}

}  // namespace

GSensorView::GSensorView(QWidget* parent) : QWidget(parent), m_back(BackgroundColour()) {
  setWindowTitle(QStringLiteral("G-SENSOR"));
  // Qt no longer clears the background before painting, so paintEvent() has to cover the whole
  // exposed area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events arrive only while a button is held and the tooltip would not
  // follow the mouse.
  setMouseTracking(true);
  m_tooltipTimer = new QTimer(this);
  m_tooltipTimer->setSingleShot(true);
  m_tooltipTimer->setInterval(kTooltipMs);
  connect(m_tooltipTimer, &QTimer::timeout, this, &GSensorView::HideTooltip);
}

GSensorView::~GSensorView() = default;

void GSensorView::SetHeader(const uint8_t header[7]) {
  if (!header) return;
  std::copy(header, header + 7, m_header);
  // The bytes are widened before shifting, since a top byte of 128 or more shifted by 24 would not
  // fit a signed int.
  m_headerBytes = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                  static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  m_cursorSample = 0;
  // A new header starts a new recording: samples of the one before must not
  // be taken for its own when its block never comes.
  m_in.clear();
  // Fewer than 8 bytes means no sample at all, so the graph empties now. Otherwise the old traces
  // stay visible until the caller's Reset().
  if (m_headerBytes / 8 == 0) Reset();
}

// Depends on SetHeader() having run for the same recording. A header of 160 bytes with a block of
// 100 gives 12 samples.
void GSensorView::SetData(const uint8_t* samples, size_t bytes) {
  // The header says how many samples belong to the recording; a block that
  // is shorter gives only what it holds.
  m_in = ConvertSamples(samples, std::min<size_t>(bytes, m_headerBytes));
}

void GSensorView::Reset() {
  const size_t announced = m_headerBytes / 8;
  if (announced == 0) {
    m_in.clear();
    m_shown.clear();
  } else {
    // A copy, so m_in stays filled and a second Reset() shows the same recording again.
    m_shown = m_in;
  }
  m_scale = ScaleOf(width(), m_shown.size());
  // The kept cursor index may lie past the end of a shorter recording, so it is corrected before
  // UpdateValues() reads it.
  if (m_cursorSample >= m_shown.size()) m_cursorSample = 0;
  UpdateValues();
  InvalidateAll();
}

void GSensorView::SetCursor(int x, int position) {
  const int oldX = m_cursorX;
  const size_t oldSample = m_cursorSample;
  m_cursorX = x;
  m_cursorSample = FindCursorSample(m_shown, m_cursorSample, position);
  if (UpdateValues()) update(0, 0, width(), kValueRowHeight);
  // No cursor line is drawn without samples, so nothing below the value row needs repainting.
  if (m_shown.empty()) return;
  if (!Fits(m_scale)) {
    // The traces scroll with the cursor.
    if (x != oldX || m_cursorSample != oldSample) update();
    return;
  }
  if (x != oldX) {
    // Only the two cursor columns change.
    update(oldX, kValueRowHeight, 1, height() - kValueRowHeight);
    update(x, kValueRowHeight, 1, height() - kValueRowHeight);
  }
}

void GSensorView::SetViewSize(int mode) {
  if (mode == m_viewSize) return;
  m_viewSize = mode;
  InvalidateAll();
}

void GSensorView::SetBackground(const QColor& colour) {
  if (colour == m_back) return;
  m_back = colour;
  // Grid() compares size and baseline but not colour, so the cached image must be dropped here or
  // the old background would stay.
  m_grid = QImage();
  InvalidateAll();
}

QString GSensorView::ValueTextOf(int axis) const {
  const int v = m_values[std::clamp(axis, 0, 2)];
  return ValueSign(v) + ValueText(v);
}

// The memory picture can be wider than the widget, hence the crop.
QImage GSensorView::Picture() {
  Render();
  return m_picture.copy(0, 0, width(), height());
}

// Compares before storing, so the row is redrawn and repainted only when a number really changes.
// Without a cursor sample the values are zero.
bool GSensorView::UpdateValues() {
  int next[3] = {};
  if (m_cursorSample < m_shown.size())
    for (int a = 0; a < 3; ++a) next[a] = AxisOf(m_shown[m_cursorSample], a);
  if (std::equal(next, next + 3, m_values)) return false;
  std::copy(next, next + 3, m_values);
  m_rowStale = true;
  return true;
}

void GSensorView::InvalidateAll() {
  m_baseStale = true;
  m_rowStale = true;
  update();
}

// The returned reference is to the cached member and holds its content until the next rebuild.
const QImage& GSensorView::Grid(int w, int h, int baseline) {
  const int gh = h - kValueRowHeight;
  if (!m_grid.isNull() && m_grid.width() == w && m_grid.height() == gh && m_gridBaseline == baseline) return m_grid;
  m_gridBaseline = baseline;
  m_grid = QImage(w, std::max(gh, 1), QImage::Format_RGB32);
  m_grid.fill(m_back);
  QPainter p(&m_grid);
  // At a height of 54 with baseline 34 this is 19, and the levels fall on rows 1, 10, 28 and 37 of
  // 39. In view size 0 it is 7, and the two upper levels fall outside and are skipped.
  const int b = baseline - kValueRowHeight;  // in the grid's coordinates
  const QColor line(44, 44, 76), rule(64, 64, 104), tick(96, 96, 128);
  // Levels of 1 G and 2 G above and below the baseline, dotted; a solid
  // rule on the baseline; a dotted column every 40 pixels.
  for (int k : {-18, -9, 9, 18}) {
    const int y = b - k;
    if (y < 0 || y >= gh) continue;
    for (int x = kLeftMargin; x < w; x += 3) m_grid.setPixelColor(x, y, line);
  }
  for (int x = kLeftMargin + 40; x < w; x += 40)
    for (int y = 0; y < gh; y += 3) m_grid.setPixelColor(x, y, line);
  p.setPen(rule);
  if (b >= 0 && b < gh) p.drawLine(kLeftMargin, b, w - 1, b);
  // The scale at the left: an axis with ticks at every level.
  p.setPen(tick);
  p.drawLine(kLeftMargin - 2, 0, kLeftMargin - 2, gh - 1);
  for (int k : {-18, -9, 0, 9, 18}) {
    const int y = b - k;
    if (y >= 0 && y < gh) p.drawLine(k == 0 ? kLeftMargin - 10 : kLeftMargin - 6, y, kLeftMargin - 2, y);
  }
  p.end();
  return m_grid;
}

void GSensorView::RenderBase(int w, int h) {
  if (m_base.size() != QSize(w, h)) m_base = QImage(w, h, QImage::Format_RGB32);
  m_base.fill(m_back);
  const int baseline = BaselineOf(h, m_viewSize);
  if (h > kValueRowHeight) {
    QPainter p(&m_base);
    p.drawImage(0, kValueRowHeight, Grid(w, h, baseline));
  }
  // The traces must come after the grid, because they are combined with the pixels already there.
  DrawTraces(m_base, baseline);
  m_baseStale = false;
  // Remembers the cursor these traces were drawn for, so Render() can tell when scrolling has made
  // them outdated.
  m_baseCursorX = m_cursorX;
  m_baseCursorSample = m_cursorSample;
}

void GSensorView::DrawTraces(QImage& img, int baseline) {
  const size_t n = m_shown.size();
  if (n < 2) return;
  const int w = img.width(), h = img.height();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Colours are combined bit by bit, so crossing traces stay visible: red over green shows yellow
  // instead of hiding it.
  p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
  p.setClipRect(kLeftMargin, kValueRowHeight, w - kLeftMargin, h - kValueRowHeight);
  size_t first = 0, last = n - 1;
  if (!Fits(m_scale)) {
    // Up to the window's own right edge, which may lie left of the picture's.
    ScrollRange(n, std::min(w, width()), m_cursorX, m_cursorSample, &first, &last);
    if (first > last) return;
  }
  const double step = StepOf(m_scale);
  std::vector<QLineF> lines;
  lines.reserve(last - first + 1);
  for (int a = 0; a < 3; ++a) {
    lines.clear();
    double px = XOfSample(first, m_scale, m_cursorX, m_cursorSample);
    double py = baseline - AxisOf(m_shown[first], a);
    for (size_t i = first + 1; i <= last; ++i) {
      const double x = px + step;
      const double y = baseline - AxisOf(m_shown[i], a);
      lines.emplace_back(px, py, x, y);
      px = x;
      py = y;
    }
    // The last value held for one more step.
    if (last == n - 1) lines.emplace_back(px, py, px + step, py);
    p.setPen(QPen(AxisColour(a), 1));
    p.drawLines(lines.data(), static_cast<int>(lines.size()));
  }
}

void GSensorView::RenderValueRow(int w) {
  if (m_valueRow.size() != QSize(w, kValueRowHeight)) m_valueRow = QImage(w, kValueRowHeight, QImage::Format_RGB32);
  m_valueRow.fill(m_back);
  QPainter p(&m_valueRow);
  p.setFont(ValueFont());
  static const char* const kLabels[3] = {"X :", "Y :", "Z :"};
  for (int a = 0; a < 3; ++a) {
    const int x = 20 + 100 * a;
    p.setPen(AxisColour(a));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    p.drawText(QRect(x, 0, 16, kValueRowHeight), flags, QString::fromLatin1(kLabels[a]));
    // The sign has its own 6-pixel box, so the digits do not move when it changes; clipping is off
    // because a glyph may be wider than the box.
    p.drawText(QRect(x + 16, 0, 6, kValueRowHeight), flags | Qt::TextDontClip, ValueSign(m_values[a]));
    p.drawText(QRect(x + 22, 0, 76, kValueRowHeight), flags, ValueText(m_values[a]));
  }
  m_rowStale = false;
}

// Combines three layers: the base with grid and traces, the value row, and the cursor line. The
// cursor goes into m_picture alone, so when the recording fits, moving it leaves the traces
// untouched and copying the base erases the old line.
void GSensorView::Render() {
  const int w = std::max(kPictureWidth, width());
  const int h = std::max(height(), 1);
  const bool scrolling = !m_shown.empty() && !Fits(m_scale);
  if (m_baseStale || m_base.size() != QSize(w, h) ||
      (scrolling && (m_baseCursorX != m_cursorX || m_baseCursorSample != m_cursorSample)))
    RenderBase(w, h);
  if (m_rowStale || m_valueRow.width() != w) RenderValueRow(w);
  if (m_picture.size() != QSize(w, h)) m_picture = QImage(w, h, QImage::Format_RGB32);
  QPainter p(&m_picture);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, m_base);
  p.drawImage(0, 0, m_valueRow);
  if (!m_shown.empty() && m_cursorX > kLeftMargin && m_cursorX < w) {
    // From y = 50 up 35 pixels.
    const int bottom = std::min(50, h - 1), top = std::max(bottom - 35, kValueRowHeight);
    p.fillRect(QRect(m_cursorX, top, 1, bottom - top + 1), CursorColour());
  }
}

void GSensorView::paintEvent(QPaintEvent* e) {
  Render();
  QPainter p(this);
  const QRect r = e->rect();
  p.drawImage(r.topLeft(), m_picture, r);
}

void GSensorView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The scale depends on the widget's width, so it changes even while the picture keeps its
  // minimum width.
  if (!m_shown.empty()) m_scale = ScaleOf(width(), m_shown.size());
  InvalidateAll();
}

void GSensorView::mouseMoveEvent(QMouseEvent* e) {
  QWidget::mouseMoveEvent(e);
  if (m_scale == kNoScale) return;
  const QPoint pos = e->position().toPoint();
  const long i = SampleAtX(pos.x(), m_shown.size(), m_scale, m_cursorX, m_cursorSample);
  // Off the samples the index is -1 and the tooltip shows the mouse position alone.
  m_tooltip = TooltipText(pos.x(), pos.y(), i >= 0 ? &m_shown[static_cast<size_t>(i)] : nullptr);
  QToolTip::showText(e->globalPosition().toPoint(), m_tooltip, this);
  // Starting a running timer restarts it, so the tooltip stays while the mouse keeps moving.
  m_tooltipTimer->start();
}

void GSensorView::HideTooltip() {
  QToolTip::hideText();
  m_tooltip.clear();
}

void GSensorView::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  emit dockToggleRequested();
}

void GSensorView::closeEvent(QCloseEvent* e) {
  // A pending timeout is cancelled first, since the tooltip is removed right here.
  m_tooltipTimer->stop();
  HideTooltip();
  e->accept();
  emit closed();
}

}  // namespace zm
