#include "SkinLayout.h"

#include <algorithm>

namespace zm {
namespace {

// Edges in the window's own sense: right and bottom are one past the last
// pixel, so x + width and y + height.
int Right(const QRect& r) { return r.x() + r.width(); }
int Bottom(const QRect& r) { return r.y() + r.height(); }

constexpr int kMapSide = 300;            // a floating map window is square
constexpr int kGsensorSmallWidth = 300;  // the G-sensor beside the view on a small screen
constexpr int kListHeight = 160;         // a quarter of 640
constexpr int kCompactColumns[5] = {60, 50, 130, 70, 70};
// The window's default width: the skin's button places are given for it.
constexpr int kSkinWidth = 936;
constexpr int kSkinHeight = 752;
// Skin button places from this x on sit in the right part of the button bar
// and stay at the same distance from the window's right edge.
constexpr int kRightBlockFrom = 600;
// The speaker and volume slider: at x 540 and 560 in the default window.
constexpr int kSpeakerX = 540, kVolumeX = 560, kVolumeWidth = 100;

// The button groups the skin record leaves places open in.
constexpr int kTransportGroup[] = {1095, 1001, 1002, 1096};
constexpr int kFileGroup[] = {32786, 1004, 1003, 1112, 1014};
constexpr int kToolGroup[] = {1124, 1121, 1115, 1114, 1113, 1125};
// Places of the buttons the skin record leaves open (bar coordinates of the
// default window: x, with y the bar's).
constexpr int kStep = 28;
constexpr int kFileX = 154 - 3 * kStep;  // the file group ends at Delete's skin place
constexpr int kTransportX = 314;
constexpr int kKmlX = 696, kViewSizeX = 672;

int SkinButtonIndex(int id) { return id >= 1112 && id <= 1125 ? id - 1112 : -1; }

}  // namespace

bool ButtonsShareAPlace(int a, int b) {
  if (a > b) std::swap(a, b);
  return (a == 1119 && b == 1120) || (a == 1122 && b == 1123);
}

QSize ViewSizeOf(int mode) {
  static const QSize sizes[6] = {{1280, 720}, {848, 480}, {640, 360},
                                 {1280, 480}, {848, 320}, {640, 240}};
  if (mode < 0 || mode > 5) mode = 5;
  return sizes[mode];
}

SkinLayout::SkinLayout(const SkinRecord& skin) : m_skin(skin) { SetScreen(m_screen); }

void SkinLayout::SetScreen(QSize screen) {
  m_screen = screen;
  if (screen == QSize(1024, 768)) {
    m_small = true;
    m_skin.body.setHeight(736);
    return;
  }
  m_small = false;
  if (screen.height() >= 600 && screen.height() <= 767) m_skin.body.setHeight(568);
  else if (screen.height() == 768) m_skin.body.setHeight(736);
}

bool SkinLayout::SmallScreen() const { return m_small; }
int SkinLayout::BodyHeight() const { return m_skin.body.height(); }

int SkinLayout::ToggledViewSize(int mode, int* tooltipString) {
  const bool toLarge = mode == 5;
  if (tooltipString) *tooltipString = toLarge ? 32794 : 32796;
  return toLarge ? 4 : 5;
}

void SkinLayout::ListColumns(int listWidth, int out[5]) {
  int compact = 0;
  for (int w : kCompactColumns) compact += w;
  const int share = (listWidth - 2 - compact) / 5;
  for (int i = 0; i < 5; ++i) out[i] = kCompactColumns[i] + share;
}

LayoutResult SkinLayout::Relayout(const LayoutInput& in) const {
  const SkinRecord& s = m_skin;
  const int mode = in.viewSize < 0 || in.viewSize > 5 ? 5 : in.viewSize;
  LayoutResult r;
  r.smallScreen = m_small;
  r.listShown = in.listUsed && mode != 0;
  r.gridShown = in.gridUsed && mode >= 1 && mode <= 5;
  r.mapDocked = in.mapExists && !in.mapFloating;
  r.gsensorDocked = in.gsensorExists && !in.gsensorFloating;
  const int barH = s.dockedBar.height();  // what a docked G-sensor window adds
  // Below the view the docked G-sensor window takes a band, except on the
  // small screen, where it goes beside the view (there is no beside in the
  // widest mode). Everything under the view moves down by the band.
  const bool gsBeside = r.gsensorDocked && m_small && mode != 0;
  const int gsBelow = r.gsensorDocked && !gsBeside ? barH : 0;

  // The video view.
  const QSize vs = ViewSizeOf(mode);
  QPoint origin = r.listShown ? s.viewOrigin : QPoint(1, 36);
  if (mode == 0) origin = QPoint(0, 36);
  r.view = QRect(origin, vs);
  const QRect& v = r.view;

  // The position slider.
  {
    const int w = mode == 0 ? v.width() : (r.listShown ? s.dockedBar.width() : v.width());
    r.slider = QRect(v.x(), Bottom(v) + gsBelow, w, s.sliderHeight);
    const int set = v.width() >= 1280 ? 343 : v.width() >= 848 ? 342 : 341;
    r.sliderBitmaps[0] = set;
    r.sliderBitmaps[1] = set + 3;
  }

  // The list, under the view and the slider.
  {
    const int y = Bottom(v) + gsBelow + (in.sliderUsed ? s.sliderHeight : 0);
    r.list = QRect(v.x(), y, v.width(), kListHeight);
    if (mode == 1 && !r.listShown) r.list.setBottom(s.body.height() + y - 360 - 84 - 1);
  }

  // The grid's width, which the window's width needs.
  const int gridWidth = r.listShown ? 928 - 640 - v.x() : 932 - 640;

  // The main window.
  int w = 0, h = 0;
  if (mode == 0) {
    w = v.width();
    h = s.sliderHeight + v.height() + 84 + gsBelow;
  } else if ((mode == 1 || mode == 2) && r.listShown) {
    h = Bottom(r.list) + 56;
    w = mode == 1 ? s.body.width() + 212 : s.body.width();
  } else if (mode == 1 || mode == 2) {
    h = s.sliderHeight + Bottom(v) + 48 + gsBelow;
    w = mode == 1 ? v.width() + 4 + (r.gridShown ? gridWidth : 0) : kSkinWidth;
  } else {
    h = Bottom(r.list) + 56;
    w = Right(v) + gridWidth - v.x() + 16;
  }
  QPoint pos = in.bodyPos;
  const int sw = m_screen.width(), sh = m_screen.height();
  if (sw >= 641 && sw <= 1999) {
    if (pos.x() + w > sw) {
      const int over = pos.x() + w - sw;
      pos.setX(pos.x() < over ? 1 : sw - w);
    }
    if (pos.y() + h + 32 > sh) {
      const int over = pos.y() + h + 32 - sh;
      pos.setY(pos.y() < over ? 0 : pos.y() - over);
    }
  }
  r.body = QRect(pos, QSize(w, h));

  // The progress bar: 20 pixels high, ending at the view's bottom.
  r.progress = QRect(v.x(), Bottom(v) - 20, mode == 0 ? w - 2 : v.width(), 20);

  // The docked map window.
  if (in.mapExists) {
    if (r.mapDocked) {
      if (mode == 0) {
        r.map = QRect(w - 300, 100, 290, 310);
      } else {
        const int side = r.listShown ? 928 - s.viewOrigin.x() - 640 : w - Right(v) - 2;
        r.map = QRect(Right(v), v.y(), side, side);
      }
    } else {
      r.map = in.mapFloatingRect.isEmpty() ? QRect(s.map.topLeft(), QSize(kMapSide, kMapSide))
                                           : in.mapFloatingRect;
    }
  }

  // The G-sensor window: below the view, or on the small screen in the
  // right column under the map.
  if (in.gsensorExists) {
    if (r.gsensorDocked && !gsBeside) {
      r.gsensor = QRect(v.x() + 1, Bottom(v), v.width() - 3, barH);
    } else if (r.gsensorDocked) {
      const int top = r.mapDocked && mode != 0 ? Bottom(r.map) : v.y();
      r.gsensor = QRect(Right(v), top, std::min(kGsensorSmallWidth, w - Right(v) - 2), barH);
    } else {
      r.gsensor = in.gsensorFloatingRect;
    }
  }

  // The grid beside the view; it starts below a docked map (and a docked
  // G-sensor window on the small screen).
  {
    int top = v.y();
    if (r.mapDocked && mode != 0) top = Bottom(r.map);
    if (gsBeside) top = std::max(top, Bottom(r.gsensor));
    const int bottom = Bottom(v) + gsBelow;
    r.grid = QRect(Right(v), top, gridWidth, std::max(0, bottom - top));
  }

  ListColumns(r.list.width(), r.listColumns);

  // Title logo and the info panel band at the top.
  r.logo = QRect(QPoint(6, 3), kLogoSize);
  const int windowButtonsX = w - (kSkinWidth - s.minimiseButton.x());
  r.infoPanel = QRect(Right(r.logo) + 4, 3, windowButtonsX - 4 - (Right(r.logo) + 4), 33);
  r.infoIcon = s.infoIcon.translated(30, 0);
  r.compass = s.compass;

  // The buttons. y follows the window's height; the right part of the bar
  // keeps its distance from the right edge, so it moves left in a window
  // narrower than the default one and the speaker and volume with it.
  const int dy = h - kSkinHeight;
  const int rightShift = w - kSkinWidth;
  const int narrowShift = std::min(0, rightShift);
  const int barY = s.skinButtons[0].y() + dy;
  const QSize bs(kButtonSide, kButtonSide);
  auto place = [&](int id, int x, int y) { r.buttons[id] = QRect(QPoint(x, y), bs); };

  place(1015, w - (kSkinWidth - s.minimiseButton.x()), s.minimiseButton.y());
  place(1011, w - (kSkinWidth - s.closeButton.x()), s.closeButton.y());
  for (int i = 0; i < 14; ++i) {
    const int id = 1112 + i;
    const QPoint p = s.skinButtons[i];
    if (p.isNull()) continue;  // placed by group below
    if (p.y() < kSkinHeight / 2) {
      // The speed unit buttons in the info panel.
      r.buttons[id] = QRect(p.x(), p.y(), 36, 16);
      continue;
    }
    place(id, p.x() >= kRightBlockFrom ? p.x() + rightShift : p.x(), p.y() + dy);
  }
  int x = kFileX;
  for (int id : kFileGroup) {
    if (SkinButtonIndex(id) < 0 || s.skinButtons[SkinButtonIndex(id)].isNull()) place(id, x, barY);
    x = Right(r.buttons[id]) + kStep - kButtonSide;
  }
  x = kTransportX;
  for (int id : kTransportGroup) {
    place(id, x, barY);
    x += kStep;
  }
  for (int id : kToolGroup) {
    const int i = SkinButtonIndex(id);
    if (i >= 0 && !s.skinButtons[i].isNull()) continue;
    place(id, (id == 1124 ? kKmlX : kViewSizeX) + rightShift, barY);
  }

  // The speaker icon and the volume slider.
  r.speaker = QRect(kSpeakerX + narrowShift, h - 26, 16, 16);
  r.volume = QRect(kVolumeX + narrowShift, h - 25, kVolumeWidth, 13);
  return r;
}

}  // namespace zm
