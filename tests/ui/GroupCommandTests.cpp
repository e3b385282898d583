// The group commands end to end on the demo card (rows: 0 four HD
// recordings, 1 three locked ones, 2 one 2CH recording, 3 a damaged 2CH
// recording, 4 two HD recordings). Questions and the folder browser are
// answered by hooks; commands that change the card work on a copy of it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QBrush>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <deque>

#include "BackupDialog.h"
#include "CSourceBoxCtx.h"
#include "JobRequestBuilder.h"
#include "PlayerMessages.h"
#include "RecordingViews.h"
#include "TextProgressBar.h"
#include "UiSettings.h"
#include "UiTestSupport.h"
#include "UiText.h"

namespace zm::test {
namespace {

// A digest of a sparse image: every data extent with its offset, and the
// size. Holes read as zeros, so this tells a changed image as a whole-file
// hash would, without reading gigabytes of holes.
QByteArray ImageDigest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  hash.addData(QByteArray::number(static_cast<qint64>(size)));
  std::vector<char> buf(1 << 20);
  off_t at = 0;
  while (at < size) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    hash.addData(QByteArray::number(static_cast<qint64>(data)));
    for (off_t p = data; p < hole;) {
      const ssize_t n = ::pread(fd, buf.data(), std::min<off_t>(buf.size(), hole - p), p);
      if (n <= 0) break;
      // Zeros inside an extent read the same as a hole.
      hash.addData(QByteArrayView(buf.data(), n));
      p += n;
    }
    at = hole;
  }
  ::close(fd);
  return hash.result();
}

bool ToolPresent(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// Exit status of `program args` (-1 when it did not run to its end).
int RunTool(const QString& program, const QStringList& args, QString* err = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30000)) return -1;
  if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class GroupCommands : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(m_work.isValid());
    m_out = m_work.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(m_out));
    // Save and KML ask where the files go: the test's folder.
    SetFolderHook([this](const QString&, const QString&) { return m_out; });
    SetQuestionHook([this](const QString& text, const QString&) {
      m_questions.push_back(text);
      if (m_answers.empty()) return false;
      const bool ok = m_answers.front();
      m_answers.pop_front();
      return ok;
    });
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    SetQuestionHook(nullptr);
    SetFolderHook(nullptr);
    BackupDialog::SetExecHook(nullptr);
  }

  // The demo card copied (sparse) into the test's folder, then opened.
  MainWindow& OpenCardCopy() {
    m_card = (m_work.path() + "/card.img").toStdString();
    EXPECT_EQ(RunTool("cp", {"--sparse=always", QString::fromStdString(DemoCard()), QString::fromStdString(m_card)}), 0);
    MainWindow::Options options;
    options.card = QString::fromStdString(m_card);
    MainWindow& w = Open(options);
    w.OpenStartSource();
    Settle(w);
    for (const Shown& m : m_messages) ADD_FAILURE() << "opening the card copy said: " << m.text.toStdString();
    EXPECT_TRUE(w.SourceActive());
    return w;
  }
  void PresetFolder() { ASSERT_TRUE(UiSettings(UiSettings::DefaultIniPath()).SetFolderPath(m_out)); }
  QString RowId(int row) const { return m_window->Recordings()->GroupIndex(row).data().toString(); }
  // The job has ended and the source is back.
  bool WaitForJobEnd(int ms = 60000) {
    const bool ended = WaitUntil([&] { return !m_window->JobRunning() && m_window->SourceActive(); }, ms);
    return ended && Settle(*m_window);
  }
  // Closes the next modal dialog (the backup dialog) without a choice.
  void RejectNextDialog() {
    auto* timer = new QTimer(m_window.get());
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        d->reject();
        timer->deleteLater();
      }
    });
    timer->start(50);
  }
  QStringList OutFiles(const QString& pattern) const {
    return QDir(m_out).entryList({pattern}, QDir::Files, QDir::Name);
  }

  QTemporaryDir m_work;
  QString m_out;
  std::string m_card;
  std::vector<QString> m_questions;
  std::deque<bool> m_answers;
};

