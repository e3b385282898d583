/*
 * Turns result codes, list indexes and control ids into the texts and values the toolbox dialog
 * uses, keeping no state between calls. The message functions map a result code to an ordered list
 * of boxes, and the caller shows them in that order. Texts come either from translate() under the
 * context "ToolboxDialog" or from the numbered string table through UiText(). Codes without a case
 * of their own fall to a general failure text, which for card operations given a drive names that
 * drive.
 */
#include "ToolboxRules.h"

#include <QCoreApplication>

#include "CDiskSystem.h"
#include "UiText.h"

namespace zm::toolbox {
namespace {


// The position carries the meaning: entry i stands for i - 12 hours, the same sum TimeZoneHours()
// does. Entry 0 is GMT-12, entry 12 is GMT+0 and the initial entry 20 is GMT+8. Inserting,
// removing or sorting entries would shift the offset of those behind them.
const char* const kTimeZones[kTimeZoneCount] = {
    "(GMT-12) International Date Line West",
    "(GMT-11) American Samoa Time",
    "(GMT-10) Hawaii Standard Time",
    "(GMT-9) Yukon Standard Time",
    "(GMT-8) Pacific Standard Time",
    "(GMT-7) Mountain Standard Time",
    "(GMT-6) Central Standard Time",
    "(GMT-5) Eastern Standard Time ",
    "(GMT-4) Atlantic Standard Time",
    "(GMT-3) Newfoundland Time",
    "(GMT-2) Azores Time",
    "(GMT-1) West Africa Time",
    "(GMT+0) Greenwich Mean Time",
    "(GMT+1) Central European Time",
    "(GMT+2) Eastern European Time",
    "(GMT+3) Baghdad Time",
    "(GMT+4) Caucasus Standard Time",
    "(GMT+5) Islamabad Standard Time",
    "(GMT+6) Novosibirsk Standard Time",
    "(GMT+7) Christmas Island Time",
    "(GMT+8) China Coast Time",
    "(GMT+9) Japan Standard Time",
    "(GMT+10) East Australian Standard Time",
    "(GMT+11) Solomon Islands Time",
    "(GMT+12) Wellington Standard Time",
};

Message Info(const QString& text) { return {text, MsgIcon::Information}; }
Message Warn(const QString& text) { return {text, MsgIcon::Warning}; }
Message Error(const QString& text) { return {text, MsgIcon::Error}; }

// Shared by the format and the password check, which show it with different icons for the same
// code -8. The context and the source text together are the lookup key, so changing either one
// loses an existing translation.
QString CapacityMessage() { return QCoreApplication::translate("ToolboxDialog", "The card capacity can't be less than 2G !!"); }

}  // namespace

// The range check keeps a list's "no selection" index of -1 from reading before the table.
QString TimeZoneText(int index) {
  if (index < 0 || index >= kTimeZoneCount) return QString();
  return QString::fromLatin1(kTimeZones[index]);
}

QStringList ResolutionItems() { return {QStringLiteral("720P"), QStringLiteral("VGA")}; }
QStringList FrameRateItems() { return {QStringLiteral("30"), QStringLiteral("15")}; }
QStringList TvOutItems() { return {QStringLiteral("NTSC"), QStringLiteral("PAL")}; }
QStringList MicrophoneItems() { return {QStringLiteral("On"), QStringLiteral("Off")}; }
// The second name is looked up on each call, so it follows the string table, while the first is
// fixed.
QStringList MapItems() { return {QStringLiteral("Google Map"), UiText(118)}; }

// A number is formatted without a plus sign, so positive hours need it in the pattern, while
// negative hours bring their own minus: 8 gives "GMT +8" and -5 gives "GMT -5".
QString CurrentTimeZoneText(int hours) {
  if (hours == 0) return QString();
  if (hours > 0) return QStringLiteral("%1 GMT +%2").arg(UiText(134)).arg(hours);
  return QStringLiteral("%1 GMT %2").arg(UiText(134)).arg(hours);
}

// The two characters are the sizes themselves as character codes: 'x' is 120 and '}' is 125. Since
// 0 is a valid target, callers must test for -1 and not for zero.
int FirmwareTarget(int controlId) {
  switch (controlId) {
    case id::kFirmware: return 0;
    case id::kFirmware120: return 'x';
    case id::kFirmware125: return '}';
    default: return -1;
  }
}

QString DriveMessage(const QString& drive) {
  // The drive letter of the string table's text is the drive's own name here.
  QString text = UiText(314);
  // The whole placeholder goes, colon and backslash included, so `drive` has to bring any
  // punctuation it should be shown with. A table text without the placeholder comes back
  // unchanged.
  return text.replace(QStringLiteral("%c:\\"), drive);
}

QString WriteProtectedMessage() { return UiText(310); }

QString FormatQuestion() { return QCoreApplication::translate("ToolboxDialog", "Format this disk?"); }
QString RemoveFormatQuestion() { return QCoreApplication::translate("ToolboxDialog", "Remove all the data and restore the PC card format?"); }
QString FirmwareQuestion() { return QCoreApplication::translate("ToolboxDialog", "Are you sure you want to upload the firmware to the SD card?"); }
QString PasswordMismatchMessage() { return QCoreApplication::translate("ToolboxDialog", "The new password and the confirm password are different !!"); }
QString InvalidFirmwareMessage() { return QCoreApplication::translate("ToolboxDialog", "This is not a valid file !!"); }

// `error` counts only when `ok` is false.
std::vector<Message> FormatMessages(bool ok, int error) {
  if (ok) return {Info(QCoreApplication::translate("ToolboxDialog", "Format finished and this program will close."))};
  switch (error) {
    case kErrWriteProtected: return {Warn(WriteProtectedMessage())};
    case -13: return {Error(UiText(357))};
    // Two boxes in a row: first the reason, then the same general failure text the default case
    // shows alone.
    case -8: return {Error(CapacityMessage()), Error(UiText(328))};
    default: return {Error(UiText(328))};
  }
}

// Success is tested first, so `writeProtected` matters only after a failure. The success box also
// carries the warning icon, as it asks the user to re-plug the card.
std::vector<Message> RemoveFormatMessages(bool ok, bool writeProtected) {
  if (ok)
    return {Warn(QCoreApplication::translate("ToolboxDialog", "Remove format finished and this program will close.\n\n"
                    "Please remove the SD card, and then re-plug in."))};
  if (writeProtected) return {Warn(WriteProtectedMessage())};
  return {Warn(QCoreApplication::translate("ToolboxDialog", "Remove format failed and this program will close."))};
}

// The codes belong to this operation: -7, -6 and -5 have meanings here that the other message
// functions do not share.
std::vector<Message> FirmwareMessages(int result, const QString& drive) {
  switch (result) {
    case 0: return {Info(QCoreApplication::translate("ToolboxDialog", "Firmware upload finished !!"))};
    case -7: return {Error(UiText(301))};
    case -6: return {Error(QCoreApplication::translate("ToolboxDialog", "Memory alloc failed !!"))};
    case -5: return {Warn(InvalidFirmwareMessage())};
    case kErrWriteProtected: return {Warn(WriteProtectedMessage())};
    default: return {Warn(DriveMessage(drive))};
  }
}

// -2 and -3 keep a missing old password apart from a wrong one; codes not listed end in the
// request to check the drive.
std::vector<Message> PasswordMessages(int result, const QString& drive) {
  switch (result) {
    case 0: return {Info(QCoreApplication::translate("ToolboxDialog", "Password setting finished !!"))};
    case -2: return {Warn(QCoreApplication::translate("ToolboxDialog", "Please enter the old password!!"))};
    case -3: return {Warn(QCoreApplication::translate("ToolboxDialog", "The old password is not correct !!"))};
    case kErrWriteProtected: return {Warn(WriteProtectedMessage())};
    default: return {Warn(DriveMessage(drive))};
  }
}

std::vector<Message> DeviceSettingsMessages(int result, const QString& drive) {
  if (result == 0) return {Info(QCoreApplication::translate("ToolboxDialog", "Device setting finished !!"))};
  if (result == kErrWriteProtected) return {Warn(WriteProtectedMessage())};
  return {Warn(DriveMessage(drive))};
}

std::vector<Message> TimeZoneMessages(int result, const QString& drive) {
  // Success gives the hours written as an unsigned byte.
  if (result >= 0) return {Info(QCoreApplication::translate("ToolboxDialog", "Device setting finished !!"))};
  if (result == kErrWriteProtected) return {Warn(WriteProtectedMessage())};
  return {Warn(DriveMessage(drive))};
}

// `figures` is read only when the result is 0, so its content does not matter after a failure. The
// arg() calls fill the lowest marker left, which ties their order to the pattern: read label, read
// speed, write label, write speed.
std::vector<Message> SpeedTestMessages(int result, const SpeedFigures& figures, const QString& drive) {
  if (result == 0)
    return {Info(QStringLiteral("%1%2 kB/sec  %3%4 kB/sec")
                     .arg(UiText(132))
                     .arg(figures.readKBs)
                     .arg(UiText(133))
                     .arg(figures.writeKBs))};
  if (result == kErrWriteProtected) return {Warn(WriteProtectedMessage())};
  return {Warn(DriveMessage(drive))};
}

// An empty list means the card was accepted, so callers can show the result without a special
// case. Code -8 gives a single warning here, while FormatMessages() adds a second box for it.
std::vector<Message> PasswordCheckMessages(int result, const QString& drive) {
  switch (result) {
    case 0: return {};
    case -13: return {Warn(UiText(357))};
    case -8: return {Warn(CapacityMessage())};
    case -4: return {Warn(UiText(321))};
    default: return {Warn(DriveMessage(drive))};
  }
}

}  // namespace zm::toolbox
