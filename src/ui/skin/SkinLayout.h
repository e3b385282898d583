// Where every part of the main window goes, from the skin record, the view
// size mode, the screen and which child windows are shown and docked. Pure:
// no widgets; the main window applies the result.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <map>

#include "SkinRecord.h"

namespace zm {

// Video view sizes by mode 0..5.
QSize ViewSizeOf(int mode);

struct LayoutInput {
  int viewSize = 5;  // 0..5
  bool listUsed = true;
  bool gridUsed = true;
  bool sliderUsed = true;
  bool mapExists = false, mapFloating = false;
  bool gsensorExists = false, gsensorFloating = false;
  QRect mapFloatingRect;      // where a floating map window is (screen)
  QRect gsensorFloatingRect;  // where a floating G-sensor window is (screen)
  QPoint bodyPos{0, 0};       // where the main window is on the screen now
};

struct LayoutResult {
  QRect body;  // main window on the screen (position and size)
  QRect view;  // video view 1078, client coordinates
  QRect progress, slider, list, grid, map, gsensor;
  int sliderBitmaps[2] = {};  // the slider's channel picture numbers, by view width
  bool listShown = false, gridShown = false;
  bool mapDocked = false, gsensorDocked = false;
  int listColumns[5] = {};
  std::map<int, QRect> buttons;  // control number -> rectangle (client coordinates)
  QRect speaker, volume;
  QRect logo;       // title picture, top left
  QRect infoPanel;  // band between the logo and the window buttons
  QRect infoIcon, compass;
  bool smallScreen = false;
};

// The buttons whose places coincide by design: 1119/1120 (only one of the
// two speed units is shown) and 1122/1123 (the dock buttons, one per child
// window).
bool ButtonsShareAPlace(int a, int b);

class SkinLayout {
 public:
  explicit SkinLayout(const SkinRecord& skin = DefaultSkin());
  // The screen-size rule: stores the screen and adjusts the body height.
  void SetScreen(QSize screen);
  bool SmallScreen() const;
  int BodyHeight() const;
  // The whole layout pass.
  LayoutResult Relayout(const LayoutInput& in) const;
  // The view size toggle of button 1125: the next mode and the string
  // number of the button's new tooltip (32794 or 32796).
  static int ToggledViewSize(int mode, int* tooltipString);
  // The five list column widths for a list `listWidth` pixels wide.
  static void ListColumns(int listWidth, int out[5]);
  // Side of a square skin button, and the size of the title logo.
  static constexpr int kButtonSide = 24;
  static constexpr QSize kLogoSize{150, 30};

 private:
  SkinRecord m_skin;
  QSize m_screen{1280, 800};
  bool m_small = false;
};

}  // namespace zm
