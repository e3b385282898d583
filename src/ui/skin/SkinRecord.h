// The skin record: the fixed sizes, places and colours of the main window.
// One static record (DefaultSkin()); rectangles are x, y, width, height in
// main-window pixels.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>

namespace zm {

struct SkinRecord {
  int bSkin = 1;        // info panel, compass and settings file handling
  int bMapDef = 0;      // map window wanted by default
  int bGsensorBtn = 1;  // show the G-sensor button
  int bGsensorDef = 1;  // G-sensor window wanted by default
  int bSlider = 1;      // show the position slider
  QRect body{0, 0, 936, 752};
  QPoint viewOrigin{8, 38};
  int sliderHeight = 11;
  QRect bar{9, 498, 845, 20};
  QRect grid{8, 526, 200, 100};
  QRect listArea{8, 592, 848, 58};
  QRect map{800, 8, 320, 240};
  QRect dockedBar{8, 526, 848, 54};
  QRect infoIcon{170, 12, 36, 24};
  QRect compass{658, 12, 36, 24};
  QColor frame{22, 27, 63};
  QColor colour2{255, 255, 255};
  QColor listText{0, 0, 0};
  QColor colour4{255, 255, 255};
  QColor gridHeaderText{255, 255, 255};
  QColor gridHeaderBack{128, 128, 128};
  QColor colour7{192, 192, 192};
  QColor colour8{0, 0, 0};
  QColor progressBar{22, 27, 63};
  QColor progressBack{255, 255, 255};
  QColor progressText{0, 0, 0};
  QColor progressTextOnBar{255, 255, 255};
  QColor lockedText{0, 0, 0};
  QColor lockedBack{255, 255, 204};
  QColor damagedText{0, 0, 0};
  QColor damagedBack{255, 204, 204};
  QColor displayBack{0, 0, 0};
  QColor gsensorBack{20, 20, 40};
  QPoint minimiseButton{850, 1};
  QPoint closeButton{876, 1};
  // Buttons 1112..1125, in that order.
  QPoint skinButtons[14] = {{154, 720}, {744, 720}, {792, 720}, {816, 720}, {896, 720}, {872, 720}, {848, 720},
                            {710, 19},  {710, 19},  {768, 720}, {720, 720}, {720, 720}, {0, 0},     {0, 0}};
};

const SkinRecord& DefaultSkin();

}  // namespace zm
