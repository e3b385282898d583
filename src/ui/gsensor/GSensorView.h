// The G-sensor window: the three acceleration axes of the recording being
// played as traces over time, a cursor at the frame on screen and the
// values at the cursor in G. It is a child of the main window, docked below
// the video view or floating; the main window hands it the header and the
// sample block it copied from the engine's messages and the cursor at every
// shown frame. Everything here runs on the UI thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <vector>

class QTimer;

namespace zm {

// One converted sample as the graph keeps it: the frame number it belongs
// to and the three axes as pixel offsets from the baseline.
struct GSensorPoint {
  uint16_t time = 0;
  int x = 0, y = 0, z = 0;
};

// The graph's rules, free of widgets.
namespace gsensor {

constexpr int kPictureWidth = 1280;   // the memory picture's width at least
constexpr int kValueRowHeight = 15;   // the value row at the top
constexpr int kLeftMargin = 20;       // nothing of the traces left of this x
constexpr int kScrollStep = 3;        // pixels per sample when the recording does not fit
constexpr int kOffsetLimit = 18;      // pixels above or below the baseline
constexpr double kNoScale = 65535.0;  // the scale while no samples are known
constexpr int kTooltipMs = 1000;      // the tooltip goes this long after the last move

// A sample axis value as a pixel offset: v / 56, limited to -18..18.
int PixelOffset(int value);
// The sample's axes as pixel offsets.
GSensorPoint PointOf(uint16_t time, int x, int y, int z);
// Every whole 8-byte sample (uint16 time, int16 x, y, z, little-endian) of
// the first `bytes` bytes; a tail shorter than a sample is ignored.
std::vector<GSensorPoint> ConvertSamples(const uint8_t* data, size_t bytes);
// Horizontal pixels per sample: width / samples, kNoScale with no samples.
double ScaleOf(int width, size_t samples);
// Whether the whole recording fits (at least 3 pixels a sample); else the
// graph scrolls around the cursor at 3 pixels a sample.
bool Fits(double scale);
// Pixels per sample as drawn.
double StepOf(double scale);
// The baseline: half the height + 7, or half the height - 5 while the main
// window's view size is 0.
int BaselineOf(int height, int viewSize);

// The x at which sample `i` is drawn: i * scale when the recording fits,
// else 3 pixels a sample counted from the cursor sample at the cursor x.
double XOfSample(size_t i, double scale, int cursorX, size_t cursorSample);
// The sample drawn at or just left of `x` (the one the mouse is over); -1
// when there is none.
long SampleAtX(int x, size_t samples, double scale, int cursorX, size_t cursorSample);
// The range [first, last] of samples drawn in a picture `width` wide while
// scrolling: from the cursor sample rightwards until 6 pixels before the
// right edge, leftwards down to x = 7. first > last when none.
void ScrollRange(size_t samples, int width, int cursorX, size_t cursorSample, size_t* first, size_t* last);

// The index of the sample whose time span [t(i), t(i+1)) holds `position`
// (a frame number): forward from `current` while the position lies at or
// after the current sample's time, else from the first sample. A position
// before the first sample's time gives 0; with no samples 0.
size_t FindCursorSample(const std::vector<GSensorPoint>& samples, size_t current, int position);

// The value row's sign ("+" or "-") and value ("%.3f" of |offset| / 9 and
// "G") of one axis.
QString ValueSign(int offset);
QString ValueText(int offset);
// The tooltip over the graph: "(%d,%d)" of the mouse, then, when a sample is
// under it, the three axes of that sample times 0.25.
QString TooltipText(int x, int y, const GSensorPoint* sample);

// The pens.
QColor AxisColour(int axis);  // 0 X red, 1 Y green, 2 Z RGB(128, 128, 255)
QColor CursorColour();        // RGB(255, 192, 192)
QColor BackgroundColour();    // RGB(20, 20, 40)

}  // namespace gsensor

class GSensorView : public QWidget {
  Q_OBJECT

 public:
  explicit GSensorView(QWidget* parent = nullptr);
  ~GSensorView() override;

  // The 7-byte header of the recording (uint32 sample byte count, then the
  // three sensitivities). The cursor goes back to the first sample and the
  // data waiting for Reset() is dropped; with no samples the graph is
  // emptied at once and the values read 0.000G.
  void SetHeader(const uint8_t header[7]);
  // The recording's converted samples (the block of the engine's G-sensor
  // message, copied by the caller). Only as many samples as the last header
  // announced (and the block holds) are taken; they are shown by Reset().
  void SetData(const uint8_t* samples, size_t bytes);
  // Takes the last header and data over into the graph and redraws it.
  void Reset();
  // The cursor at the frame on screen: `x` the position slider's thumb x,
  // `position` the frame number. Repaints only what changed.
  void SetCursor(int x, int position);
  // The main window's view size mode (the baseline moves up in mode 0).
  void SetViewSize(int mode);
  // The background colour (the skin's G-sensor colour).
  void SetBackground(const QColor& colour);

  // The docked bar's size; the main window places the graph itself.
  QSize sizeHint() const override { return {848, 54}; }

  // State, for the main window and the tests.
  size_t Samples() const { return m_shown.size(); }
  const std::vector<GSensorPoint>& ShownSamples() const { return m_shown; }
  double Scale() const { return m_scale; }
  size_t CursorSample() const { return m_cursorSample; }
  int CursorX() const { return m_cursorX; }
  int ViewSize() const { return m_viewSize; }
  // The three value texts as the row shows them, sign and value ("+1.000G").
  QString ValueTextOf(int axis) const;
  // The tooltip text of the last mouse move; empty once it is hidden.
  QString TooltipShown() const { return m_tooltip; }
  // The whole picture as it is drawn now, at the widget's size.
  QImage Picture();

 signals:
  // The user closed the floating window.
  void closed();
  // A double click: dock or float.
  void dockToggleRequested();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  // Redraws what is stale into the memory picture.
  void Render();
  void RenderBase(int w, int h);
  void RenderValueRow(int w);
  void DrawTraces(QImage& img, int baseline);
  const QImage& Grid(int w, int h, int baseline);
  void InvalidateAll();
  // The value row from the cursor sample (0.000G with none); true when a
  // text changed.
  bool UpdateValues();
  void HideTooltip();

  uint8_t m_header[7] = {};
  uint32_t m_headerBytes = 0;
  std::vector<GSensorPoint> m_in;     // from SetData, not shown yet
  std::vector<GSensorPoint> m_shown;  // what the graph draws
  double m_scale = gsensor::kNoScale;
  int m_cursorX = 0;
  size_t m_cursorSample = 0;
  int m_viewSize = 5;
  QColor m_back;
  int m_values[3] = {};

  // The memory picture and its parts: the background, grid and traces
  // (redrawn when the data, the size or, while scrolling, the cursor
  // change), the value row (when a value changes), the grid picture.
  QImage m_picture;
  QImage m_base;
  QImage m_valueRow;
  QImage m_grid;
  int m_gridBaseline = -1;
  bool m_baseStale = true;
  bool m_rowStale = true;
  int m_baseCursorX = -1;
  size_t m_baseCursorSample = 0;

  QTimer* m_tooltipTimer = nullptr;
  QString m_tooltip;
};

}  // namespace zm
