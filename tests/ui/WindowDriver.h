// Drives the main window the way a user does: mouse clicks and drags on its
// widgets, keys, and answers to the boxes and dialogs it shows; outcomes are
// waited for by polling what the window shows, never by taking a call to be
// synchronous. Every reading of the window's state and every lookup of its
// widgets is in this file, so that a change of the window's interface is
// mended here once (the random-use test and the UI-thread benchmark both
// drive the window through it). Needs no test framework.
#pragma once

#include <QAbstractButton>
#include <QTableView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "BitmapSlider.h"
#include "ControlIds.h"
#include "DisplayView.h"
#include "MainWindow.h"
#include "MediaPlayCtrl.h"
#include "RecordingViews.h"
#include "SkinButton.h"
#include "SourceDialog.h"

namespace zm::drive {

// Keeps the event loop running until pred() holds; false after `ms`.
template <class Pred>
bool WaitFor(Pred pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// The window as the user sees it and works it.
class WindowDriver {
 public:
  explicit WindowDriver(MainWindow& w) : m_w(w) {}
  MainWindow& Window() const { return m_w; }

  // What the program does once the window is shown: opens the source of
  // its options (the card, file or folder given at start).
  void StartUp() const { m_w.OpenStartSource(); }

  // --- what the window shows -------------------------------------------
  bool SourceOpen() const { return m_w.SourceActive(); }
  bool Playing() const { return m_w.SourceActive() && !m_w.Paused(); }
  // A card job (save, delete, ...) runs: its progress bar is up.
  bool JobRunning() const { return m_w.JobRunning(); }
  // Pictures painted in the video view so far.
  uint64_t Painted() const { return m_w.View()->Painted(); }
  // The recording the engine is on (0-based), -1 with nothing open.
  int Recording() const { return m_w.SourceActive() && m_w.Player() ? m_w.Player()->FileIndex() : -1; }
  int ListRows() const { return m_w.Recordings()->GroupCount(); }
  bool ListRowTicked(int row) const { return m_w.Recordings()->Checked(row); }
  // The first recording (0-based) of list row `row`, -1 for none.
  int FirstRecordingOfRow(int row) const { return m_w.Sessions().FirstRecordOfRow(row); }
  // Recordings listed (the grid's cells).
  int Recordings() const { return static_cast<int>(m_w.Files().size()); }
  int RecordingFrames(int file) const {
    const auto& files = m_w.Files();
    return file >= 0 && file < static_cast<int>(files.size()) ? static_cast<int>(files[file].Frames()) : 0;
  }
  bool FullScreen() const { return m_w.View()->IsFullScreen(); }
  QString StatusText() const { return m_w.StatusText(); }

  // --- its controls ----------------------------------------------------
  QWidget* Control(int id) const { return m_w.Control(id); }
  bool Usable(int id) const {
    QWidget* c = m_w.Control(id);
    return c && c->isEnabled() && c->isVisible();
  }
  BitmapSlider* Position() const { return m_w.PositionSlider(); }
  BitmapSlider* Volume() const { return m_w.VolumeSlider(); }
  QTreeView* List() const { return m_w.List(); }
  QTableView* Grid() const { return m_w.Grid(); }
  DisplayView* View() const { return m_w.View(); }

  // --- what a user does ------------------------------------------------
  // A click on button or control `id` (at its centre).
  void Click(int id) const { QTest::mouseClick(m_w.Control(id), Qt::LeftButton); }

  // A click and a double click on list row `row` (its text, away from the
  // check box); false when the row is not there.
  bool ClickListRow(int row, bool twice = false) const {
    QPoint at;
    if (!ListRowPoint(row, &at)) return false;
    QWidget* vp = List()->viewport();
    if (twice) {
      QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, at);
    } else {
      QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at);
    }
    return true;
  }
  // A click on the check box of list row `row`.
  bool TickListRow(int row) const {
    QTreeView* list = List();
    const QModelIndex first = list->model()->index(row, 0);
    if (!first.isValid()) return false;
    list->scrollTo(first);
    const QRect cell = list->visualRect(first);
    QStyleOptionViewItem opt;
    opt.initFrom(list);
    opt.rect = cell;
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    if (!first.data(Qt::DecorationRole).isNull()) opt.features |= QStyleOptionViewItem::HasDecoration;
    opt.decorationSize = list->iconSize();
    opt.text = first.data().toString();
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, box.isValid() ? box.center() : cell.topLeft() + QPoint(10, cell.height() / 2));
    return true;
  }
  // A click (or double click) on cell (row, column) of the grid's table.
  bool ClickGridCell(int row, int column, bool twice = false) const {
    QTableView* grid = Grid();
    const QModelIndex cell = grid->model()->index(row, column);
    if (!cell.isValid()) return false;
    grid->scrollTo(cell);
    const QPoint at = grid->visualRect(cell).center();
    if (twice) {
      QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    } else {
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    return true;
  }
  // A key pressed with the window active.
  void Key(Qt::Key key) const {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != &m_w) target = &m_w;
    QTest::keyClick(target, key);
  }

  // Where the thumb of `slider` is (its centre).
  static QPoint ThumbCentre(const BitmapSlider* s) {
    const int tw = std::max(8, s->height());
    const int usable = std::max(0, s->width() - tw);
    const int span = s->Max() - s->Min();
    const int x = span <= 0 ? 0 : static_cast<int>(int64_t(s->GetPos() - s->Min()) * usable / span);
    return QPoint(x + tw / 2, s->height() / 2);
  }
  // A drag of `slider`'s thumb to x `toX` over `ms` milliseconds, a mouse
  // move every `stepMs`; the event loop runs between moves. `between` is
  // called after each move.
  static void Drag(BitmapSlider* s, int toX, int ms, int stepMs, const std::function<void()>& between = {}) {
    const QPoint from = ThumbCentre(s);
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = std::max(1, ms / std::max(1, stepMs));
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= steps; ++i) {
      const int x = from.x() + (toX - from.x()) * i / steps;
      QTest::mouseMove(s, QPoint(x, from.y()));
      if (between) between();
      // Paced by the clock, not by the number of moves.
      const qint64 due = static_cast<qint64>(i) * ms / steps;
      while (t.elapsed() < due) QTest::qWait(static_cast<int>(std::min<qint64>(stepMs, due - t.elapsed())));
    }
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, QPoint(toX, from.y()));
  }

 private:
  bool ListRowPoint(int row, QPoint* at) const {
    QTreeView* list = List();
    const QModelIndex first = list->model()->index(row, 0);
    if (!first.isValid()) return false;
    list->scrollTo(first);
    const QRect r = m_w.List()->RowRect(row);
    // The middle of the row's second column when there is one, away from
    // the check box of the first.
    const int columns = list->model()->columnCount();
    const QRect second = columns > 1 ? list->visualRect(list->model()->index(row, 1)) : QRect();
    *at = second.isValid() && !second.isEmpty() ? second.center() : QPoint(r.left() + r.width() / 2, r.center().y());
    return true;
  }

  MainWindow& m_w;
};

