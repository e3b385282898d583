// The toolbox: its lists and result texts as tables, and the dialog on card
// images (a write-protected card as a read-only loop device).
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "CDiskSystem.h"
#include "CliRunner.h"
#include "HostStorage.h"
#include "ImageSnapshot.h"
#include "MapWindow.h"
#include "PcPartition.h"
#include "TestUtil.h"
#include "ToolboxDialog.h"
#include "ToolboxRules.h"
#include "UiMessage.h"
#include "UiSettings.h"
#include "UiTestSupport.h"
#include "UiText.h"

namespace zm {
namespace {

using namespace toolbox;

// --- rules --------------------------------------------------------------------

TEST(ToolboxRules, TimeZoneListAndItsOffsets) {
  struct Case {
    int index;
    const char* text;
    int hours;
  };
  const Case cases[] = {
      {0, "(GMT-12) International Date Line West", -12},
      {7, "(GMT-5) Eastern Standard Time ", -5},  // the blank belongs to the text
      {12, "(GMT+0) Greenwich Mean Time", 0},
      {kTimeZoneInitial, "(GMT+8) China Coast Time", 8},
      {24, "(GMT+12) Wellington Standard Time", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(TimeZoneText(c.index), QString::fromLatin1(c.text));
    EXPECT_EQ(TimeZoneHours(c.index), c.hours);
  }
  EXPECT_EQ(kTimeZoneCount, 25);
  EXPECT_TRUE(TimeZoneText(-1).isEmpty());
  EXPECT_TRUE(TimeZoneText(25).isEmpty());
  // Every entry names its own offset.
  for (int i = 0; i < kTimeZoneCount; ++i)
    EXPECT_TRUE(TimeZoneText(i).startsWith(QStringLiteral("(GMT%1%2)").arg(i < 12 ? "-" : "+").arg(std::abs(i - 12))))
        << i;
}

TEST(ToolboxRules, CurrentTimeZoneAndFirmwareTargets) {
  EXPECT_EQ(CurrentTimeZoneText(8), QStringLiteral("The current time zone is GMT +8"));
  EXPECT_EQ(CurrentTimeZoneText(-5), QStringLiteral("The current time zone is GMT -5"));
  EXPECT_TRUE(CurrentTimeZoneText(0).isEmpty());

  EXPECT_EQ(FirmwareTarget(id::kFirmware), 0);
  EXPECT_EQ(FirmwareTarget(id::kFirmware120), 'x');
  EXPECT_EQ(FirmwareTarget(id::kFirmware125), '}');
  EXPECT_EQ(FirmwareTarget(id::kFormat), -1);
}

TEST(ToolboxRules, ResultCodeMessages) {
  const QString drive = QStringLiteral("/dev/sdz");
  const QString driveText = QStringLiteral("Please make sure your disk is /dev/sdz .");
  const QString locked = QStringLiteral("Setting failed. Please make sure your SD Card is UNLocked !!");
  SpeedFigures figures;
  figures.readKBs = 12345;
  figures.writeKBs = 678;
  struct Case {
    const char* what;
    std::vector<Message> got;
    std::vector<Message> want;
  };
  const auto I = [](const char* t) { return Message{QString::fromUtf8(t), MsgIcon::Information}; };
  const auto W = [](const QString& t) { return Message{t, MsgIcon::Warning}; };
  const auto E = [](const char* t) { return Message{QString::fromUtf8(t), MsgIcon::Error}; };
  const Case cases[] = {
      {"format ok", FormatMessages(true, 0), {I("Format finished and this program will close.")}},
      {"format -8",
       FormatMessages(false, -8),
       {E("The card capacity can't be less than 2G !!"), E("Please make sure your SD Card is UNLocked !!")}},
      {"format -1", FormatMessages(false, -1), {E("Please make sure your SD Card is UNLocked !!")}},
      {"format -13", FormatMessages(false, -13), {E("No Privilege, Request Administrator Privilege!!!")}},
      {"format write-protected", FormatMessages(false, kErrWriteProtected), {W(locked)}},
      {"remove format ok",
       RemoveFormatMessages(true, false),
       {W("Remove format finished and this program will close.\n\nPlease remove the SD card, and then re-plug in.")}},
      {"remove format failed",
       RemoveFormatMessages(false, false),
       {W("Remove format failed and this program will close.")}},
      {"remove format write-protected", RemoveFormatMessages(false, true), {W(locked)}},
      {"firmware 0", FirmwareMessages(0, drive), {I("Firmware upload finished !!")}},
      {"firmware -7", FirmwareMessages(-7, drive), {E("Disk not formatted !!")}},
      {"firmware -6", FirmwareMessages(-6, drive), {E("Memory alloc failed !!")}},
      {"firmware -5", FirmwareMessages(-5, drive), {W("This is not a valid file !!")}},
      {"firmware -1", FirmwareMessages(-1, drive), {W(driveText)}},
      {"firmware write-protected", FirmwareMessages(kErrWriteProtected, drive), {W(locked)}},
      {"password 0", PasswordMessages(0, drive), {I("Password setting finished !!")}},
      {"password -2", PasswordMessages(-2, drive), {W("Please enter the old password!!")}},
      {"password -3", PasswordMessages(-3, drive), {W("The old password is not correct !!")}},
      {"password -1", PasswordMessages(-1, drive), {W(driveText)}},
      {"password write-protected", PasswordMessages(kErrWriteProtected, drive), {W(locked)}},
      {"device 0", DeviceSettingsMessages(0, drive), {I("Device setting finished !!")}},
      {"device -1", DeviceSettingsMessages(-1, drive), {W(driveText)}},
      {"device write-protected", DeviceSettingsMessages(kErrWriteProtected, drive), {W(locked)}},
      // The time zone's success is the hours written as a byte: -5 is 251.
      {"time zone 251", TimeZoneMessages(251, drive), {I("Device setting finished !!")}},
      {"time zone -1", TimeZoneMessages(-1, drive), {W(driveText)}},
      {"speed 0", SpeedTestMessages(0, figures, drive), {I("Read speed :12345 kB/sec  Write speed :678 kB/sec")}},
      {"speed -1", SpeedTestMessages(-1, figures, drive), {W(driveText)}},
      {"check 0", PasswordCheckMessages(0, drive), {}},
      {"check -4", PasswordCheckMessages(-4, drive), {W("Wrong password !!\"")}},
      {"check -8", PasswordCheckMessages(-8, drive), {W("The card capacity can't be less than 2G !!")}},
      {"check -13", PasswordCheckMessages(-13, drive), {W("No Privilege, Request Administrator Privilege!!!")}},
      {"check -1", PasswordCheckMessages(-1, drive), {W(driveText)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.got.size(), c.want.size());
    for (size_t i = 0; i < c.got.size(); ++i) {
      EXPECT_EQ(c.got[i].text.toStdString(), c.want[i].text.toStdString());
      EXPECT_EQ(static_cast<int>(c.got[i].icon), static_cast<int>(c.want[i].icon));
    }
  }
}

// --- the dialog on card images ----------------------------------------------------

// A camera card image of 3 GiB (sparse), formatted by zmcard, registered as a
// drive. Questions are answered Yes unless a test says otherwise, and every
// message box and question is recorded.
class ToolboxDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_settings = std::make_unique<UiSettings>();
    SetMessageHook([this](const QString& t, const QString&, MsgIcon i) { m_shown.push_back({t, i}); });
    SetQuestionHook([this](const QString& t, const QString&) {
      m_questions.push_back(t);
      return m_answer;
    });
    SetOpenFileHook([this](const QString&) { return m_openFile; });
  }
  void TearDown() override {
    m_dialog.reset();
    SetMessageHook({});
    SetQuestionHook({});
    SetOpenFileHook({});
  }

  // A freshly formatted camera card.
  std::string MakeCard(const std::string& name) {
    const std::string path = m_dir / name;
    EXPECT_TRUE(test::MakeSparseFile(path, 3LL << 30));
    const test::CmdResult r = test::RunZmcard("format " + path + " --yes");
    EXPECT_EQ(r.status, 0) << r.out;
    return path;
  }
  void Register(const std::string& card) {
    std::string why;
    ASSERT_TRUE(Host().RegisterCard(card, &why)) << why;
  }
  ToolboxDialog& OpenDialog(const std::string& firstRoot) {
    ToolboxSetup setup;
    setup.firstRoot = firstRoot;
    setup.timeZoneHours = 8;
    m_dialog = std::make_unique<ToolboxDialog>(setup, m_settings.get());
    m_dialog->show();
    return *m_dialog;
  }
  // Clicks and returns at once: what the command does on the card is then
  // still running on the dialog's worker.
  void Press(int id) {
    auto* button = m_dialog->Control<QPushButton>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
  }
  // Clicks and waits until the command's workers are done and their
  // results were told (questions and choosers are answered at once).
  void Click(int id) {
    Press(id);
    EXPECT_TRUE(test::WaitUntil([&] { return !m_dialog->WorkerRunning(); }, 60000)) << id;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  QLineEdit* Edit(int id) const { return m_dialog->Control<QLineEdit>(id); }
  void SetPasswords(const char* oldPw, const char* newPw, const char* confirm) {
    Edit(id::kOldPassword)->setText(QString::fromUtf8(oldPw));
    Edit(id::kNewPassword)->setText(QString::fromUtf8(newPw));
    Edit(id::kConfirmPassword)->setText(QString::fromUtf8(confirm));
  }
  void ExpectPasswordFieldsEmpty() const {
    for (int id : {id::kOldPassword, id::kNewPassword, id::kConfirmPassword}) EXPECT_TRUE(Edit(id)->text().isEmpty()) << id;
  }
  QString LastShown() const { return m_shown.empty() ? QString() : m_shown.back().text; }

  struct Shown {
    QString text;
    MsgIcon icon;
  };
  test::TempDir m_dir;
  QTemporaryDir m_config;
  std::unique_ptr<UiSettings> m_settings;
  std::unique_ptr<ToolboxDialog> m_dialog;
  std::vector<Shown> m_shown;
  std::vector<QString> m_questions;
  bool m_answer = true;
  QString m_openFile;
};

TEST_F(ToolboxDialogTest, DriveListPreselectsTheWindowsCardAndSecretsAreNotEchoed) {
  const std::string first = MakeCard("a.img"), second = MakeCard("b.img");
  Register(first);
  Register(second);
  ToolboxDialog& dlg = OpenDialog(second);
  auto* drives = dlg.Control<QComboBox>(id::kDrives);
  ASSERT_NE(drives, nullptr);
  EXPECT_GE(drives->findText(QString::fromStdString(first)), 0);
  EXPECT_EQ(drives->currentText().toStdString(), second);
  for (int id : {id::kOldPassword, id::kNewPassword, id::kConfirmPassword})
    EXPECT_EQ(Edit(id)->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(dlg.Control(id::kProgress)->isVisible());
  auto* zones = dlg.Control<QComboBox>(id::kTimeZone);
  EXPECT_EQ(zones->count(), kTimeZoneCount);
  EXPECT_EQ(zones->currentIndex(), kTimeZoneInitial);
  EXPECT_EQ(dlg.Control<QLabel>(id::kTimeZoneStatic)->text(), QStringLiteral("The current time zone is GMT +8"));
  // Closing hands the chosen drive back as the window's root.
  drives->setCurrentIndex(drives->findText(QString::fromStdString(first)));
  dlg.reject();
  EXPECT_EQ(dlg.Outcome().root, first);
}

TEST_F(ToolboxDialogTest, PasswordChangeNeedsMatchingConfirmationAndClearsTheFields) {
  const std::string card = MakeCard("card.img");
  Register(card);
  OpenDialog(card);
  const test::ImageSnapshot before(card);
  ASSERT_TRUE(before.ok());

  SetPasswords("", "secret1", "secret2");
  Click(id::kSetPassword);
  EXPECT_EQ(LastShown(), QStringLiteral("The new password and the confirm password are different !!"));
  EXPECT_TRUE(before.ChangedSectors(test::ImageSnapshot(card)).empty());
  ExpectPasswordFieldsEmpty();

  SetPasswords("", "secret1", "secret1");
  Click(id::kSetPassword);
  EXPECT_EQ(LastShown(), QStringLiteral("Password setting finished !!"));
  ExpectPasswordFieldsEmpty();
  CDiskSystem disk;
  EXPECT_EQ(disk.CheckPassword(card, "secret1"), 0);
  EXPECT_EQ(disk.CheckPassword(card, ""), -4);

  // A wrong old password changes nothing.
  const test::ImageSnapshot locked(card);
  SetPasswords("nope", "other", "other");
  Click(id::kSetPassword);
  EXPECT_EQ(LastShown(), QStringLiteral("The old password is not correct !!"));
  EXPECT_TRUE(locked.ChangedSectors(test::ImageSnapshot(card)).empty());
  EXPECT_EQ(disk.CheckPassword(card, "secret1"), 0);
}

TEST_F(ToolboxDialogTest, FirmwareFileOfTheWrongSizeIsRefusedBeforeTheCardIsTouched) {
  const std::string card = MakeCard("card.img");
  Register(card);
  const std::string firmware = m_dir / "small.bin";
  {
    QFile f(QString::fromStdString(firmware));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray body(600000, '\x5a');
    body.replace(0, 6, "ZMBOOT");
    ASSERT_EQ(f.write(body), body.size());
  }
  m_openFile = QString::fromStdString(firmware);
  ToolboxDialog& dlg = OpenDialog(card);
  const test::ImageSnapshot before(card);
  Click(id::kFirmware125);
  ASSERT_EQ(m_questions.size(), 1u);
  EXPECT_EQ(m_questions[0], QStringLiteral("Are you sure you want to upload the firmware to the SD card?"));
  EXPECT_EQ(LastShown(), QStringLiteral("This is not a valid file !!"));
  EXPECT_FALSE(dlg.WorkerRunning());
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(before.ChangedSectors(test::ImageSnapshot(card)).empty());

  // "No" to the question: no file is asked for at all.
  m_answer = false;
  m_openFile = QStringLiteral("/nonexistent");
  const size_t shown = m_shown.size();
  Click(id::kFirmware);
  EXPECT_EQ(m_shown.size(), shown);
}

// "Upload to 125M" writes the 125 MiB area even when the image itself
// selects the 120 MiB one; the file is handed over in whole sectors.
TEST_F(ToolboxDialogTest, FirmwareUploadGoesToTheButtonsAreaAndClosesTheDialog) {
  const std::string card = MakeCard("card.img");
  Register(card);
  QByteArray body(700000, '\0');
  for (int i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 9));
  body.replace(0, 6, "ZMBOOT");
  const uint32_t selector120 = 1;
  std::memcpy(body.data() + 688628, &selector120, 4);
  const std::string firmware = m_dir / "fw.bin";
  {
    QFile f(QString::fromStdString(firmware));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(body), body.size());
  }
  m_openFile = QString::fromStdString(firmware);
  ToolboxDialog& dlg = OpenDialog(card);
  Click(id::kFirmware125);
  ASSERT_TRUE(test::WaitUntil([&] { return !dlg.WorkerRunning(); }, 30000));
  EXPECT_EQ(LastShown(), QStringLiteral("Firmware upload finished !!"));
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.Outcome().root, card);
  EXPECT_FALSE(dlg.Outcome().cardChanged);

