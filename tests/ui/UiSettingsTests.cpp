// Default_Folder.ini: the start-up reads with their write-backs, the exit
// writes, and what a write leaves of the rest of the file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "SkinRecord.h"
#include "UiSettings.h"

namespace zm {
namespace {

QByteArray FileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void SetFileText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// Points the config folder at a fresh temporary folder for one test.
class UiSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_oldXdg = qgetenv("XDG_CONFIG_HOME");
    m_oldHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
  }
  void TearDown() override {
    qputenv("XDG_CONFIG_HOME", m_oldXdg);
    qputenv("HOME", m_oldHome);
  }
  QString Ini() const { return m_dir.path() + "/zmplay/Default_Folder.ini"; }

  QTemporaryDir m_dir;
  QByteArray m_oldXdg, m_oldHome;
};

TEST_F(UiSettingsFile, FirstStartWritesTheSkinDefaults) {
  EXPECT_EQ(UiSettings::DefaultIniPath(), Ini());
  UiSettings settings;
  EXPECT_EQ(settings.Path(), Ini());
  UiSettingsValues v;
  v.showInfo = 5;
  ASSERT_TRUE(settings.Read(DefaultSkin(), &v));
  EXPECT_EQ(v.mapEnabled, 0);
  EXPECT_EQ(v.gsensorEnabled, 1);
  EXPECT_EQ(v.mapNumber, 0);
  EXPECT_EQ(v.showInfo, 0);
  EXPECT_TRUE(v.folderPath.isEmpty());
  EXPECT_EQ(FileText(Ini()), "[GoogleMap]\nEnable=0\n[GSensor]\nEnable=1\n[FolderPath]\nPath=\n");

  // A skin that wants the map writes "1".
  QFile::remove(Ini());
  SkinRecord skin = DefaultSkin();
  skin.bMapDef = 1;
  skin.bGsensorDef = 0;
  ASSERT_TRUE(settings.Read(skin, &v));
  EXPECT_EQ(v.mapEnabled, 1);
  EXPECT_EQ(v.gsensorEnabled, 0);
  EXPECT_TRUE(FileText(Ini()).startsWith("[GoogleMap]\nEnable=1\n[GSensor]\nEnable=0\n"));
}