// Answers what the window puts up in front of itself, as a user would: a
// message box, a question or a dialog, found as the active modal widget or
// as a shown top-level box or dialog. A timer looks every `everyMs`; the
// click itself is made from a zero-time timer of its own, so that a box
// which opens another (a nested event loop) does not hold up the next look.
class Answerer : public QObject {
 public:
  enum class Answer { Ok, Cancel, Close, Leave };
  // Decides the answer; may prepare the dialog first (choose a drive, ...).
  using Policy = std::function<Answer(QWidget* shown)>;

  explicit Answerer(Policy policy, int everyMs = 30) : m_policy(std::move(policy)) {
    connect(&m_timer, &QTimer::timeout, this, &Answerer::Look);
    m_timer.start(everyMs);
  }
  int Answered() const { return m_answered; }
  // The texts of the message boxes answered so far.
  const std::vector<QString>& BoxTexts() const { return m_texts; }
  // The class name of the last widget answered and how.
  QString Last() const { return m_last; }
  // Something is in front of the window and not yet answered.
  static QWidget* Shown() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (qobject_cast<QMessageBox*>(w) || qobject_cast<QDialog*>(w))) return w;
    return nullptr;
  }

 private:
  void Look() {
    QWidget* shown = Shown();
    if (!shown) return;
    // The same one again only when the last answer did not take.
    if (shown == m_pending.data() && m_since.elapsed() < 400) return;
    const Answer a = qobject_cast<QFileDialog*>(shown) ? Answer::Cancel : m_policy(shown);
    if (a == Answer::Leave) return;
    m_pending = shown;
    m_since.start();
    QPointer<QWidget> target(shown);
    QTimer::singleShot(0, this, [this, target, a] {
      if (target && target->isVisible()) Give(target, a);
    });
  }

  void Give(QWidget* w, Answer a) {
    ++m_answered;
    m_last = QString::fromLatin1(w->metaObject()->className()) +
             (a == Answer::Ok ? " ok" : a == Answer::Cancel ? " cancel" : " close");
    if (auto* box = qobject_cast<QMessageBox*>(w)) m_texts.push_back(box->text());
    if (a == Answer::Close) {
      w->close();
      return;
    }
    if (QAbstractButton* b = ButtonFor(w, a)) {
      QTest::mouseClick(b, Qt::LeftButton);
      return;
    }
    if (a == Answer::Cancel) {
      QTest::keyClick(w, Qt::Key_Escape);
      return;
    }
    w->close();
  }

  static QAbstractButton* ButtonFor(QWidget* w, Answer a) {
    const bool ok = a == Answer::Ok;
    auto fits = [ok](QAbstractButton* b, int role) {
      if (!b->isEnabled() || !b->isVisible()) return false;
      return ok ? role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole
                : role == QDialogButtonBox::RejectRole || role == QDialogButtonBox::NoRole;
    };
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      for (QAbstractButton* b : box->buttons())
        if (fits(b, box->buttonRole(b))) return b;
      return nullptr;
    }
    for (QDialogButtonBox* bb : w->findChildren<QDialogButtonBox*>())
      for (QAbstractButton* b : bb->buttons())
        if (fits(b, bb->buttonRole(b))) return b;
    return nullptr;
  }

  Policy m_policy;
  QTimer m_timer;
  QPointer<QWidget> m_pending;
  QElapsedTimer m_since;
  int m_answered = 0;
  std::vector<QString> m_texts;
  QString m_last;
};

// For the source dialog: picks the drive whose text is `node` (the card's
// device node or image); false when the dialog does not list it.
inline bool ChooseDrive(QWidget* shown, const QString& node) {
  auto* dialog = qobject_cast<SourceDialog*>(shown);
  if (!dialog) return false;
  QTest::mouseClick(dialog->DiskButton(), Qt::LeftButton);
  QComboBox* drives = dialog->DriveList();
  const int at = drives->findText(node, Qt::MatchExactly);
  if (at < 0) return false;
  drives->setCurrentIndex(at);
  return true;
}

}  // namespace zm::drive
