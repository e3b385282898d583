// The snapshot command end to end on the demo card: the save dialog and the
// overwrite question are answered by hooks, the facade writes the file, and
// what the user is told is recorded.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "BitmapSlider.h"
#include "PlaybackRules.h"
#include "SnapshotFile.h"
#include "UiTestSupport.h"
#include "UiText.h"

namespace zm::test {
namespace {

TEST(SnapshotFileNameTable, CompletesLikeTheEngine) {
  const struct {
    const char* chosen;
    const char* file;
  } cases[] = {
      {"a", "a.jpg"},
      {"a.jpg", "a.jpg"},
      {".jpg", ".jpg.jpg"},          // ".jpg" must come after the first character
      {"x.jpg.bak", "x.jpg.bak"},    // holds ".jpg": used as it is
      {"dir/a.JPG", "dir/a.JPG"},      // in any case
      {"/tmp/shots/Straße", "/tmp/shots/Straße.jpg"},
  };
  for (const auto& c : cases) {
    const QString chosen = QString::fromUtf8(c.chosen);
    EXPECT_EQ(PlaybackRules::SnapshotFileName(chosen), QString::fromUtf8(c.file)) << c.chosen;
    // The window asks about the very file the engine writes.
    EXPECT_EQ(QFile::encodeName(PlaybackRules::SnapshotFileName(chosen)).toStdString(),
              SnapshotFileName(QFile::encodeName(chosen).toStdString()))
        << c.chosen;
  }
}

// Acts on the modal dialog once it is up; a dialog that never turns up, or
// is not what `act` expects, is closed after a few seconds instead of
// hanging the test.
void WhenModal(std::function<bool(QWidget*)> act) {
  auto* timer = new QTimer;
  auto start = std::make_shared<QElapsedTimer>();
  start->start();
  QObject::connect(timer, &QTimer::timeout, [timer, start, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && act(modal)) {
      timer->deleteLater();
      timer->stop();
      return;
    }
    if (start->elapsed() < 3000) return;
    ADD_FAILURE() << "the expected dialog did not come up";
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    timer->stop();
    timer->deleteLater();
  });
  timer->start(10);
}

// The real boxes behind the hooks: a save dialog for *.jpg that leaves the
// overwrite question to its caller, and OK/Cancel answered as pressed.
TEST(SnapshotDialogs, SaveDialogAndQuestionWithoutHooks) {
  QWidget parent;
  QStringList filters;
  bool asksItself = true;
  QString suffix = "?";
  WhenModal([&](QWidget* modal) {
    auto* d = qobject_cast<QFileDialog*>(modal);
    if (!d) return false;
    filters = d->nameFilters();
    asksItself = !d->testOption(QFileDialog::DontConfirmOverwrite);
    suffix = d->defaultSuffix();
    d->reject();
    return true;
  });
  EXPECT_EQ(AskSaveFileName(&parent, "Files (*.jpg)"), QString());
  EXPECT_EQ(filters, QStringList{"Files (*.jpg)"});
  EXPECT_FALSE(asksItself);
  EXPECT_EQ(suffix, QString());

  for (const auto button : {QMessageBox::Ok, QMessageBox::Cancel}) {
    QString text;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return false;
      text = box->windowTitle() + ": " + box->text();
      box->button(button)->click();
      return true;
    });
    EXPECT_EQ(AskOkCancel(&parent, UiText(356), UiText(147)), button == QMessageBox::Ok);
    EXPECT_EQ(text, UiText(147) + ": " + UiText(356));
  }
}

class WindowSnapshot : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(m_dir.isValid());
    SetSaveFileHook([this] {
      ++m_dialogs;
      return m_chosen;
    });
    SetQuestionHook([this](const QString& text, const QString& caption) {
      m_questions.push_back(caption + ": " + text);
      return m_answer;
    });
  }
  void TearDown() override {
    SetSaveFileHook(nullptr);
    SetQuestionHook(nullptr);
    MainWindowTest::TearDown();
  }
  // The demo card playing a few frames into its first recording.
  MainWindow& OpenPlaying() {
    MainWindow& w = OpenDemo();
    BitmapSlider* slider = w.PositionSlider();
    EXPECT_TRUE(WaitUntil([&] { return ZMPlayer_IsPlaying(w.Player()) && slider->GetPos() > 5; }, 10000));
    return w;
  }
  QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
  static QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir m_dir;
  QString m_chosen;
  bool m_answer = false;
  int m_dialogs = 0;
  QStringList m_questions;
};