TEST_F(GroupCommands, SaveAndKmlWriteTheCheckedGroupsButNeverADamagedOne) {
  PresetFolder();
  MainWindow& w = OpenDemo();
  RecordingModel* recordings = w.Recordings();
  ASSERT_EQ(recordings->GroupCount(), 5);
  ASSERT_TRUE(RowId(3).contains(UiText(175)));

  // The 2CH group and the damaged one checked: only the first is saved.
  recordings->SetChecked(2, true);
  recordings->SetChecked(3, true);
  w.OnCommand(ctl::kSave);
  EXPECT_TRUE(w.JobRunning());
  EXPECT_TRUE(w.ProgressBar()->isVisible());
  EXPECT_FALSE(Enabled(ctl::kSave));
  EXPECT_FALSE(Enabled(ctl::kDelete));
  EXPECT_FALSE(Enabled(ctl::kList));
  EXPECT_TRUE(Enabled(ctl::kStop));
  EXPECT_TRUE(recordings->CheckedRows().empty());
  int highest = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        highest = std::max(highest, w.ProgressBar()->Pos());
        return !w.JobRunning();
      },
      60000));
  Settle(w);
  EXPECT_LE(highest, 100);
  EXPECT_TRUE(m_messages.empty()) << m_messages[0].text.toStdString();
  EXPECT_TRUE(Enabled(ctl::kSave));
  EXPECT_FALSE(w.ProgressBar()->isVisible());
  const QStringList avis = OutFiles("*.avi");
  ASSERT_FALSE(avis.isEmpty());
  for (const QString& f : avis) {
    EXPECT_TRUE(f.startsWith("G2024-05-16-21-05-00")) << f.toStdString();
    if (ToolPresent("ffprobe")) {
      QString err;
      EXPECT_EQ(RunTool("ffprobe", {"-v", "error", m_out + "/" + f}, &err), 0) << f.toStdString();
      EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
  }

  // A damaged row alone: said, nothing started, no dialog.
  m_messages.clear();
  recordings->SetChecked(3, true);
  w.OnCommand(ctl::kSave);
  EXPECT_FALSE(w.JobRunning());
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_FALSE(recordings->Checked(3));

  // KML of the first group: one well-formed document.
  m_messages.clear();
  recordings->SetChecked(0, true);
  w.OnCommand(ctl::kKml);
  ASSERT_TRUE(WaitUntil([&] { return !w.JobRunning(); }, 30000));
  Settle(w);
  EXPECT_TRUE(m_messages.empty());
  const QStringList kml = OutFiles("*.kml");
  ASSERT_EQ(kml, QStringList{"G2024-05-14-08-12-03.kml"});
  if (ToolPresent("xmllint")) {
    EXPECT_EQ(RunTool("xmllint", {"--noout", m_out + "/" + kml[0]}), 0);
  }

  // A folder of recordings: the card jobs say they need a card and ask
  // nothing; the export works there too.
  w.OpenFolder(m_out.toStdString());
  Settle(w);
  ASSERT_TRUE(w.SourceActive());
  m_messages.clear();
  recordings->SetChecked(0, true);
  for (int id : {ctl::kSave, ctl::kDelete, ctl::kUnlock, ctl::kRepair}) {
    w.OnCommand(id);
    EXPECT_FALSE(w.JobRunning()) << id;
  }
  EXPECT_EQ(m_messages.size(), 4u);
  EXPECT_TRUE(m_questions.empty());
  QDir(m_out).removeRecursively();
  QDir().mkpath(m_out);
  w.OnCommand(ctl::kKml);
  ASSERT_TRUE(WaitUntil([&] { return !w.JobRunning(); }, 30000));
  EXPECT_EQ(OutFiles("*.kml").size(), 1);
}