  QFile image(QString::fromStdString(card));
  ASSERT_TRUE(image.open(QIODevice::ReadOnly));
  ASSERT_TRUE(image.seek(kFirmwareArea125 + 512));
  EXPECT_EQ(image.read(body.size()), body);
  ASSERT_TRUE(image.seek(kFirmwareArea120));
  EXPECT_EQ(image.read(512), QByteArray(512, '\xff'));  // as the format left it
}

// Nothing is erased without a Yes; after it the card is one PC volume and
// the dialog ends, telling that the card changed.
TEST_F(ToolboxDialogTest, RemoveFormatAsksFirstThenGivesTheCardBackToThePc) {
  const std::string card = MakeCard("card.img");
  Register(card);
  ToolboxDialog& dlg = OpenDialog(card);
  std::vector<QString> letGo;
  QObject::connect(&dlg, &ToolboxDialog::cardAboutToChange, [&](const QString& d) { letGo.push_back(d); });
  const test::ImageSnapshot before(card);
  m_answer = false;
  Click(id::kRemoveFormat);
  ASSERT_EQ(m_questions.size(), 1u);
  EXPECT_EQ(m_questions[0], QStringLiteral("Remove all the data and restore the PC card format?"));
  EXPECT_FALSE(dlg.WorkerRunning());
  EXPECT_TRUE(letGo.empty());
  EXPECT_TRUE(before.ChangedSectors(test::ImageSnapshot(card)).empty());

  m_answer = true;
  Click(id::kRemoveFormat);
  EXPECT_EQ(letGo, std::vector<QString>{QString::fromStdString(card)});
  ASSERT_TRUE(test::WaitUntil([&] { return !dlg.WorkerRunning(); }, 60000));
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_TRUE(m_shown[0].text.startsWith(QStringLiteral("Remove format finished and this program will close.")));
  EXPECT_EQ(dlg.ProgressPeak(), 100);
  EXPECT_TRUE(dlg.Outcome().cardChanged);
  EXPECT_FALSE(dlg.isVisible());
  // No camera format is left on it.
  EXPECT_NE(test::RunZmcard("info " + card).status, 0);
}

// Without a drive there is nothing to format or test.
TEST_F(ToolboxDialogTest, WithoutDrivesFormatAndTestDoNothing) {
  struct NoDrives : HostStorage {
    std::vector<DriveEntry> Drives() override { return {}; }
    bool RegisterCard(const std::string&, std::string*) override { return false; }
    std::unique_ptr<RawHandle> OpenDrive(int, Access, unsigned, int* err) override {
      *err = ENODEV;
      return nullptr;
    }
    std::unique_ptr<RawHandle> OpenPath(const std::string&, Access, unsigned, int* err) override {
      *err = ENOENT;
      return nullptr;
    }
    bool QueryVolume(const std::string&, VolumeInfo*, int* err) override {
      *err = ENODEV;
      return false;
    }
    bool Dismount(const std::string&, std::string*) override { return true; }
  } none;
  SetHost(&none);
  ToolboxDialog& dlg = OpenDialog(std::string());
  EXPECT_EQ(dlg.Control<QComboBox>(id::kDrives)->count(), 0);
  for (int id : {id::kFormat, id::kRemoveFormat, id::kSpeedTest, id::kFirmware}) Click(id);
  EXPECT_FALSE(dlg.WorkerRunning());
  EXPECT_TRUE(m_questions.empty());
  EXPECT_TRUE(m_shown.empty());
  m_dialog.reset();
  SetHost(nullptr);
}

TEST_F(ToolboxDialogTest, SpeedTestRunsOnTheWorkerAndShowsItsFigures) {
  const std::string card = MakeCard("card.img");
  Register(card);
  ToolboxDialog& dlg = OpenDialog(card);
  Press(id::kSpeedTest);
  ASSERT_TRUE(dlg.WorkerRunning());
  // While it runs: the bar shows, the card buttons are off, closing is refused.
  EXPECT_TRUE(dlg.Control(id::kProgress)->isVisible());
  for (int id : {id::kFormat, id::kFirmware, id::kSetPassword, id::kSpeedTest, id::kRemoveFormat, id::kSetDevice})
    EXPECT_FALSE(dlg.Control(id)->isEnabled()) << id;
  dlg.close();
  dlg.reject();
  EXPECT_TRUE(dlg.isVisible());

  ASSERT_TRUE(test::WaitUntil([&] { return !dlg.WorkerRunning(); }, 60000));
  EXPECT_EQ(dlg.ProgressPeak(), 100);
  EXPECT_FALSE(dlg.Control(id::kProgress)->isVisible());
  EXPECT_TRUE(dlg.Control(id::kFormat)->isEnabled());
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(m_shown.size(), 1u);
  const QRegularExpression figures(QStringLiteral("^Read speed :(\\d+) kB/sec  Write speed :(\\d+) kB/sec$"));
  const QRegularExpressionMatch m = figures.match(m_shown[0].text);
  ASSERT_TRUE(m.hasMatch()) << m_shown[0].text.toStdString();
  EXPECT_GT(m.captured(1).toInt(), 0);
  EXPECT_GT(m.captured(2).toInt(), 0);
  EXPECT_EQ(m_shown[0].icon, MsgIcon::Information);
  // The card is still the camera's.
  EXPECT_EQ(test::RunZmcard("info " + card).status, 0);
}

TEST_F(ToolboxDialogTest, DeviceSettingsAndTimeZoneReachTheCard) {
  const std::string card = MakeCard("card.img");
  Register(card);
  ToolboxDialog& dlg = OpenDialog(card);
  dlg.Control<QComboBox>(id::kResolution)->setCurrentIndex(1);  // VGA
  dlg.Control<QComboBox>(id::kTvOut)->setCurrentIndex(1);       // PAL
  dlg.Control<QSlider>(id::kAxisX)->setValue(3);
  dlg.Control<QSlider>(id::kAxisZ)->setValue(20);
  EXPECT_EQ(dlg.Control<QLabel>(id::kAxisXValue)->text(), QStringLiteral("3"));
  Click(id::kSetDevice);
  EXPECT_EQ(LastShown(), QStringLiteral("Device setting finished !!"));
  dlg.Control<QComboBox>(id::kTimeZone)->setCurrentIndex(7);
  Click(id::kSetTimeZone);
  EXPECT_EQ(LastShown(), QStringLiteral("Device setting finished !!"));

  const test::CmdResult r = test::RunZmcard("settings " + card + " --json", false);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(test::Has(r.out, "\"resolution\":\"VGA\"")) << r.out;
  EXPECT_TRUE(test::Has(r.out, "\"tvOut\":\"PAL\"")) << r.out;
  EXPECT_TRUE(test::Has(r.out, "\"gsensor\":[3,10,20]")) << r.out;
  EXPECT_TRUE(test::Has(r.out, "\"timeZone\":-5")) << r.out;

  // Another program reading the card: the write is refused, and says so.
  const int other = ::open(card.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  const test::ImageSnapshot before(card);
  dlg.Control<QComboBox>(id::kTimeZone)->setCurrentIndex(9);
  Click(id::kSetTimeZone);
  EXPECT_TRUE(LastShown().contains(QStringLiteral("is in use by"))) << LastShown().toStdString();
  EXPECT_TRUE(before.ChangedSectors(test::ImageSnapshot(card)).empty());
  ::close(other);
}

// A card with its lock switch on looks like a read-only device to the host.
TEST_F(ToolboxDialogTest, WriteProtectedCardStopsEveryCardCommandBeforeItsQuestion) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to attach a read-only loop device";
  const std::string image = MakeCard("ro.img");
  const std::string loop = test::ShellLine("losetup -r -f --show " + image + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  struct Detach {
    std::string loop;
    ~Detach() { test::ShellLine("losetup -d " + loop); }
  } detach{loop};
  Register(loop);
  ToolboxDialog& dlg = OpenDialog(loop);
  ASSERT_EQ(dlg.Control<QComboBox>(id::kDrives)->currentText().toStdString(), loop);
  m_openFile = QStringLiteral("/nonexistent.bin");
  const test::ImageSnapshot before(image);
  const QString locked = UiText(310);
  for (int id : {id::kFormat, id::kRemoveFormat, id::kFirmware, id::kFirmware120, id::kSetPassword, id::kSetDevice,
                 id::kSetTimeZone}) {
    SCOPED_TRACE(id);
    m_shown.clear();
    SetPasswords("", "x", "x");
    Click(id);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, locked);
    EXPECT_FALSE(dlg.WorkerRunning());
  }
  EXPECT_TRUE(m_questions.empty());
  EXPECT_FALSE(dlg.Outcome().cardChanged);
  EXPECT_TRUE(before.ChangedSectors(test::ImageSnapshot(image)).empty());
}

// --- nothing waits on the window's thread ------------------------------------------

// The visible message box showing `text`, if any.
QMessageBox* OpenBox(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->text() == text) return box;
  }
  return nullptr;
}

