// The "Open" dialog: what each choice puts into the source description, and
// when the dialog stays open.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <mutex>

#include <gtest/gtest.h>

#include "DebugTrace.h"
#include "SourceDialog.h"
#include "UiMessage.h"
#include "UiSettings.h"
#include "ZMFunctions.h"

namespace zm {
namespace {

// A drive table with chosen entries; nothing can be opened.
class FakeDrives : public HostStorage {
 public:
  // Read through Drives() by the dialog under test. A test fills it before calling Open; left
  // empty, it is the case of a machine with no disk to offer.
  std::vector<DriveEntry> drives;
  std::vector<DriveEntry> Drives() override { return drives; }
  // `why` may be null here, so it is checked before the reason is written. The open and query
  // calls below write `err` unchecked, so their callers have to pass a real pointer.
  bool RegisterCard(const std::string&, std::string* why) override {
    if (why) *why = "not here";
    return false;
  }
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
};

// Sets the number, node and kind; whatever else DriveEntry holds keeps its default.
DriveEntry Drive(int number, const char* node, DriveEntry::Kind kind) {
  DriveEntry d;
  d.number = number;
  d.node = node;
  d.kind = kind;
  return d;
}

// One recorded message. The members stand in the order of the hook's arguments, because SetUp
// fills them by position.
struct Shown {
  QString text, caption;
  MsgIcon icon;
};

class SourceDialogRules : public ::testing::Test {
 protected:
  // Host and hook have to be in place before a dialog is opened. A failed ASSERT here keeps the
  // test body from running, but TearDown still follows.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    SetHost(&m_host);
    SetMessageHook([this](const QString& t, const QString& c, MsgIcon i) { m_shown.push_back({t, c, i}); });
    // Nothing here creates the zmplay folder, so storing a path relies on UiSettings to make it.
    m_settings = std::make_unique<UiSettings>(m_dir.path() + "/zmplay/Default_Folder.ini");
  }
  // The hook captures this fixture and the host pointer leads to a member of it, so both are
  // withdrawn before the fixture is destroyed.
  void TearDown() override {
    SetMessageHook({});
    SetHost(nullptr);
  }
  // The dialog on screen, with choosers that fail the test if they run.
  std::unique_ptr<SourceDialog> Open(SourceDescription* desc, ZMCtrl* facade = nullptr) {
    // The dialog gets plain pointers: `desc`, the facade and the settings must all outlive it.
    auto dlg = std::make_unique<SourceDialog>(desc, facade, m_settings.get());
    // ADD_FAILURE records the failure without returning, which a lambda with a return value needs.
    // The null string then counts as a cancelled choice.
    dlg->SetFileChooser([](QWidget*) {
      ADD_FAILURE() << "file chooser";
      return QString();
    });
    dlg->SetFolderChooser([](QWidget*, const QString&, const QString&) {
      ADD_FAILURE() << "folder chooser";
      return QString();
    });
    // show() rather than exec(): it returns at once, so the test itself can click and type.
    dlg->show();
    return dlg;
  }

