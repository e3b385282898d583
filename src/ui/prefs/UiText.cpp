// The string table. Every text is marked for Qt's translation tools in the
// context "UiText" with its string number as the disambiguation, so texts
// that read the same in English (106 and 401 "Open") can differ elsewhere.
#include "UiText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <algorithm>
#include <iterator>

namespace zm {
namespace {

// Looks up interface texts by number and lets Qt translate them at the moment of asking. UiText
// searches a constant table for the English source and its disambiguation, then passes both to
// whatever translators the application holds. The two InstallTranslations overloads put such a
// translator in place; they never touch the table. UiText keeps no copy of a result, so
// translations should be installed before the first texts are fetched: a string fetched earlier
// stays in English until the caller asks for it again.
struct Entry {
  // The search key. Entries must stand in ascending order with no number twice, because UiText
  // finds them by binary search: an entry out of order may not be found, and of two equal numbers
  // only the first would ever be returned. Gaps are fine, such as the jump from 453 to 32791.
  int id;
  // Nested because QT_TRANSLATE_NOOP3 expands to a braced pair of source and disambiguation, which
  // initializes this inner struct as a whole.
  struct {
    // Both the English text and part of the key in the translation files. Changing even a space or
    // a misspelling here detaches the existing translations of that entry, which then shows in
    // English until they are updated.
    const char* source;
    // The id once more as a string. It has to stay equal to id by hand, since nothing compares the
    // two.
    const char* number;
  } text;
};

// Sorted by number.
constexpr Entry kTable[] = {
    {101, QT_TRANSLATE_NOOP3("UiText", "&About zmplay", "101")},
    {102, QT_TRANSLATE_NOOP3("UiText", "ID", "102")},
    {103, QT_TRANSLATE_NOOP3("UiText", "StartTime", "103")},
    {104, QT_TRANSLATE_NOOP3("UiText", "EndTime", "104")},
    {106, QT_TRANSLATE_NOOP3("UiText", "Open", "106")},
    {107, QT_TRANSLATE_NOOP3("UiText", "Pause", "107")},
    {108, QT_TRANSLATE_NOOP3("UiText", "Play", "108")},
    {109, QT_TRANSLATE_NOOP3("UiText", "Stop", "109")},
    {110, QT_TRANSLATE_NOOP3("UiText", "Snapshot", "110")},
    {111, QT_TRANSLATE_NOOP3("UiText", "Save", "111")},
    {112, QT_TRANSLATE_NOOP3("UiText", "Fast Forward", "112")},
    {113, QT_TRANSLATE_NOOP3("UiText", "Slow Motion", "113")},
    {114, QT_TRANSLATE_NOOP3("UiText", "Setting", "114")},
    {115, QT_TRANSLATE_NOOP3("UiText", "Timezone Setting", "115")},
    {117, QT_TRANSLATE_NOOP3("UiText", "Map options", "117")},
    {118, QT_TRANSLATE_NOOP3("UiText", "China Map", "118")},
    {122, QT_TRANSLATE_NOOP3("UiText", "SD card speed test", "122")},
    {123, QT_TRANSLATE_NOOP3("UiText", "Test", "123")},
    {124, QT_TRANSLATE_NOOP3("UiText", "Fram Rate :", "124")},
    {125, QT_TRANSLATE_NOOP3("UiText", "Video", "125")},
    {126, QT_TRANSLATE_NOOP3("UiText", "PATH", "126")},
    {127, QT_TRANSLATE_NOOP3("UiText", "Audio", "127")},
    {128, QT_TRANSLATE_NOOP3("UiText", "Ok", "128")},
    {129, QT_TRANSLATE_NOOP3("UiText", "Apply", "129")},
    {131, QT_TRANSLATE_NOOP3("UiText", "Axis", "131")},
    {132, QT_TRANSLATE_NOOP3("UiText", "Read speed :", "132")},
    {133, QT_TRANSLATE_NOOP3("UiText", "Write speed :", "133")},
    {134, QT_TRANSLATE_NOOP3("UiText", "The current time zone is", "134")},
    {135, QT_TRANSLATE_NOOP3("UiText", "About zmplay....", "135")},
    {140, QT_TRANSLATE_NOOP3("UiText", "All output", "140")},
    {141, QT_TRANSLATE_NOOP3("UiText", "Output KML", "141")},
    {142, QT_TRANSLATE_NOOP3("UiText", "Windows is not yet updating,We will redirect you to an updating web page", "142")},
    {144, QT_TRANSLATE_NOOP3("UiText", "Auto Play Setting", "144")},
    {145, QT_TRANSLATE_NOOP3("UiText", "Off", "145")},
    {147, QT_TRANSLATE_NOOP3("UiText", "Warning", "147")},
    {169, QT_TRANSLATE_NOOP3("UiText", "Estimate Size", "169")},
    {170, QT_TRANSLATE_NOOP3("UiText", "Length", "170")},
    {171, QT_TRANSLATE_NOOP3("UiText", "Resolution", "171")},
    {172, QT_TRANSLATE_NOOP3("UiText", "Repair", "172")},
    {173, QT_TRANSLATE_NOOP3("UiText", "Repair all", "173")},
    {174, QT_TRANSLATE_NOOP3("UiText", " -Locked", "174")},
    {175, QT_TRANSLATE_NOOP3("UiText", " -Damaged", "175")},
    {301, QT_TRANSLATE_NOOP3("UiText", "Disk not formatted !!", "301")},
    {302, QT_TRANSLATE_NOOP3("UiText", "Disk data error or no video data!!", "302")},
    {303, QT_TRANSLATE_NOOP3("UiText", "Please select the file!!", "303")},
    {310, QT_TRANSLATE_NOOP3("UiText", "Setting failed. Please make sure your SD Card is UNLocked !!", "310")},
    {314, QT_TRANSLATE_NOOP3("UiText", "Please make sure your disk is %c:\\ .", "314")},
    {321, QT_TRANSLATE_NOOP3("UiText", "Wrong password !!\"", "321")},
    {326, QT_TRANSLATE_NOOP3("UiText", "Please select the default directory for backing up photos or video clips !!", "326")},
    {327, QT_TRANSLATE_NOOP3("UiText", "You haven't selected the default directory.\nThe backup task cannot be performed.", "327")},
    {328, QT_TRANSLATE_NOOP3("UiText", "Please make sure your SD Card is UNLocked !!", "328")},
    {329, QT_TRANSLATE_NOOP3("UiText", "GPS error: Network is not connected!!", "329")},
    {333, QT_TRANSLATE_NOOP3("UiText", "Initialization failed.\n\nPossibly display resolution too low.", "333")},
    {334, QT_TRANSLATE_NOOP3("UiText", "Please select the BIN (.bin) file.", "334")},
    {335, QT_TRANSLATE_NOOP3("UiText", "Select the backup folder", "335")},
    {336, QT_TRANSLATE_NOOP3("UiText", "Repair complete!!", "336")},
    {337, QT_TRANSLATE_NOOP3("UiText", "Longtude : ", "337")},
    {338, QT_TRANSLATE_NOOP3("UiText", "Latitude : ", "338")},
    {339, QT_TRANSLATE_NOOP3("UiText", "Speed : ", "339")},
    {349, QT_TRANSLATE_NOOP3("UiText", "Delete", "349")},
    {350, QT_TRANSLATE_NOOP3("UiText", "Delete all", "350")},
    {351, QT_TRANSLATE_NOOP3("UiText", "Sure to delete it ?", "351")},
    {352, QT_TRANSLATE_NOOP3("UiText", "Sure to unlock it ?", "352")},
    {353, QT_TRANSLATE_NOOP3("UiText", "Make sure the disk capacity is adequate !!", "353")},
    {354, QT_TRANSLATE_NOOP3("UiText", "The protection of this group want to delete it ?", "354")},
    {355, QT_TRANSLATE_NOOP3("UiText", "File not found", "355")},
    {356, QT_TRANSLATE_NOOP3("UiText", "Sure to overwrite?", "356")},
    {357, QT_TRANSLATE_NOOP3("UiText", "No Privilege, Request Administrator Privilege!!!", "357")},
    {401, QT_TRANSLATE_NOOP3("UiText", "Open", "401")},
    {402, QT_TRANSLATE_NOOP3("UiText", "DISK", "402")},
    {403, QT_TRANSLATE_NOOP3("UiText", "Password:", "403")},
    {421, QT_TRANSLATE_NOOP3("UiText", "BackUp", "421")},
    {422, QT_TRANSLATE_NOOP3("UiText", "SaveFile", "422")},
    {423, QT_TRANSLATE_NOOP3("UiText", "SaveAll", "423")},
    {424, QT_TRANSLATE_NOOP3("UiText", "Channel Selection", "424")},
    {425, QT_TRANSLATE_NOOP3("UiText", "Channel 1", "425")},
    {426, QT_TRANSLATE_NOOP3("UiText", "Channel 2", "426")},
    {427, QT_TRANSLATE_NOOP3("UiText", "Channel 1+2", "427")},
    {431, QT_TRANSLATE_NOOP3("UiText", "ToolBox", "431")},
    {432, QT_TRANSLATE_NOOP3("UiText", "Format Card and Firmware Upload", "432")},
    {433, QT_TRANSLATE_NOOP3("UiText", "Format Card", "433")},
    {434, QT_TRANSLATE_NOOP3("UiText", "FW Upload", "434")},
    {435, QT_TRANSLATE_NOOP3("UiText", "Remove Card Format", "435")},
    {436, QT_TRANSLATE_NOOP3("UiText", "Select The Backup Folder", "436")},
    {437, QT_TRANSLATE_NOOP3("UiText", "Select", "437")},
    {438, QT_TRANSLATE_NOOP3("UiText", "Device Setting", "438")},
    {439, QT_TRANSLATE_NOOP3("UiText", "TV out :", "439")},
    {440, QT_TRANSLATE_NOOP3("UiText", "Date/Time", "440")},
    {441, QT_TRANSLATE_NOOP3("UiText", "Setting to card", "441")},
    {442, QT_TRANSLATE_NOOP3("UiText", "Password Setting", "442")},
    {443, QT_TRANSLATE_NOOP3("UiText", "Old Password:", "443")},
    {444, QT_TRANSLATE_NOOP3("UiText", "New Password:", "444")},
    {445, QT_TRANSLATE_NOOP3("UiText", "Confirm New Password:", "445")},
    {446, QT_TRANSLATE_NOOP3("UiText", "Google Map Window", "446")},
    {447, QT_TRANSLATE_NOOP3("UiText", "ShowWindow", "447")},
    {448, QT_TRANSLATE_NOOP3("UiText", "Default Visible", "448")},
    {449, QT_TRANSLATE_NOOP3("UiText", "Show GPS infomation", "449")},
    {450, QT_TRANSLATE_NOOP3("UiText", "Repair Video", "450")},
    {451, QT_TRANSLATE_NOOP3("UiText", "Repair", "451")},
    {452, QT_TRANSLATE_NOOP3("UiText", "About", "452")},
    {453, QT_TRANSLATE_NOOP3("UiText", "ID", "453")},
    {32791, QT_TRANSLATE_NOOP3("UiText", "UnLock", "32791")},
    {32792, QT_TRANSLATE_NOOP3("UiText", "G-Sensor", "32792")},
    {32793, QT_TRANSLATE_NOOP3("UiText", "Google Map", "32793")},
    {32794, QT_TRANSLATE_NOOP3("UiText", "small size display", "32794")},
    {32796, QT_TRANSLATE_NOOP3("UiText", "large size display", "32796")},
    {32797, QT_TRANSLATE_NOOP3("UiText", "UnLock All", "32797")},
    {32798, QT_TRANSLATE_NOOP3("UiText", "FILE", "32798")},
};

}  // namespace

// Texts come back exactly as stored or translated, with placeholders unfilled: 314 still contains
// its %c, and a translation may order its words differently.
QString UiText(int id) {
  const auto* end = std::end(kTable);
  // Finds the first entry whose id is not below the wanted one, which need not be a match: 106
  // stops at 106, but 105, which has no entry, stops at 106 too, and 40000 runs to the end.
  const auto* it = std::lower_bound(std::begin(kTable), end, id,
                                    [](const Entry& e, int n) { return e.id < n; });
  // The end test comes first, since reading the id there would go past the table. The id test then
  // rejects a mere neighbour, so 105 gives "#105" rather than the text of 106.
  if (it == end || it->id != id) return QStringLiteral("#%1").arg(id);
  // The context has to be the same literal as in the table's macros, or no translation matches.
  // Without a match Qt returns the source, which is how English works with no translator
  // installed.
  return QCoreApplication::translate("UiText", it->text.source, it->text.number);
}

// Each successful call adds a translator and removes none. Qt asks the one installed last first,
// so switching languages means deleting the earlier one, or its texts show through wherever the
// new one has gaps.
QTranslator* InstallTranslations(QCoreApplication& app, const QLocale& locale, const QString& folder) {
  auto* translator = new QTranslator(&app);
  // Qt tries the locale's names from specific to general, so de_AT can be served by
  // zmplay_de_AT.qm or else zmplay_de.qm. Installing is attempted only after a successful load.
  if (!translator->load(locale, QStringLiteral("zmplay"), QStringLiteral("_"), folder) ||
      !QCoreApplication::installTranslator(translator)) {
    // The application is already its parent, so without this delete each failed attempt would stay
    // in memory until the application ends.
    delete translator;
    return nullptr;
  }
  return translator;
}

// QLocale() is the program's default locale, which is the system's unless QLocale::setDefault was
// called earlier. The folder is a Qt resource path, not one on disk. The pointer is dropped here,
// so the translator stays installed for as long as the application lives; a caller that wants to
// undo it needs the other overload.
bool InstallTranslations(QCoreApplication& app) {
  return InstallTranslations(app, QLocale(), QStringLiteral(":/i18n")) != nullptr;
}

}  // namespace zm