// Closes every message box still open once it fires, so that a box run in
// a loop of its own cannot hang the test; tells whether it had to.
class BoxGuard {
 public:
  BoxGuard() {
    QTimer::singleShot(20000, &m_context, [this] {
      m_fired = true;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->reject();
    });
  }
  bool Fired() const { return m_fired; }

 private:
  QObject m_context;
  bool m_fired = false;
};

// The real boxes (no hooks): a click returns while its message or question
// is still open, and the answer given later goes on with the command only
// when the dialog is still there to run it.
TEST_F(ToolboxDialogTest, BoxesOpenWithoutHoldingTheClick) {
  SetMessageHook({});
  SetQuestionHook({});
  const std::string card = MakeCard("card.img");
  Register(card);
  ToolboxDialog& dlg = OpenDialog(card);
  const test::ImageSnapshot before(card);
  std::vector<QString> letGo;
  QObject::connect(&dlg, &ToolboxDialog::cardAboutToChange, [&](const QString& d) { letGo.push_back(d); });

  {
    BoxGuard guard;
    SetPasswords("", "secret1", "secret2");
    Press(id::kSetPassword);
    QMessageBox* box = OpenBox(PasswordMismatchMessage());
    ASSERT_NE(box, nullptr) << "the click returned only once its box had gone";
    EXPECT_FALSE(guard.Fired());
    ExpectPasswordFieldsEmpty();
    box->button(QMessageBox::Ok)->click();
  }

  struct Case {
    const char* what;
    bool closeDialogFirst;
    QMessageBox::StandardButton answer;
  };
  const Case cases[] = {
      {"answered No", false, QMessageBox::No},
      {"dialog closed, then answered Yes", true, QMessageBox::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!dlg.isVisible()) dlg.show();
    BoxGuard guard;
    Press(id::kFormat);
    // The write-protection check ends on the worker; then the question.
    QPointer<QMessageBox> question;
    ASSERT_TRUE(test::WaitUntil([&] { return (question = OpenBox(FormatQuestion())) != nullptr; }, 30000));
    EXPECT_FALSE(guard.Fired());
    EXPECT_FALSE(dlg.WorkerRunning());
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
    if (c.closeDialogFirst) {
      dlg.reject();
      ASSERT_FALSE(dlg.isVisible());
      ASSERT_TRUE(question && question->isVisible()) << "the box went with the dialog";
    }
    question->button(c.answer)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.WorkerRunning());
    EXPECT_TRUE(letGo.empty());
    EXPECT_FALSE(dlg.Outcome().cardChanged);
  }
  EXPECT_TRUE(before.ChangedSectors(test::ImageSnapshot(card)).empty());
}

