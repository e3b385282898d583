// Control numbers of the main window and its child controls.
#pragma once

namespace zm {
namespace ctl {

constexpr int kView = 1078;
constexpr int kView2 = 1079;
constexpr int kList = 1034;
constexpr int kGrid = 1033;
constexpr int kProgress = 1010;
constexpr int kPosition = 1088;
constexpr int kVolume = 1090;

constexpr int kOpen = 32786;
constexpr int kStop = 1001;
constexpr int kPlay = 1002;
constexpr int kSave = 1003;
constexpr int kSnapshot = 1004;
constexpr int kSetting = 1014;
constexpr int kSlow = 1095;
constexpr int kFast = 1096;
constexpr int kClose = 1011;
constexpr int kMinimise = 1015;
constexpr int kDelete = 1112;
constexpr int kUnlock = 1113;
constexpr int kGSensor = 1114;
constexpr int kMap = 1115;
constexpr int kCh2 = 1116;
constexpr int kCh1 = 1117;
constexpr int kDualCh = 1118;
constexpr int kMph = 1119;
constexpr int kKmh = 1120;
constexpr int kRepair = 1121;
constexpr int kMapDock = 1122;
constexpr int kGSensorDock = 1123;
constexpr int kKml = 1124;
constexpr int kViewSize = 1125;

// Window numbers of the child windows (ToggleDock).
constexpr int kMapWindow = 165;
constexpr int kGSensorWindow = 183;

}  // namespace ctl

}  // namespace zm