TEST_F(UiSettingsFile, HomeConfigWhenNoXdgFolder) {
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  for (const char* xdg : {"", "relative/folder"}) {
    qputenv("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(UiSettings::DefaultIniPath(), home.path() + "/.config/zmplay/Default_Folder.ini") << xdg;
  }
}

TEST_F(UiSettingsFile, ReadRules) {
  const struct {
    const char* file;
    int map, select, info, gsensor;
    const char* after;  // the file after the read, without the folder's line
  } cases[] = {
      // "yes" is not "1": off, and rewritten.
      {"[GoogleMap]\nEnable=yes\n[GSensor]\nEnable=1\n", 0, 0, 0, 1,
       "[GoogleMap]\nEnable=0\n[GSensor]\nEnable=1\n"},
      // Names in any case, blanks and quotes around values.
      {"[googlemap]\n  ENABLE = 1 \nselect= 1\n[GSENSOR]\nenable=\"1\"\n", 1, 1, 0, 1,
       "[googlemap]\n  ENABLE = 1 \nselect= 1\n[GSENSOR]\nenable=\"1\"\n"},
      {"[GoogleMap]\nEnable=1\nSelect=x\nShowInfo=12abc\n[GSensor]\nEnable=0\n", 1, 0, 12, 0,
       "[GoogleMap]\nEnable=1\nSelect=x\nShowInfo=12abc\n[GSensor]\nEnable=0\n"},
      {"[GoogleMap]\nEnable=0\nSelect=0\nShowInfo=abc\n[GSensor]\nEnable=2\n", 0, 0, 0, 0,
       "[GoogleMap]\nEnable=0\nSelect=0\nShowInfo=abc\n[GSensor]\nEnable=0\n"},
      {"[GoogleMap]\nEnable=1\nShowInfo=-3\n[GSensor]\n", 1, 0, -3, 1,
       "[GoogleMap]\nEnable=1\nShowInfo=-3\n[GSensor]\nEnable=1\n"},
      // A key outside its section does not count.
      {"Enable=1\n[Other]\nEnable=1\n", 0, 0, 0, 1,
       "Enable=1\n[Other]\nEnable=1\n[GoogleMap]\nEnable=0\n[GSensor]\nEnable=1\n"},
  };
  for (const auto& c : cases) {
    SetFileText(Ini(), c.file);
    UiSettings settings;
    UiSettingsValues v;
    ASSERT_TRUE(settings.Read(DefaultSkin(), &v)) << c.file;
    EXPECT_EQ(v.mapEnabled, c.map) << c.file;
    EXPECT_EQ(v.mapNumber, c.select) << c.file;
    EXPECT_EQ(v.showInfo, c.info) << c.file;
    EXPECT_EQ(v.gsensorEnabled, c.gsensor) << c.file;
    EXPECT_EQ(FileText(Ini()), QByteArray(c.after) + "[FolderPath]\nPath=\n") << c.file;
  }
}

TEST_F(UiSettingsFile, FolderPathIsKeptOnlyWhileItExists) {
  QTemporaryDir backup;
  const QString kept = backup.path() + "/";
  SetFileText(Ini(), "[FolderPath]\nPath=" + kept.toUtf8() + "\n");
  UiSettings settings;
  UiSettingsValues v;
  ASSERT_TRUE(settings.Read(DefaultSkin(), &v));
  EXPECT_EQ(v.folderPath, kept);
  EXPECT_EQ(settings.FolderPath(), kept);

  SetFileText(Ini(), "[FolderPath]\nPath=" + kept.toUtf8() + "gone/\n");
  ASSERT_TRUE(settings.Read(DefaultSkin(), &v));
  EXPECT_TRUE(v.folderPath.isEmpty());
  EXPECT_TRUE(FileText(Ini()).startsWith("[FolderPath]\nPath=\n"));
  EXPECT_TRUE(settings.FolderPath().isEmpty());

  // A value reads back at most 259 characters long; a longer one or one
  // with a line break is refused rather than written.
  SetFileText(Ini(), "[FolderPath]\nPath=" + QByteArray(300, 'a') + "\n");
  EXPECT_EQ(settings.FolderPath(), QString(259, 'a'));
  const QByteArray before = FileText(Ini());
  EXPECT_FALSE(settings.SetFolderPath(QString(260, 'b')));
  EXPECT_FALSE(settings.SetFolderPath("/tmp/x\n[GSensor]\nEnable=1"));
  EXPECT_EQ(FileText(Ini()), before);
  EXPECT_TRUE(settings.SetFolderPath(QString(259, 'c')));
  EXPECT_EQ(settings.FolderPath(), QString(259, 'c'));
}

TEST_F(UiSettingsFile, ExitWritesInOrder) {
  UiSettings settings;
  ASSERT_TRUE(settings.Write(true, 1, false));
  EXPECT_EQ(FileText(Ini()), "[GoogleMap]\nEnable=1\nSelect=1\n[GSensor]\nEnable=0\n");
  // The next start opens the map again.
  UiSettingsValues v;
  ASSERT_TRUE(settings.Read(DefaultSkin(), &v));
  EXPECT_EQ(v.mapEnabled, 1);
  EXPECT_EQ(v.mapNumber, 1);
  EXPECT_EQ(v.gsensorEnabled, 0);
  ASSERT_TRUE(settings.Write(false, 0, true));
  EXPECT_EQ(FileText(Ini()), "[GoogleMap]\nEnable=0\nSelect=0\n[GSensor]\nEnable=1\n[FolderPath]\nPath=\n");
}

TEST_F(UiSettingsFile, OtherLinesSurviveAWrite) {
  const QByteArray text =
      "; kept by hand\r\n[Other]\r\nName = value with  blanks \r\n\r\n[GoogleMap]\r\nShowInfo=1\r\n"
      "Enable=1\r\n\r\n[GSensor]\r\nExtra=x\r\n";
  SetFileText(Ini(), text);
  UiSettings settings;
  ASSERT_TRUE(settings.Write(false, 1, true));
  EXPECT_EQ(FileText(Ini()),
            "; kept by hand\r\n[Other]\r\nName = value with  blanks \r\n\r\n[GoogleMap]\r\nShowInfo=1\r\n"
            "Enable=0\r\nSelect=1\r\n\r\n[GSensor]\r\nExtra=x\r\nEnable=1\r\n");
}

TEST_F(UiSettingsFile, WriteIntoAnUnwritableFolderFails) {
  // A folder below a regular file cannot be made, whoever runs the test.
  const QString blocker = m_dir.path() + "/blocker";
  SetFileText(blocker, "not a folder");
  qputenv("XDG_CONFIG_HOME", blocker.toUtf8());
  UiSettings settings;
  UiSettingsValues v;
  EXPECT_FALSE(settings.Read(DefaultSkin(), &v));
  EXPECT_EQ(v.mapEnabled, 0);  // the values are filled all the same
  EXPECT_EQ(v.gsensorEnabled, 1);
  EXPECT_FALSE(settings.Write(true, 0, true));
  EXPECT_FALSE(settings.SetFolderPath("/tmp/"));
  EXPECT_EQ(FileText(blocker), "not a folder");

  // A file in the settings' place that cannot be read is left alone.
  ASSERT_TRUE(QDir().mkpath(Ini()));
  UiSettings blocked(Ini());
  EXPECT_FALSE(blocked.Write(true, 0, true));
  EXPECT_TRUE(QFileInfo(Ini()).isDir());
}

}  // namespace
}  // namespace zm