// Host storage that lets every call through to the system's own, notes the
// thread of each card access and holds those made off the window's thread
// until it is let go.
class HeldHost : public HostStorage {
 public:
  explicit HeldHost(HostStorage& real) : m_real(real) {}
  std::vector<DriveEntry> Drives() override { return m_real.Drives(); }
  bool RegisterCard(const std::string& path, std::string* why) override { return m_real.RegisterCard(path, why); }
  std::unique_ptr<RawHandle> OpenDrive(int number, Access access, unsigned flags, int* err) override {
    Pass();
    return m_real.OpenDrive(number, access, flags, err);
  }
  std::unique_ptr<RawHandle> OpenPath(const std::string& path, Access access, unsigned flags, int* err) override {
    Pass();
    return m_real.OpenPath(path, access, flags, err);
  }
  bool QueryVolume(const std::string& volume, VolumeInfo* out, int* err) override {
    Pass();
    return m_real.QueryVolume(volume, out, err);
  }
  bool Dismount(const std::string& volume, std::string* why) override {
    Pass();
    return m_real.Dismount(volume, why);
  }

  void Hold() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_holding = true;
    m_held = false;
    m_callers.clear();
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_holding = false;
    }
    m_changed.notify_all();
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held;
  }
  std::vector<std::thread::id> Callers() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_callers;
  }

 private:
  void Pass() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_callers.push_back(std::this_thread::get_id());
    // A call on the window's thread is never held: it would hang the test.
    if (!m_holding || QThread::currentThread() == qApp->thread()) return;
    m_held = true;
    // Let go after a while in any case, so that a failing test ends.
    m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_holding; });
  }

  HostStorage& m_real;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_holding = false, m_held = false;
  std::vector<std::thread::id> m_callers;
};