  QTemporaryDir m_dir;
  FakeDrives m_host;
  std::vector<Shown> m_shown;
  // Held by pointer so that a test can put other settings in place. That has to happen before
  // Open, which hands the bare pointer to the dialog.
  std::unique_ptr<UiSettings> m_settings;
};

// Tells whether a refused Apply left the description alone. Of the drive, just the number and node
// are compared.
bool SameDescription(const SourceDescription& a, const SourceDescription& b) {
  return a.kind == b.kind && a.drive.number == b.drive.number && a.drive.node == b.drive.node &&
         a.roots == b.roots && a.devicePath == b.devicePath && a.password == b.password &&
         a.filePath == b.filePath && a.folderPath == b.folderPath;
}

TEST_F(SourceDialogRules, ControlsAndDriveList) {
  m_host.drives = {Drive(0, "/srv/card.img", DriveEntry::Kind::ImageFile),
                   Drive(1, "/dev/loop3", DriveEntry::Kind::LoopDevice),
                   Drive(2, "/dev/sdc", DriveEntry::Kind::RemovableDisk)};
  SourceDescription desc;
  auto dlg = Open(&desc);
  EXPECT_EQ(dlg->windowTitle(), "Open");
  EXPECT_EQ(dlg->DiskButton()->text(), "DISK");
  EXPECT_EQ(dlg->FileButton()->text(), "FILE");
  EXPECT_EQ(dlg->PathButton()->text(), "PATH");
  EXPECT_EQ(dlg->ApplyButton()->text(), "Apply");
  EXPECT_TRUE(dlg->DiskButton()->isChecked());
  EXPECT_EQ(dlg->Kind(), 'C');
  EXPECT_EQ(dlg->PasswordEdit()->echoMode(), QLineEdit::Password);
  ASSERT_EQ(dlg->DriveList()->count(), 3);
  EXPECT_EQ(dlg->DriveList()->itemText(0), "/srv/card.img");
  EXPECT_EQ(dlg->DriveList()->itemText(2), "/dev/sdc");
  // The description has no roots yet, so nothing matches and the first entry is selected.
  EXPECT_EQ(dlg->DriveList()->currentIndex(), 0);

  // The entry equal to the first root is selected instead.
  SourceDescription again;
  again.roots = {"/dev/sdc"};
  EXPECT_EQ(Open(&again)->DriveList()->currentIndex(), 2);
  again.roots = {"/dev/sd"};  // exact match only
  // "/dev/sd" is a prefix of "/dev/sdc" at index 2; a prefix match would select 2, while no match
  // falls back to 0.
  EXPECT_EQ(Open(&again)->DriveList()->currentIndex(), 0);
}

TEST_F(SourceDialogRules, EmptyFieldsKeepTheDialogOpen) {
  m_host.drives = {Drive(0, "/srv/card.img", DriveEntry::Kind::ImageFile)};
  SourceDescription desc;
  desc.roots = {"/srv/card.img"};
  // PATH stands for 'L', so with 'F' set beforehand the second pass of the loop would reveal a
  // kind written by a refused Apply.
  desc.kind = 'F';
  const SourceDescription before = desc;
  auto dlg = Open(&desc);
  for (QRadioButton* kind : {dlg->FileButton(), dlg->PathButton()}) {
    QTest::mouseClick(kind, Qt::LeftButton);
    ASSERT_TRUE(kind->isChecked());
    QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg->isVisible()) << kind->text().toStdString();
    EXPECT_TRUE(SameDescription(desc, before)) << kind->text().toStdString();
  }
  // An empty file or folder field is refused without a word, unlike a missing disk, which brings
  // up a message.
  EXPECT_TRUE(m_shown.empty());
}

TEST_F(SourceDialogRules, NoDrivesAsksForADisk) {
  SourceDescription desc;
  const SourceDescription before = desc;
  auto dlg = Open(&desc);
  EXPECT_EQ(dlg->DriveList()->count(), 0);
  // DISK is checked from the start, so Apply goes straight to the drive list, which is empty.
  QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].text, "Please select the disk.");
  EXPECT_EQ(m_shown[0].icon, MsgIcon::Information);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(SameDescription(desc, before));
}