TEST_F(GroupCommands, DeleteAsksAndCancelChangesNothingWhileOkRemovesExactlyTheGroup) {
  MainWindow& w = OpenCardCopy();
  RecordingModel* recordings = w.Recordings();
  ASSERT_EQ(recordings->GroupCount(), 5);
  const QByteArray before = ImageDigest(m_card);
  ASSERT_FALSE(before.isEmpty());

  // Cancel: every row unchecked, no job, the card as it was.
  recordings->SetChecked(0, true);
  recordings->SetChecked(1, true);
  m_answers = {false};
  w.OnCommand(ctl::kDelete);
  ASSERT_EQ(m_questions, std::vector<QString>{UiText(351)});
  EXPECT_FALSE(w.JobRunning());
  EXPECT_TRUE(recordings->CheckedRows().empty());

  // Nothing checked and the locked group selected: asked once; Cancel
  // leaves everything as it was.
  m_questions.clear();
  w.OnListClick(1);
  m_answers = {false};
  w.OnCommand(ctl::kDelete);
  EXPECT_EQ(m_questions, std::vector<QString>{UiText(354)});
  EXPECT_FALSE(w.JobRunning());
  EXPECT_EQ(ImageDigest(m_card), before);

  // OK on the locked group: shown unlocked while it runs, gone afterwards.
  const QString goneStart = recordings->GroupIndex(1, 2).data().toString();
  recordings->SetChecked(1, true);
  m_questions.clear();
  m_answers = {true};
  w.OnCommand(ctl::kDelete);
  EXPECT_EQ(m_questions, std::vector<QString>{UiText(351)});
  ASSERT_TRUE(w.JobRunning());
  EXPECT_EQ(RowId(1), "002");
  // The grid shows the group's recordings (G2-1 to G2-3) unlocked too.
  for (int r = 5; r <= 7; ++r) {
    const QModelIndex when = w.Grid()->IndexAt(r, 1);
    EXPECT_FALSE(when.data(RecordingModel::LockedRole).toBool()) << r;
    EXPECT_EQ(when.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 255, 255)) << r;
    EXPECT_TRUE(when.data(Qt::DecorationRole).isNull()) << r;
  }
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_TRUE(m_messages.empty()) << m_messages[0].text.toStdString();
  ASSERT_EQ(recordings->GroupCount(), 4);
  for (int r = 0; r < 4; ++r) {
    EXPECT_NE(recordings->GroupIndex(r, 2).data().toString(), goneStart);
    EXPECT_FALSE(RowId(r).contains(UiText(174)));
  }
  // Listed again with the first row selected, ready to play.
  EXPECT_EQ(w.List()->SelectedRow(), 0);
  EXPECT_TRUE(Enabled(ctl::kList));
  EXPECT_TRUE(Enabled(ctl::kDelete));
  EXPECT_NE(ImageDigest(m_card), before);
}

TEST_F(GroupCommands, UnlockTicksTheLockedGroupFirstThenAsksAndUnlocks) {
  MainWindow& w = OpenCardCopy();
  RecordingModel* recordings = w.Recordings();
  ASSERT_TRUE(RowId(1).endsWith(UiText(174)));

  // Nothing checked, an unlocked group selected: the dialog, and no job
  // when it chooses nothing.
  w.OnListClick(0);
  RejectNextDialog();
  w.OnCommand(ctl::kUnlock);
  EXPECT_TRUE(m_questions.empty());
  EXPECT_FALSE(w.JobRunning());

  // The locked group selected: only ticked, nothing asked.
  w.OnListClick(1);
  w.OnCommand(ctl::kUnlock);
  EXPECT_TRUE(m_questions.empty());
  EXPECT_EQ(recordings->CheckedRows(), std::vector<int>{1});
  EXPECT_FALSE(w.JobRunning());

  // The second UnLock asks and unlocks.
  m_answers = {true};
  w.OnCommand(ctl::kUnlock);
  EXPECT_EQ(m_questions, std::vector<QString>{UiText(352)});
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_TRUE(m_messages.empty()) << m_messages[0].text.toStdString();
  ASSERT_EQ(recordings->GroupCount(), 5);
  EXPECT_EQ(RowId(1), "002");
  for (int r = 0; r < 5; ++r) EXPECT_FALSE(RowId(r).contains(UiText(174))) << r;
}