// Writing a setting to the card touches it only on the dialog's worker: the
// window's thread keeps handling its events (a timer fires) while the card
// is held, and the result is told once the write has ended.
TEST_F(ToolboxDialogTest, SettingWritesRunOffTheWindowsThread) {
  const std::string card = MakeCard("card.img");
  Register(card);
  HeldHost host(Host());
  SetHost(&host);
  struct Restore {
    ~Restore() { SetHost(nullptr); }
  } restore;
  ToolboxDialog& dlg = OpenDialog(card);
  struct Case {
    int button;
    const char* told;
  };
  const Case cases[] = {
      {id::kSetDevice, "Device setting finished !!"},
      {id::kSetTimeZone, "Device setting finished !!"},
      {id::kSetPassword, "Password setting finished !!"},
  };
  const std::thread::id uiThread = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    m_shown.clear();
    SetPasswords("", "secret1", "secret1");
    host.Hold();
    Press(c.button);
    EXPECT_TRUE(dlg.WorkerRunning());
    EXPECT_FALSE(dlg.Control(c.button)->isEnabled());
    EXPECT_TRUE(m_shown.empty());
    // Until the worker reaches the card (or, done on this thread already,
    // has nothing left to do).
    test::WaitUntil([&] { return host.Held() || !dlg.WorkerRunning(); }, 30000);
    const bool held = host.Held();
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(test::WaitUntil([&] { return timerRan; }, 30000));
    EXPECT_TRUE(held) << "the card was not reached from another thread";
    EXPECT_TRUE(dlg.WorkerRunning());
    host.LetGo();
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.WorkerRunning(); }, 60000));
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, QString::fromLatin1(c.told));
    EXPECT_TRUE(dlg.Control(c.button)->isEnabled());
    const std::vector<std::thread::id> callers = host.Callers();
    EXPECT_FALSE(callers.empty());
    for (std::thread::id t : callers) EXPECT_NE(t, uiThread);
  }
  ExpectPasswordFieldsEmpty();
  SetHost(nullptr);
  CDiskSystem disk;
  EXPECT_EQ(disk.CheckPassword(card, "secret1"), 0);
}