TEST_F(SourceDialogRules, CardFillsTheDescriptionAndTheFacade) {
  m_host.drives = {Drive(0, "/srv/other.img", DriveEntry::Kind::ImageFile),
                   Drive(2, "/srv/card.img", DriveEntry::Kind::ImageFile)};
  // Guards `traced`, so that the listener may be called from a thread other than the test's.
  std::mutex lock;
  std::vector<std::string> traced;
  SetDebugTraceListener([&](const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    traced.push_back(line);
  });
  // The facade opens its debug log: keep it in the test's folder.
  const QByteArray oldLog = qgetenv("ZM_DEBUG_LOG");
  // Has to come before ZMCtrl_Create, or the log would be opened at its usual place.
  qputenv("ZM_DEBUG_LOG", (m_dir.path() + "/debug.txt").toUtf8());
  ZMCtrl* facade = ZMCtrl_Create();
  ASSERT_NE(facade, nullptr);
  SourceDescription desc;
  // Two old entries, so that the check for exactly one root below also proves they were replaced,
  // not added to.
  desc.roots = {"stale", "entries"};
  {
    // The inner scope destroys the dialog before the facade it points to.
    auto dlg = Open(&desc, facade);
    dlg->DriveList()->setCurrentIndex(1);
    QTest::keyClicks(dlg->PasswordEdit(), "s3cret-pw");
    QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
  }
  EXPECT_EQ(desc.kind, 'C');
  EXPECT_EQ(desc.drive.number, 2);
  EXPECT_EQ(desc.drive.node, "/srv/card.img");
  EXPECT_EQ(desc.devicePath, "/srv/card.img");
  EXPECT_EQ(desc.roots, (std::vector<std::string>{"/srv/card.img"}));
  EXPECT_EQ(desc.password, "s3cret-pw");
  EXPECT_EQ(ZMCtrl_SourceName(facade), "car2://2");
  EXPECT_EQ(SourceAddress(2), "car2://2");
  ZMCtrl_Destroy(facade);
  CloseDebugLog();
  // A null array means the variable was not set at all, which differs from set but empty; writing
  // it back would leave an empty variable behind.
  if (oldLog.isNull()) qunsetenv("ZM_DEBUG_LOG");
  else qputenv("ZM_DEBUG_LOG", oldLog);
  // The listener holds references to `lock` and `traced`, so it must be gone before they are.
  SetDebugTraceListener({});
  std::lock_guard<std::mutex> g(lock);
  bool addressTraced = false;
  for (const std::string& line : traced) {
    // Searching for the first part of the password also catches a line that holds it cut short.
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    addressTraced |= line.find("car2://2") != std::string::npos;
  }
  // Without this, the password check would pass just as well if no line had been recorded.
  EXPECT_TRUE(addressTraced) << "the trace listener saw the dialog's lines";
}

TEST_F(SourceDialogRules, FileChooserAlwaysChecksFile) {
  SourceDescription desc;
  auto dlg = Open(&desc);
  QString answer;
  // `answer` is captured by reference: null for the first click, which means cancelled, and a path
  // once it is assigned below.
  dlg->SetFileChooser([&](QWidget*) { return answer; });
  dlg->FileEdit()->setText("/old.avi");
  QTest::mouseClick(dlg->FileBrowseButton(), Qt::LeftButton);  // cancelled
  EXPECT_TRUE(dlg->FileButton()->isChecked());
  EXPECT_FALSE(dlg->DiskButton()->isChecked());
  EXPECT_EQ(dlg->Kind(), 'F');
  EXPECT_EQ(dlg->FileEdit()->text(), "/old.avi");

  // Back to DISK, so that the second browse has to switch the kind again by itself.
  QTest::mouseClick(dlg->DiskButton(), Qt::LeftButton);
  EXPECT_EQ(dlg->Kind(), 'C');
  answer = "/rec/2026_0101_120000_F.avi";
  QTest::mouseClick(dlg->FileBrowseButton(), Qt::LeftButton);
  EXPECT_EQ(dlg->Kind(), 'F');
  EXPECT_EQ(dlg->FileEdit()->text(), answer);
  QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(desc.kind, 'F');
  EXPECT_EQ(desc.filePath, answer.toStdString());
  EXPECT_TRUE(desc.roots.empty());
}