// The locked state comes from the list's model, never from the text a row
// shows: with the suffixes swapped by a translation, the damaged row reads
// " -Locked" and the locked one does not, and the commands still know which
// is which.
TEST_F(GroupCommands, ALockedGroupIsToldByItsStateNotByItsText) {
  struct SwappedSuffixes : QTranslator {
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char*, const char* number, int) const override {
      if (qstrcmp(context, "UiText") != 0 || !number) return QString();
      if (qstrcmp(number, "174") == 0) return QStringLiteral(" (kept)");
      if (qstrcmp(number, "175") == 0) return QStringLiteral(" -Locked");
      return QString();
    }
  } swapped;
  ASSERT_TRUE(QCoreApplication::installTranslator(&swapped));
  struct Remove {
    QTranslator* t;
    ~Remove() { QCoreApplication::removeTranslator(t); }
  } remove{&swapped};

  MainWindow& w = OpenCardCopy();
  RecordingModel* recordings = w.Recordings();
  ASSERT_EQ(RowId(3), "004 -Locked");
  ASSERT_EQ(RowId(1), "002 (kept)");
  EXPECT_FALSE(recordings->Locked(3));
  EXPECT_TRUE(recordings->Locked(1));

  // Delete on the damaged row: no question about a locked group, the
  // dialog straight away.
  w.OnListClick(3);
  w.OnCommand(ctl::kDelete);
  EXPECT_TRUE(m_questions.empty());
  ASSERT_TRUE(w.OpenBackupDialog());
  w.OpenBackupDialog()->reject();
  Settle(w);
  // Delete on the locked row asks first.
  w.OnListClick(1);
  m_answers = {false};
  w.OnCommand(ctl::kDelete);
  EXPECT_EQ(m_questions, std::vector<QString>{UiText(354)});
  // UnLock ticks the locked row and opens nothing for it.
  m_questions.clear();
  w.OnCommand(ctl::kUnlock);
  EXPECT_TRUE(m_questions.empty());
  EXPECT_EQ(w.OpenBackupDialog(), nullptr);
  EXPECT_EQ(recordings->CheckedRows(), std::vector<int>{1});
  EXPECT_FALSE(w.JobRunning());
}

TEST_F(GroupCommands, RepairWorksOnTheDamagedRowOnlyAndSaysItIsDone) {
  MainWindow& w = OpenCardCopy();
  RecordingModel* recordings = w.Recordings();
  const QByteArray before = ImageDigest(m_card);

  // No damaged row among the checked ones: said, nothing started.
  recordings->SetChecked(0, true);
  w.OnCommand(ctl::kRepair);
  EXPECT_FALSE(w.JobRunning());
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_TRUE(recordings->CheckedRows().empty());
  m_messages.clear();

  // The damaged row with a sound one: the sound one is taken out.
  recordings->SetChecked(0, true);
  recordings->SetChecked(3, true);
  w.OnCommand(ctl::kRepair);
  ASSERT_TRUE(w.JobRunning());
  ASSERT_TRUE(WaitForJobEnd());
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].text, UiText(336));
  EXPECT_EQ(recordings->GroupCount(), 5);
  // The recording's index was written back.
  EXPECT_NE(ImageDigest(m_card), before);
}