// --- under the main window ----------------------------------------------------------

class ToolboxDialogWindow : public test::MainWindowTest {};

// What the dialog chooses reaches the window: the map choice, About, and the
// map window shown when the dialog ends.
TEST_F(ToolboxDialogWindow, MapChoiceAboutAndShowWindowReachTheWindow) {
  MainWindow& w = Open(MainWindow::Options());
  ASSERT_EQ(w.Map(), nullptr);
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<ToolboxDialog*>(QApplication::activeModalWidget());
    if (!dlg) {
      ADD_FAILURE() << "no toolbox";
      return;
    }
    dlg->Control<QComboBox>(id::kMapList)->setCurrentIndex(1);
    dlg->Control<QPushButton>(id::kMapApply)->click();
    dlg->Control<QPushButton>(id::kAbout)->click();
    EXPECT_TRUE(dlg->isVisible());
    dlg->Control<QPushButton>(id::kShowMap)->click();
  });
  Click(ctl::kSetting);
  ASSERT_TRUE(test::WaitUntil([&] { return w.Map() != nullptr; }, 5000));
  EXPECT_EQ(w.Map()->MapNumber(), 1);
  bool about = false;
  for (const test::Shown& m : m_messages) about |= m.caption == UiText(135);
  EXPECT_TRUE(about);
}