TEST_F(SourceDialogRules, FolderChoiceIsStoredInTheSettings) {
  QTemporaryDir chosen;
  // Stored before the dialog opens, so that there is a folder to show and to start the chooser
  // from.
  ASSERT_TRUE(m_settings->SetFolderPath(m_dir.path() + "/"));
  SourceDescription desc;
  auto dlg = Open(&desc);
  EXPECT_EQ(dlg->FolderEdit()->text(), m_dir.path() + "/");  // shown from the settings
  QString askedTitle, askedStart, answer;
  dlg->SetFolderChooser([&](QWidget*, const QString& title, const QString& start) {
    askedTitle = title;
    askedStart = start;
    return answer;
  });
  // The spy must be connected before the clicks, since it counts just the signals sent after that.
  QSignalSpy told(dlg.get(), &SourceDialog::FolderChosen);

  QTest::mouseClick(dlg->FolderBrowseButton(), Qt::LeftButton);  // cancelled: nothing more
  EXPECT_EQ(askedTitle, "Select the backup folder");
  EXPECT_EQ(askedStart, m_dir.path() + "/");
  // A cancelled folder choice leaves the kind alone, whereas a cancelled file choice still
  // switches to 'F'.
  EXPECT_EQ(dlg->Kind(), 'C');
  EXPECT_EQ(told.count(), 0);

  answer = chosen.path();
  QTest::mouseClick(dlg->FolderBrowseButton(), Qt::LeftButton);
  ASSERT_EQ(told.count(), 1);
  // The signal carries the path as chosen, without a final slash; the settings and the field hold
  // it with one, so "/x" becomes "/x/".
  EXPECT_EQ(told.at(0).at(0).toString(), chosen.path());
  EXPECT_EQ(m_settings->FolderPath(), chosen.path() + "/");
  EXPECT_EQ(dlg->FolderEdit()->text(), chosen.path() + "/");
  EXPECT_TRUE(dlg->PathButton()->isChecked());
  EXPECT_EQ(dlg->Kind(), 'L');
  QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
  EXPECT_EQ(desc.kind, 'L');
  EXPECT_EQ(desc.folderPath, (chosen.path() + "/").toStdString());
}

TEST_F(SourceDialogRules, FolderChoiceThatCannotBeStored) {
  // A plain file stands where the settings path needs a folder. Creating anything below it fails
  // whatever the user's rights, even for root.
  QFile blocker(m_dir.path() + "/blocker");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  m_settings = std::make_unique<UiSettings>(blocker.fileName() + "/zmplay/Default_Folder.ini");
  SourceDescription desc;
  auto dlg = Open(&desc);
  // The chosen folder itself exists, so the failure can come from storing it alone.
  dlg->SetFolderChooser([&](QWidget*, const QString&, const QString&) { return m_dir.path(); });
  QTest::mouseClick(dlg->FolderBrowseButton(), Qt::LeftButton);
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].text, "Setting failed. Please make sure your SD Card is UNLocked !!");
  EXPECT_EQ(m_shown[0].icon, MsgIcon::Warning);
  EXPECT_TRUE(dlg->FolderEdit()->text().isEmpty());
  EXPECT_EQ(dlg->Kind(), 'C');  // nothing to open there
}

