// What the toolbox dialog shows and decides without a widget: its list
// items, the firmware area each upload button writes to, and the message of
// every result code of the card operations it runs.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "UiMessage.h"

namespace zm {

struct SpeedFigures;

namespace toolbox {

// The dialog's controls (object names "tb<id>", so tests find them).
namespace id {
constexpr int kSetPassword = 1000;
constexpr int kSetDevice = 1001;
constexpr int kRepair = 1004;
constexpr int kFolderField = 1010;
constexpr int kAbout = 1013;
constexpr int kOldPassword = 1024;
constexpr int kNewPassword = 1025;
constexpr int kTvOut = 1026;
constexpr int kFormat = 1029;
constexpr int kRemoveFormat = 1030;
constexpr int kShowMap = 1031;
constexpr int kDefaultVisible = 1032;
constexpr int kConfirmPassword = 1033;
constexpr int kShowInfo = 1034;
constexpr int kAxisYValue = 1036;
constexpr int kPasswordGroup = 1040;
constexpr int kDrives = 1049;
constexpr int kProgress = 1061;
constexpr int kResolution = 1097;
constexpr int kFrameRate = 1098;
constexpr int kFirmware = 1103;
constexpr int kSelectFolder = 1104;
constexpr int kMicrophone = 1107;
constexpr int kAxisX = 1109;
constexpr int kAxisY = 1110;
constexpr int kAxisZ = 1111;
constexpr int kAxisXValue = 1115;
constexpr int kAxisZValue = 1116;
constexpr int kTimeZone = 1117;
constexpr int kSetTimeZone = 1118;
constexpr int kFirmware120 = 1124;
constexpr int kFirmware125 = 1125;
constexpr int kMapList = 1126;
constexpr int kMapApply = 1127;
constexpr int kMapGroup = 1128;
constexpr int kSpeedGroup = 1132;
constexpr int kSpeedTest = 1133;
constexpr int kTimeZoneStatic = 1134;
}  // namespace id

// The time-zone list: 25 entries, the offset in hours is index - 12.
constexpr int kTimeZoneCount = 25;
constexpr int kTimeZoneInitial = 20;
QString TimeZoneText(int index);  // empty out of range
inline int TimeZoneHours(int index) { return index - 12; }

// Items of the device-setting lists, index = what the card stores.
QStringList ResolutionItems();  // "720P", "VGA"
QStringList FrameRateItems();   // "30", "15"
QStringList TvOutItems();       // "NTSC", "PAL"
QStringList MicrophoneItems();  // "On", "Off"
QStringList MapItems();         // "Google Map", "China Map"

// G-sensor sliders.
constexpr int kAxisMin = 1;
constexpr int kAxisMax = 20;

// "The current time zone is GMT +8" / "... GMT -5"; empty for 0.
QString CurrentTimeZoneText(int hours);

// Firmware area of an upload button: 0 (the image chooses), 'x' (120 MiB)
// or '}' (125 MiB); -1 for any other control.
int FirmwareTarget(int controlId);

// One message box.
struct Message {
  QString text;
  MsgIcon icon = MsgIcon::Warning;
  bool operator==(const Message& o) const { return text == o.text && icon == o.icon; }
};

// The texts the card commands share.
QString DriveMessage(const QString& drive);  // "Please make sure your disk is <drive> ."
QString WriteProtectedMessage();             // the card refuses writes

// Questions asked before a card is erased or written.
QString FormatQuestion();
QString RemoveFormatQuestion();
QString FirmwareQuestion();
QString PasswordMismatchMessage();
QString InvalidFirmwareMessage();

// What each operation's result shows, in order. `drive` is the drive text
// the operation ran on.
std::vector<Message> FormatMessages(bool ok, int error);
std::vector<Message> RemoveFormatMessages(bool ok, bool writeProtected);
std::vector<Message> FirmwareMessages(int result, const QString& drive);
std::vector<Message> PasswordMessages(int result, const QString& drive);
std::vector<Message> DeviceSettingsMessages(int result, const QString& drive);
std::vector<Message> TimeZoneMessages(int result, const QString& drive);
std::vector<Message> SpeedTestMessages(int result, const SpeedFigures& figures, const QString& drive);
// Password check of a card (nothing shown when it is accepted).
std::vector<Message> PasswordCheckMessages(int result, const QString& drive);

}  // namespace toolbox
}  // namespace zm