TEST_F(ToolboxDialogWindow, FormatReturnsTheWindowToNoSourceAndLeavesACameraCard) {
  // The format copies the running program onto the card's PC partition.
  if (QFileInfo(QStringLiteral("/proc/self/exe")).size() > int64_t(kPcTemplateSectors) * 512 - kPcTemplateBytes)
    GTEST_SKIP() << "this test program is too large for the card's PC partition (a sanitizer build)";
  const std::string& demo = test::DemoCard();
  ASSERT_FALSE(demo.empty());
  test::TempDir dir;
  const std::string card = dir / "card.img";
  ASSERT_EQ(test::RunShell("cp --sparse=always " + demo + " " + card).status, 0);
  MainWindow::Options options;
  options.card = QString::fromStdString(card);
  MainWindow& w = Open(options);
  w.OpenStartSource();
  test::Settle(w);
  ASSERT_TRUE(w.SourceActive());
  ASSERT_FALSE(w.Source().roots.empty());

  std::vector<QString> questions;
  SetQuestionHook([&](const QString& text, const QString&) {
    questions.push_back(text);
    return true;
  });
  // The dialog is window-modal: drive it once it shows.
  bool formatted = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<ToolboxDialog*>(QApplication::activeModalWidget());
    if (!dlg) {
      ADD_FAILURE() << "no toolbox";
      return;
    }
    auto* drives = dlg->Control<QComboBox>(id::kDrives);
    EXPECT_EQ(drives->currentText().toStdString(), card);
    QObject::connect(dlg, &ToolboxDialog::workerFinished, [&] { formatted = true; });
    bool letGo = false;
    QObject::connect(dlg, &ToolboxDialog::cardAboutToChange, [&] { letGo = true; });
    dlg->Control<QPushButton>(id::kFormat)->click();
    // The write-protection check runs on the dialog's worker first; then
    // the window lets go of the card before the format begins.
    ASSERT_TRUE(test::WaitUntil([&] { return letGo; }, 30000));
    EXPECT_FALSE(w.SourceActive());
  });
  Click(ctl::kSetting);
  ASSERT_TRUE(test::WaitUntil([&] { return formatted && !QApplication::activeModalWidget(); }, 60000));
  test::Settle(w);
  SetQuestionHook({});

  EXPECT_TRUE(formatted);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QStringLiteral("Format this disk?"));
  // Only the format's own message: finding the fresh card empty when the
  // window looks for a card again is no error.
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].text, QStringLiteral("Format finished and this program will close."));
  EXPECT_EQ(m_messages[0].icon, MsgIcon::Information);
  // The empty card plays nothing, so the window has no source (unless
  // another registered card of this test program plays).
  EXPECT_TRUE(w.isVisible());
  if (w.SourceActive()) {
    EXPECT_NE(w.Source().devicePath, card);
  } else {
    ExpectNoSource();
    // The drive stays the one chosen in the toolbox.
    ASSERT_FALSE(w.Source().roots.empty());
    EXPECT_EQ(w.Source().roots.front(), card);
  }
  const test::CmdResult info = test::RunZmcard("info " + card);
  EXPECT_EQ(info.status, 0) << info.out;
}

}  // namespace
}  // namespace zm