// A name without ending gets ".jpg"; the file carries the shown frame's GPS
// fix; the window is usable and playing again at once.
TEST_F(WindowSnapshot, WritesTheShownFrameWithItsFixAndPlaysOn) {
  MainWindow& w = OpenPlaying();
  // The demo's first recording has its fix from second 4 on.
  w.Controller()->Seek(300);
  Settle(w);
  ASSERT_TRUE(WaitUntil([&] { return w.PositionSlider()->GetPos() > 305; }, 5000));
  m_chosen = Path("a");
  Click(ctl::kSnapshot);
  EXPECT_EQ(m_dialogs, 1);
  EXPECT_TRUE(w.isEnabled());
  EXPECT_FALSE(w.Paused());
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));
  ASSERT_TRUE(WaitUntil([&] { return w.StatusText().startsWith("Saved"); }, 3000)) << w.StatusText().toStdString();
  EXPECT_EQ(w.StatusText(), "Saved a.jpg");
  EXPECT_TRUE(m_questions.isEmpty());
  EXPECT_TRUE(m_messages.empty()) << m_messages.front().text.toStdString();
  EXPECT_FALSE(QFile::exists(Path("a")));
  const QByteArray jpeg = Bytes(Path("a.jpg"));
  ASSERT_GT(jpeg.size(), 1000);
  EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));

  const QString exiftool = QStandardPaths::findExecutable("exiftool");
  if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is not installed; the GPS fix of the file is not read";
  QProcess p;
  p.start(exiftool, {"-n", "-s3", "-GPSLatitude", "-GPSLongitude", Path("a.jpg")});
  ASSERT_TRUE(p.waitForFinished(20000));
  const QStringList values = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(values.size(), 2) << p.readAllStandardError().toStdString();
  bool okLat = false, okLon = false;
  const double lat = values[0].toDouble(&okLat), lon = values[1].toDouble(&okLon);
  EXPECT_TRUE(okLat && okLon) << values.join(' ').toStdString();
  // Near where the demo's morning drive starts (47.3769 N, 8.5417 E).
  EXPECT_NEAR(lat, 47.38, 0.1);
  EXPECT_NEAR(lon, 8.54, 0.1);
}

// An existing file is replaced only after OK; Cancel asks for nothing to be
// taken. Paused before, paused after.
TEST_F(WindowSnapshot, AsksBeforeOverwritingAndCancelKeepsTheFile) {
  MainWindow& w = OpenPlaying();
  Click(ctl::kPlay);
  ASSERT_TRUE(w.Paused());
  const QByteArray old("not a picture, keep me");
  {
    QFile f(Path("a.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
  }
  m_chosen = Path("a");
  m_answer = false;
  Click(ctl::kSnapshot);
  ASSERT_EQ(m_questions, QStringList{UiText(147) + ": " + UiText(356)});
  QTest::qWait(300);
  EXPECT_EQ(Bytes(Path("a.jpg")), old);
  EXPECT_FALSE(w.StatusText().startsWith("Saved"));
  EXPECT_EQ(w.Facade()->LastSnapshotPath(), "");
  EXPECT_TRUE(w.isEnabled());

  m_answer = true;
  Click(ctl::kSnapshot);
  EXPECT_EQ(m_questions.size(), 2);
  ASSERT_TRUE(WaitUntil([&] { return w.StatusText() == "Saved a.jpg"; }, 3000)) << w.StatusText().toStdString();
  const QByteArray now = Bytes(Path("a.jpg"));
  EXPECT_NE(now, old);
  EXPECT_TRUE(now.startsWith("\xFF\xD8"));
  EXPECT_TRUE(m_messages.empty());
  EXPECT_TRUE(w.Paused());
  EXPECT_FALSE(ZMPlayer_IsPlaying(w.Player()));
}

// Cancel in the save dialog does nothing; a file that cannot be made is
// reported with its name, and playing goes on.
TEST_F(WindowSnapshot, CancelDoesNothingAndAFailureIsShown) {
  MainWindow& w = OpenPlaying();
  m_chosen.clear();
  Click(ctl::kSnapshot);
  EXPECT_EQ(m_dialogs, 1);
  EXPECT_TRUE(w.isEnabled());
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));

  {
    QFile f(Path("file.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  m_chosen = Path("file.txt") + "/a";  // under a file: fails for root too
  Click(ctl::kSnapshot);
  ASSERT_TRUE(WaitUntil([&] { return !m_messages.empty(); }, 3000));
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_TRUE(m_messages[0].text.contains(Path("file.txt") + "/a.jpg")) << m_messages[0].text.toStdString();
  EXPECT_EQ(m_messages[0].caption, UiText(147));
  EXPECT_EQ(m_messages[0].icon, MsgIcon::Warning);
  const QString why = QString::fromStdString(w.Facade()->LastSnapshotError());
  EXPECT_FALSE(why.isEmpty());
  EXPECT_TRUE(m_messages[0].text.contains(why)) << m_messages[0].text.toStdString();
  EXPECT_TRUE(m_questions.isEmpty());
  EXPECT_TRUE(w.isEnabled());
  EXPECT_TRUE(ZMPlayer_IsPlaying(w.Player()));
}

}  // namespace
}  // namespace zm::test