// Without choosers of the test's own and without hooks the real boxes and
// choosers open, and each click returns while they are still open.
TEST_F(SourceDialogRules, ChoosersAndMessagesOpenWithoutHoldingTheClick) {
  SetMessageHook({});
  SourceDescription desc;
  auto dlg = Open(&desc);
  // An empty function takes away the failing chooser that Open installed and brings back the
  // dialog's own.
  dlg->SetFileChooser({});
  dlg->SetFolderChooser({});
  // Whatever a loop of its own would keep open is closed here in the end,
  // so that the test cannot hang.
  bool guardFired = false;
  // The timer is tied to this object. When the test ends first, the object's destruction cancels
  // the shot, which would otherwise write to a `guardFired` that no longer exists.
  QObject context;
  QTimer::singleShot(20000, &context, [&] {
    guardFired = true;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (qobject_cast<QMessageBox*>(w) || qobject_cast<QFileDialog*>(w)))
        qobject_cast<QDialog*>(w)->reject();
  });
  // Finds the first visible top-level window of the wanted type. The argument is a null pointer
  // that serves for its type alone; the return type is spelled out because `d` and nullptr would
  // deduce differently.
  auto open = [](auto* type) -> decltype(type) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<decltype(type)>(w); d && d->isVisible()) return d;
    return nullptr;
  };

  dlg->FileEdit()->setText("/old.avi");
  QTest::mouseClick(dlg->FileBrowseButton(), Qt::LeftButton);
  // Had the click run an event loop of its own, it would have come back only after the guard
  // closed the chooser, and nothing visible would be found here.
  QFileDialog* files = open(static_cast<QFileDialog*>(nullptr));
  ASSERT_NE(files, nullptr) << "the click returned only once the chooser had gone";
  EXPECT_EQ(files->nameFilters(), QStringList{"Files(*.avi)"});
  files->reject();  // cancelled: the file kind is chosen all the same
  // Lets anything queued by the rejection run before the results are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg->Kind(), 'F');
  EXPECT_EQ(dlg->FileEdit()->text(), "/old.avi");

  QTest::mouseClick(dlg->FolderBrowseButton(), Qt::LeftButton);
  // The file chooser is hidden since its rejection, so the visible one found now is the folder
  // chooser.
  QFileDialog* folders = open(static_cast<QFileDialog*>(nullptr));
  ASSERT_NE(folders, nullptr);
  EXPECT_EQ(folders->windowTitle(), "Select the backup folder");
  folders->reject();
  QCoreApplication::processEvents();
  // Still 'F' from the file chooser: the cancelled folder choice changed nothing.
  EXPECT_EQ(dlg->Kind(), 'F');

  QTest::mouseClick(dlg->DiskButton(), Qt::LeftButton);
  QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);  // no drives
  QMessageBox* box = open(static_cast<QMessageBox*>(nullptr));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Please select the disk.");
  // Checked before the box is accepted: it was found open because the click returned, not because
  // the guard stepped in.
  EXPECT_FALSE(guardFired);
  box->accept();
  EXPECT_TRUE(dlg->isVisible());

  // The hooks answer the same choosers at once.
  QTemporaryDir chosen;
  // With hooks set, the dialog's own choosers get their answer within the click, so the fields can
  // be read right after it without processing events.
  SetOpenFileHook([](const QString&) { return QString("/rec/a.avi"); });
  SetFolderHook([&](const QString&, const QString&) { return chosen.path(); });
  QTest::mouseClick(dlg->FileBrowseButton(), Qt::LeftButton);
  EXPECT_EQ(dlg->FileEdit()->text(), "/rec/a.avi");
  QTest::mouseClick(dlg->FolderBrowseButton(), Qt::LeftButton);
  EXPECT_EQ(dlg->FolderEdit()->text(), chosen.path() + "/");
  EXPECT_EQ(m_settings->FolderPath(), chosen.path() + "/");
  EXPECT_EQ(dlg->Kind(), 'L');
  // Hooks outlast the test unless cleared, and the folder hook refers to the local `chosen`.
  SetOpenFileHook({});
  SetFolderHook({});
}

TEST_F(SourceDialogRules, ClosingKeepsTheShownDrive) {
  m_host.drives = {Drive(0, "/dev/sdc", DriveEntry::Kind::RemovableDisk)};
  SourceDescription desc;
  // Neither entry matches the drive, so the dialog shows "/dev/sdc"; closing without Apply still
  // replaces both roots with it.
  desc.roots = {"a", "b"};
  auto dlg = Open(&desc);
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(desc.roots, (std::vector<std::string>{"/dev/sdc"}));
  EXPECT_EQ(desc.kind, 'C');
  EXPECT_TRUE(desc.password.empty());

  // Reset to something else, or the last check would pass on what Escape had already written.
  desc.roots = {"x"};
  auto other = Open(&desc);
  // Closing the window takes another way in than Escape, yet has to end with the same result and
  // the same root.
  other->close();  // the window's close button
  EXPECT_EQ(other->result(), QDialog::Rejected);
  EXPECT_EQ(desc.roots, (std::vector<std::string>{"/dev/sdc"}));
}

}  // namespace
}  // namespace zm