TEST_F(GroupCommands, AWriteProtectedCardSaysSoAndKeepsItsList) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a read-only loop device";
  const QString image = m_work.path() + "/ro.img";
  ASSERT_EQ(RunTool("cp", {"--sparse=always", QString::fromStdString(DemoCard()), image}), 0);
  QProcess losetup;
  losetup.start("losetup", {"-r", "-f", "--show", image});
  losetup.waitForFinished(10000);
  const QString loop = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
  if (loop.isEmpty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  struct Detach {
    QString loop;
    ~Detach() { RunTool("losetup", {"-d", loop}); }
  } detach{loop};
  MainWindow::Options options;
  options.card = loop;
  MainWindow& w = Open(options);
  w.OpenStartSource();
  Settle(w);
  ASSERT_TRUE(w.SourceActive()) << (m_messages.empty() ? "" : m_messages[0].text.toStdString());
  m_messages.clear();

  // The unlock cannot start: said, the window usable, and the locked group
  // still shown locked.
  w.Recordings()->SetChecked(1, true);
  m_answers = {true};
  w.OnCommand(ctl::kUnlock);
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_FALSE(w.JobRunning());
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].text, UiText(328));
  EXPECT_TRUE(w.SourceActive());
  EXPECT_TRUE(RowId(1).endsWith(UiText(174)));
  EXPECT_FALSE(w.ProgressBar()->isVisible());
  for (int id : {ctl::kUnlock, ctl::kSave, ctl::kList, ctl::kOpen}) EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(GroupCommands, AJobBacksUpTheChosenRecordingAndTheBarStopsAtFull) {
  MainWindow& w = OpenDemo();
  const std::string folder = (m_out + "/").toStdString();
  const RequestTable t = BuildRecordingRequests(w.Sessions(), w.Files(), {7}, folder, true);
  ASSERT_TRUE(t.ok()) << t.error;
  const uint64_t id = w.Controller()->StartJob(AVI_EVENT_RECORD_BY_GROUP, t.requests, 1, 3, 20, folder);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(w.JobRunning());
  // Twenty seconds of video: more reports than that still show 100.
  NoticeQueue* queue = w.Controller()->Notices();
  ASSERT_TRUE(WaitUntil([&] { return queue->Job() == id; }, 5000));
  for (int i = 0; i < 30; ++i) queue->Post(UM_JOB_PROGRESS, 0, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(!w.JobRunning() || w.ProgressBar()->Pos() == 100) << w.ProgressBar()->Pos();
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_TRUE(m_messages.empty());
  EXPECT_FALSE(OutFiles("F2024-05-16-21-05-00*.avi").isEmpty());
}

// Stop ends a job at once and for good: a cancelled job's own last notices
// (its end, a repair's "complete") are not taken for the current job's, and
// the job's end is handled once.
TEST_F(GroupCommands, StopEndsTheJobOnceAndItsLateNoticesAreDropped) {
  MainWindow& w = OpenCardCopy();
  QSignalSpy finished(w.Controller(), &PlayerController::jobFinished);
  struct Case {
    const char* what;
    int kind;
    std::vector<int> positions;
  } cases[] = {
      {"backup", AVI_EVENT_RECORD_BY_GROUP, {0, 1, 2, 3}},
      {"repair", AVI_EVENT_REPAIR_BY_GROUP, {}},
  };
  for (const Case& c : cases) {
    finished.clear();
    m_messages.clear();
    std::vector<int> positions = c.positions;
    if (positions.empty()) positions = DamagedPositions(w.Sessions(), 0, int(w.Sessions().Records().size()));
    ASSERT_FALSE(positions.empty()) << c.what;
    const std::string folder = (m_out + "/").toStdString();
    const RequestTable t = BuildRecordingRequests(w.Sessions(), w.Files(), positions, folder,
                                                  c.kind == AVI_EVENT_RECORD_BY_GROUP);
    ASSERT_TRUE(t.ok()) << t.error;
    const uint64_t id = w.Controller()->StartJob(c.kind, t.requests, int(t.requests.size()), 3, 100, folder);
    ASSERT_NE(id, 0u) << c.what;
    // The job is under way (its thread started) when Stop comes.
    ASSERT_TRUE(WaitUntil([&] { return w.Controller()->Notices()->Job() == id; }, 5000)) << c.what;
    Click(ctl::kStop);
    EXPECT_FALSE(w.JobRunning()) << c.what;
    EXPECT_FALSE(w.ProgressBar()->isVisible()) << c.what;
    // Whatever the stopped job still posts, and notices stamped with its
    // identity that were queued before Stop, change nothing.
    Notify(w, UM_JOB_DONE);
    Notify(w, UM_REPAIR_DONE);
    w.Controller()->Handle(Notice{w.Controller()->Generation(), id, note::RepairDone{}});
    w.Controller()->Handle(Notice{w.Controller()->Generation(), id, note::JobDone{}});
    ASSERT_TRUE(WaitForJobEnd()) << c.what;
    QTest::qWait(200);
    Settle(w);
    ASSERT_EQ(finished.size(), 1) << c.what;
    EXPECT_EQ(finished[0][0].value<JobOutcome>().end, JobEnd::Cancelled) << c.what;
    EXPECT_TRUE(m_messages.empty()) << c.what << ": " << m_messages[0].text.toStdString();
    EXPECT_TRUE(Enabled(ctl::kSave)) << c.what;
    EXPECT_TRUE(Enabled(ctl::kList)) << c.what;
  }
}

// A backup that fills the output disk is told as such, with the file it
// left incomplete; the window does not call it done.
TEST_F(GroupCommands, ABackupThatFillsTheDiskSaysSoAndNamesTheIncompleteFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const QString small = m_work.path() + "/small";
  ASSERT_TRUE(QDir().mkpath(small));
  if (RunTool("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", small}) != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here";
  struct Unmount {
    QString at;
    ~Unmount() { RunTool("umount", {at}); }
  } unmount{small};
  SetFolderHook([&](const QString&, const QString&) { return small; });
  MainWindow& w = OpenDemo();
  w.Recordings()->SetChecked(0, true);
  w.OnCommand(ctl::kSave);
  ASSERT_TRUE(WaitForJobEnd());
  ASSERT_EQ(m_messages.size(), 1u);
  const QString text = m_messages[0].text;
  EXPECT_TRUE(text.startsWith(UiText(353))) << text.toStdString();
  EXPECT_TRUE(text.contains(small + "/G2024-05-14-08-12-03")) << text.toStdString();
  EXPECT_TRUE(text.contains("is incomplete")) << text.toStdString();
}

// A card pulled while the backup dialog is open: the dialog ends with the
// source, and nothing it chose can start.
TEST_F(GroupCommands, TheBackupDialogEndsWhenTheCardGoes) {
  MainWindow& w = OpenDemo();
  w.OnListClick(0);
  Settle(w);
  w.OnCommand(ctl::kSave);
  Settle(w);
  QPointer<BackupDialog> dialog = w.OpenBackupDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(dialog->isVisible());
  dialog->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  Notify(w, UM_SOURCE_LOST);
  EXPECT_FALSE(w.SourceActive());
  EXPECT_EQ(w.OpenBackupDialog(), nullptr);
  EXPECT_TRUE(!dialog || !dialog->isVisible());
  EXPECT_FALSE(w.JobRunning());
  QTest::qWait(100);
  Settle(w);
  EXPECT_FALSE(w.JobRunning());
  EXPECT_TRUE(OutFiles("*.avi").isEmpty());
}

TEST_F(GroupCommands, SaveAsksForTheFolderAndAnUnusableSettingsFileIsSaid) {
  const QString ini = UiSettings::DefaultIniPath();
  MainWindow& w = OpenDemo();
  struct Case {
    const char* what;
    bool answer;    // the browser chooses the folder (else Cancel)
    bool breakIni;  // a folder where the settings file should be
    bool started;
    std::vector<int> said;
  } cases[] = {
      {"chosen", true, false, true, {}},
      {"cancelled", false, false, false, {}},
      {"settings file unusable", true, true, false, {328}},
  };
  for (const Case& c : cases) {
    QFile::remove(ini);
    QDir(ini).removeRecursively();
    if (c.breakIni) {
      ASSERT_TRUE(QDir().mkpath(ini));
    }
    SetFolderHook([&](const QString&, const QString&) { return c.answer ? m_out : QString(); });
    m_messages.clear();
    w.Recordings()->SetChecked(0, true);
    w.OnCommand(ctl::kSave);
    EXPECT_EQ(w.JobRunning(), c.started) << c.what;
    ASSERT_TRUE(WaitForJobEnd()) << c.what;
    std::vector<int> said;
    for (const Shown& m : m_messages)
      for (int n : {326, 327, 328, 310})
        if (m.text == UiText(n)) said.push_back(n);
    EXPECT_EQ(said, c.said) << c.what;
    EXPECT_EQ(m_messages.size(), c.said.size()) << c.what;
    if (c.started) {
      EXPECT_EQ(w.FolderPath(), m_out) << c.what;
      EXPECT_EQ(UiSettings(ini).FolderPath(), m_out) << c.what;
    }
    w.Recordings()->UncheckAll();
  }
  QDir(ini).removeRecursively();
}

// With nothing checked the commands work through the backup dialog: the
// recordings ticked there are saved, and a locked group selected for delete
// is asked about first, then removed as the dialog lists it.
TEST_F(GroupCommands, NothingCheckedWorksThroughTheBackupDialog) {
  MainWindow& w = OpenCardCopy();
  ASSERT_EQ(w.Recordings()->GroupCount(), 5);

  // The first group: its first and third recordings, which are no
  // neighbours, so two requests and two files.
  w.OnListClick(0);
  std::vector<QString> titles;
  BackupDialog::SetExecHook([&](BackupDialog& d) {
    titles.push_back(d.windowTitle());
    ASSERT_GE(d.List()->topLevelItemCount(), 3);
    d.List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    d.List()->topLevelItem(2)->setCheckState(0, Qt::Checked);
    d.ActionButton()->click();
  });
  w.OnCommand(ctl::kSave);
  EXPECT_TRUE(w.JobRunning());
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_TRUE(m_messages.empty()) << m_messages[0].text.toStdString();
  EXPECT_EQ(titles, std::vector<QString>{UiText(421)});
  const QStringList saved = OutFiles("F*.avi");
  EXPECT_EQ(saved.size(), 2) << saved.join(' ').toStdString();
  if (ToolPresent("ffprobe"))
    for (const QString& f : saved) {
      QString err;
      EXPECT_EQ(RunTool("ffprobe", {"-v", "error", m_out + "/" + f}, &err), 0) << f.toStdString();
      EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }

  // The locked group: 354 first, then the dialog opens with every row
  // ticked and fixed; its action deletes the group.
  const int before = w.Recordings()->GroupCount();
  w.OnListClick(1);
  bool fixed = false;
  BackupDialog::SetExecHook([&](BackupDialog& d) {
    titles.push_back(d.windowTitle());
    fixed = !d.List()->isEnabled() && d.Checked() == std::vector<bool>(d.Checked().size(), true);
    d.ActionButton()->click();
  });
  m_answers = {true};
  w.OnCommand(ctl::kDelete);
  EXPECT_EQ(m_questions, std::vector<QString>{UiText(354)});
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_TRUE(m_messages.empty()) << m_messages[0].text.toStdString();
  EXPECT_EQ(titles.back(), UiText(349));
  EXPECT_TRUE(fixed);
  EXPECT_EQ(w.Recordings()->GroupCount(), before - 1);
  for (int r = 0; r < w.Recordings()->GroupCount(); ++r) EXPECT_FALSE(RowId(r).contains(UiText(174))) << r;
}


// Another program using the card: the window's jobs that write are refused
// and say who holds the card; a program writing to it keeps the window from
// opening it at all.
TEST_F(GroupCommands, AnotherProgramOnTheCardKeepsTheWindowsWritesAway) {
  MainWindow& w = OpenCardCopy();
  const QByteArray before = ImageDigest(m_card);
  const int reader = ::open(m_card.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  w.Recordings()->SetChecked(0, true);
  m_answers = {true};
  w.OnCommand(ctl::kDelete);
  ASSERT_TRUE(WaitForJobEnd());
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_TRUE(m_messages[0].text.contains("is in use by")) << m_messages[0].text.toStdString();
  EXPECT_EQ(ImageDigest(m_card), before);
  ::close(reader);

  // The window lets go of the card when it opens something else.
  w.OpenFolder(m_out.toStdString());
  Settle(w);
  const int writer = ::open(m_card.c_str(), O_RDONLY);
  ASSERT_TRUE(WaitUntil([&] { return ::flock(writer, LOCK_EX | LOCK_NB) == 0; }, 10000));
  m_messages.clear();
  w.OpenCard(m_card);
  EXPECT_TRUE(WaitUntil([&] { return !m_messages.empty(); }, 30000));
  ASSERT_FALSE(m_messages.empty());
  EXPECT_TRUE(m_messages[0].text.contains("is in use by")) << m_messages[0].text.toStdString();
  EXPECT_FALSE(w.SourceActive());
  ::close(writer);
}

}  // namespace
}  // namespace zm::test
