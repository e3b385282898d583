// The string table: texts by number, and the number as the translation key.
#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "UiMessage.h"
#include "UiText.h"

namespace zm {
namespace {

TEST(UiTextTable, KnownNumbersGiveTheirEnglishText) {
  const struct {
    int id;
    const char* text;
  } cases[] = {
      {101, "&About zmplay"},
      {106, "Open"},
      {107, "Pause"},
      {108, "Play"},
      {135, "About zmplay...."},
      {147, "Warning"},
      {174, " -Locked"},
      {310, "Setting failed. Please make sure your SD Card is UNLocked !!"},
      {314, "Please make sure your disk is %c:\\ ."},
      {321, "Wrong password !!\""},
      {333, "Initialization failed.\n\nPossibly display resolution too low."},
      {335, "Select the backup folder"},
      {401, "Open"},
      {403, "Password:"},
      {453, "ID"},
      {32794, "small size display"},
      {32796, "large size display"},
      {32798, "FILE"},
  };
  // The number is printed with a failure because the text alone can be ambiguous: 106 and 401 both
  // read "Open".
  for (const auto& c : cases) EXPECT_EQ(UiText(c.id), QString::fromUtf8(c.text)) << c.id;
}

TEST(UiTextTable, UnknownNumbersGiveTheNumber) {
  // Besides zero, negative and far too large numbers, this takes gaps between known ones: 32795
  // lies between 32794 and 32796 and still gives "#32795".
  for (int id : {0, -1, 100, 105, 428, 32795, 99999})
    EXPECT_EQ(UiText(id), QStringLiteral("#%1").arg(id));
}

TEST(UiTextTable, TheTranslationIsLookedUpByNumber) {
  // Translators are installed on the application object, so one must exist before this test runs.
  auto* app = QCoreApplication::instance();
  ASSERT_NE(app, nullptr);
  QTranslator* t = InstallTranslations(*app, QLocale(QLocale::French, QLocale::France), ":/test_i18n");
  ASSERT_NE(t, nullptr) << "the test language did not load";
  // Both read "Open" in English; each number has its own translation.
  EXPECT_EQ(UiText(106), QStringLiteral("Ouvrir (bouton)"));
  EXPECT_EQ(UiText(401), QStringLiteral("Ouvrir (dialogue)"));
  EXPECT_EQ(UiText(147), QStringLiteral("Avertissement"));
  // Untranslated numbers fall back to English.
  EXPECT_EQ(UiText(402), QStringLiteral("DISK"));
  // An installed translator acts on the whole application, so one left behind would give French
  // texts to later tests in this process. The caller owns it and deletes it; the check after that
  // shows that a text is looked up at each call and not kept from the French one.
  QCoreApplication::removeTranslator(t);
  delete t;
  EXPECT_EQ(UiText(401), QStringLiteral("Open"));
}

TEST(UiTextTable, TheEnglishCatalogueIsBuiltIn) {
  // English is the source: its catalogue is compiled in at build time and
  // holds no translations, so an English user sees the texts as they are.
  ASSERT_TRUE(QFile::exists(":/i18n/zmplay_en.qm"));
  auto* app = QCoreApplication::instance();
  QTranslator* t = InstallTranslations(*app, QLocale(QLocale::English, QLocale::UnitedStates), ":/i18n");
  EXPECT_EQ(UiText(401), QStringLiteral("Open"));
  EXPECT_EQ(UiText(32798), QStringLiteral("FILE"));
  // A null result is accepted here, since only the texts matter, and delete takes null.
  if (t) QCoreApplication::removeTranslator(t);
  delete t;
}

// Every text the window shows is in the catalogue: lupdate, run over the
// window's sources, finds no text the committed catalogue lacks.
TEST(UiTextTable, TheCatalogueHoldsEveryTextOfTheWindow) {
  const QString lupdate = QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/lupdate";
  if (!QFile::exists(lupdate)) GTEST_SKIP() << "lupdate is not installed";
  const QString source = QStringLiteral(ZM_SOURCE_DIR);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The scan writes to a temporary file, so the committed catalogue is only read.
  const QString found = dir.filePath("found.ts");
  QProcess p;
  p.start(lupdate, {source + "/src/ui", source + "/src/app", "-locations", "none", "-ts", found});
  // False when lupdate could not be started as well as when it ran longer than 60 seconds.
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // Gives each text as "context|source", so the same words in two contexts stay two entries. A
  // context's name comes before its messages, so the last name read holds for the sources that
  // follow. A file that cannot be opened gives an empty set.
  auto texts = [](const QString& path) {
    QFile f(path);
    std::set<std::string> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    QXmlStreamReader xml(&f);
    QString context;
    while (!xml.atEnd()) {
      xml.readNext();
      if (!xml.isStartElement()) continue;
      if (xml.name() == QLatin1String("name")) context = xml.readElementText();
      if (xml.name() == QLatin1String("source")) out.insert((context + "|" + xml.readElementText()).toStdString());
    }
    return out;
  };
  const std::set<std::string> inSources = texts(found);
  const std::set<std::string> inCatalogue = texts(source + "/src/ui/i18n/zmplay_en.ts");
  // Without this floor, an empty or failed scan would leave the loop below nothing to check and
  // the test would pass.
  ASSERT_GT(inSources.size(), 100u);
  // Checked in one direction only: a catalogue entry that the sources no longer use is not
  // reported.
  for (const std::string& t : inSources) EXPECT_TRUE(inCatalogue.count(t)) << "not in the catalogue: " << t;
}

TEST(UiTextTable, NoTranslationForAMissingLanguage) {
  auto* app = QCoreApplication::instance();
  EXPECT_EQ(InstallTranslations(*app, QLocale(QLocale::Japanese), ":/test_i18n"), nullptr);
  EXPECT_EQ(UiText(106), QStringLiteral("Open"));
}

TEST(UiTextMessage, HookReceivesTextCaptionAndIcon) {
  QStringList seen;
  // Each message adds three entries, so the second one starts at seen[3]. The hook holds a
  // reference to the local list.
  SetMessageHook([&](const QString& text, const QString& caption, MsgIcon icon) {
    seen << text << caption << QString::number(static_cast<int>(icon));
  });
  ShowMessage(nullptr, UiText(310), UiText(147), MsgIcon::Warning);
  ShowMessage(nullptr, QStringLiteral("Please select the disk."), QString(), MsgIcon::Information);
  // Cleared before the first ASSERT, which returns at once on failure and would otherwise leave a
  // hook pointing at a list that is gone.
  SetMessageHook({});
  ASSERT_EQ(seen.size(), 6);
  EXPECT_EQ(seen[0], UiText(310));
  EXPECT_EQ(seen[1], QStringLiteral("Warning"));
  EXPECT_EQ(seen[2], QString::number(static_cast<int>(MsgIcon::Warning)));
  EXPECT_EQ(seen[4], QStringLiteral("zmplay"));  // the default caption
  EXPECT_EQ(seen[5], QString::number(static_cast<int>(MsgIcon::Information)));
}

}  // namespace
}  // namespace zm
