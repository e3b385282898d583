// The recording model behind the list and the grid: its groups and
// recordings with their roles, checks, unlocks and resets, and the grid's
// cells laid out over it in both orientations. Then both views over one
// model, shown: what changes in the model shows in each.
#include <gtest/gtest.h>

#include <QBrush>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "GridPlan.h"
#include "RecordingGridModel.h"
#include "RecordingModel.h"
#include "RecordingViews.h"
#include "SessionList.h"
#include "UiText.h"
#include "ZMFileInfo.h"

using namespace zm;

namespace {

// A recording of 2024-05-14 starting at hh:mm:ss, `seconds` long at 30
// frames a second.
ZMFileInfo File(int h, int m, int s, int seconds, uint8_t lock = 0, bool damaged = false) {
  ZMFileInfo f;
  const int fields[6] = {24, 5, 14, h, m, s};
  // The start time takes one byte for each field, in the order year, month, day, hour, minute,
  // second. The year has two digits: the 24 stored here is what the model's texts show as 2024.
  for (int k = 0; k < 6; ++k) f.info[ZMFileInfo::kStart + k] = static_cast<uint8_t>(fields[k]);
  f.info[ZMFileInfo::kResolution] = 1;
  f.info[ZMFileInfo::kFps] = 30;
  f.info[ZMFileInfo::kSizeMiB] = 10;
  f.info[ZMFileInfo::kLockFlags] = lock;
  f.info[ZMFileInfo::kDamaged] = damaged ? 1 : 0;
  // The frame count goes into four bytes, lowest first: 60 seconds give 1800 frames, 0x0708,
  // stored as 08 07 00 00. The 30 here has to match the rate put into kFps, or `seconds` would no
  // longer be the length that the two fields give together.
  const uint32_t frames = static_cast<uint32_t>(seconds) * 30;
  for (int k = 0; k < 4; ++k) f.info[ZMFileInfo::kFrames + k] = static_cast<uint8_t>(frames >> (8 * k));
  // Hour and minute are joined without padding and the seconds are left out, so the recordings of
  // 9:00:00 and 9:00:30 both become "F90". The tests tell recordings apart by file number, not by
  // path.
  f.path = "F" + std::to_string(h) + std::to_string(m);
  return f;
}

// Four groups: 0 two plain recordings (files 0-1), 1 three locked ones by
// hand and event, by hand, by event (2-4), 2 a damaged one (5), 3 a plain
// one (6).
SessionList Sessions() {
  SessionList s;
  // Inside a group each recording starts at the second the one before it ends: 8:00:00 plus 60
  // seconds is 8:01:00. The groups themselves lie about an hour apart. Lock value 0x0A is 0x02 and
  // 0x08 together, hence "by hand and event". The checks are EXPECT because an ASSERT returns
  // without a value, which a function returning a SessionList cannot do.
  EXPECT_TRUE(s.Load({File(8, 0, 0, 60), File(8, 1, 0, 60), File(9, 0, 0, 30, 0x0A), File(9, 0, 30, 30, 0x02),
                      File(9, 1, 0, 30, 0x08), File(10, 0, 0, 20, 0, true), File(11, 0, 0, 40)}));
  EXPECT_EQ(s.Rows().size(), 4u);
  return s;
}

// A role without a value turns into a default brush, whose colour is black. A comparison with
// kWhite therefore passes only if the model really hands out white, not if it leaves the
// background to the view.
QColor Back(const QModelIndex& at) { return at.data(Qt::BackgroundRole).value<QBrush>().color(); }
QColor Fore(const QModelIndex& at) { return at.data(Qt::ForegroundRole).value<QBrush>().color(); }

const QColor kWhite(255, 255, 255);

}  // namespace

TEST(RecordingModelTable, GroupsAndRecordingsCarryTheirTextsStatesAndLooks) {
  const SessionList sessions = Sessions();
  const SkinRecord& skin = DefaultSkin();
  RecordingModel m;
  m.Reset(sessions, skin);
  ASSERT_EQ(m.rowCount(), 4);
  ASSERT_EQ(m.columnCount(), 5);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), UiText(102));
  EXPECT_EQ(m.headerData(4, Qt::Horizontal).toString(), UiText(169));

  // What each group row must answer. `first` and `count` give its range of file numbers, so group
  // 1 with 2 and 3 owns files 2 to 4. The second half of the test uses `first` again to work out a
  // recording's row under its group.
  struct Group {
    const char* id;
    bool locked;
    int kind;
    bool damaged;
    int first, count, image;
    QColor text, back;
  } groups[] = {
      {"001", false, RecordingModel::kNotLocked, false, 0, 2, 0, skin.listText, kWhite},
      {"002 -Locked", true, RecordingModel::kLockedBoth, false, 2, 3, 1, skin.lockedText, skin.lockedBack},
      {"003 -Damaged", false, RecordingModel::kNotLocked, true, 5, 1, 2, skin.damagedText, skin.damagedBack},
      {"004", false, RecordingModel::kNotLocked, false, 6, 1, 0, skin.listText, kWhite},
  };
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const Group& g = groups[row];
    // The texts of columns 1 to 4 are compared with the session list's own rows, so a change in
    // how those are formatted does not break this test. Column 0 is spelled out in the table
    // because the model adds the state to the number.
    const SessionRow& s = sessions.Rows()[static_cast<size_t>(row)];
    const QModelIndex at = m.GroupIndex(row);
    EXPECT_EQ(at.data().toString(), g.id);
    EXPECT_EQ(m.GroupIndex(row, 1).data().toString(), QString::fromStdString(s.resolution));
    EXPECT_EQ(m.GroupIndex(row, 2).data().toString(), QString::fromStdString(s.start));
    EXPECT_EQ(m.GroupIndex(row, 3).data().toString(), QString::fromStdString(s.length));
    EXPECT_EQ(m.GroupIndex(row, 4).data().toString(), QString::fromStdString(s.size));
    EXPECT_EQ(at.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(m.GroupIndex(row, 1).data(Qt::CheckStateRole).isValid());  // a box in the first column only
    EXPECT_TRUE(m.flags(at) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(at.data(RecordingModel::LockedRole).toBool(), g.locked);
    EXPECT_EQ(m.Locked(row), g.locked);
    EXPECT_EQ(at.data(RecordingModel::LockKindRole).toInt(), g.kind);
    EXPECT_EQ(at.data(RecordingModel::DamagedRole).toBool(), g.damaged);
    EXPECT_EQ(at.data(RecordingModel::GroupRole).toInt(), row);
    EXPECT_EQ(at.data(RecordingModel::FileRole).toInt(), g.first);
    EXPECT_EQ(at.data(RecordingModel::FileCountRole).toInt(), g.count);
    EXPECT_EQ(at.data(RecordingModel::ImageRole).toInt(), g.image);
    EXPECT_FALSE(at.data(Qt::DecorationRole).value<QIcon>().isNull());
    // The colours belong to the whole row: each of the five columns has to give the same pair, or
    // a locked or damaged group would show as a patchy line.
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(Fore(m.GroupIndex(row, c)), g.text) << c;
      EXPECT_EQ(Back(m.GroupIndex(row, c)), g.back) << c;
    }
    ASSERT_EQ(m.rowCount(at), g.count);
    EXPECT_EQ(m.columnCount(at), 2);
  }

  // Each recording under its group, with its own lock kind and picture.
  struct File {
    // In `when`, a plain recording's date has eight blanks before it and a locked or damaged one's
    // has a single blank. The blanks are part of the expected text, so they must be kept exactly
    // when these rows are edited.
    int file, group;
    const char* id;
    const char* when;
    int kind, image;
    bool damaged;
  } files[] = {
      {0, 0, "G1-1", "        2024/05/14  08:00:00 ", RecordingModel::kNotLocked, kGridImageNormal, false},
      {1, 0, "G1-2", "        2024/05/14  08:01:00 ", RecordingModel::kNotLocked, kGridImageNormal, false},
      {2, 1, "G2-1", " 2024/05/14  09:00:00 ", RecordingModel::kLockedBoth, kGridImageLockBoth, false},
      {3, 1, "G2-2", " 2024/05/14  09:00:30 ", RecordingModel::kLockedByHand, kGridImageLock02, false},
      {4, 1, "G2-3", " 2024/05/14  09:01:00 ", RecordingModel::kLockedByEvent, kGridImageLock08, false},
      {5, 2, "G3-1", " 2024/05/14  10:00:00 ", RecordingModel::kNotLocked, kGridImageDamaged, true},
      {6, 3, "G4-1", "        2024/05/14  11:00:00 ", RecordingModel::kNotLocked, kGridImageNormal, false},
  };
  ASSERT_EQ(m.FileCount(), 7);
  for (const File& f : files) {
    SCOPED_TRACE(f.file);
    const QModelIndex at = m.FileIndex(f.file);
    ASSERT_TRUE(at.isValid());
    // Equal indexes agree in row, column, internal id and model. The parent has to be the index of
    // the group's first column, since that is where the recordings hang in the tree.
    EXPECT_EQ(at.parent(), m.GroupIndex(f.group));
    // Rows count from the group's first file: file 4 in group 1 is row 4 - 2 = 2.
    EXPECT_EQ(at.row(), f.file - groups[f.group].first);
    // The way down through index() has to give the same index as the direct way through
    // FileIndex(), internal id included. Otherwise a view and the program would hold different
    // indexes for one recording.
    EXPECT_EQ(m.index(at.row(), 0, m.GroupIndex(f.group)), at);
    EXPECT_EQ(at.data(RecordingModel::FileRole).toInt(), f.file);
    EXPECT_EQ(at.data(RecordingModel::GroupRole).toInt(), f.group);
    EXPECT_EQ(at.data(RecordingModel::FileCountRole).toInt(), 1);
    EXPECT_EQ(at.data().toString(), f.id);
    EXPECT_EQ(m.FileIndex(f.file, 1).data().toString(), f.when);
    EXPECT_TRUE(at.data(RecordingModel::HorizontalTextRole).toString().startsWith(QString(f.id) + "  2024/05/14"));
    EXPECT_EQ(at.data(RecordingModel::LockedRole).toBool(), f.kind != RecordingModel::kNotLocked);
    EXPECT_EQ(at.data(RecordingModel::LockKindRole).toInt(), f.kind);
    EXPECT_EQ(at.data(RecordingModel::DamagedRole).toBool(), f.damaged);
    EXPECT_EQ(at.data(RecordingModel::ImageRole).toInt(), f.image);
    EXPECT_FALSE(m.flags(at) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(m.rowCount(at), 0);
  }
  // Nothing past the ends.
  EXPECT_FALSE(m.GroupIndex(4).isValid());
  // Each of these asks for the first place past an end or for one before the start: four groups
  // make 4 invalid, five columns make 5, seven recordings make 7, and the two recordings of group
  // 0 make row 2. Locked() answers false for such rows instead of failing.
  EXPECT_FALSE(m.GroupIndex(0, 5).isValid());
  EXPECT_FALSE(m.FileIndex(7).isValid());
  EXPECT_FALSE(m.FileIndex(-1).isValid());
  EXPECT_FALSE(m.index(2, 0, m.GroupIndex(0)).isValid());
  EXPECT_FALSE(m.Locked(-1));
  EXPECT_FALSE(m.Locked(4));
}

TEST(RecordingModelTable, ChecksComeFromTheSettersOrAView) {
  RecordingModel m;
  // The session list is a temporary that is gone after this statement. All that follows relies on
  // the model having taken what it needs during Reset().
  m.Reset(Sessions(), DefaultSkin());
  // A spy counts from its construction on, so both are made after the loading and see nothing of
  // it.
  QSignalSpy byView(&m, &RecordingModel::checkedByView);
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

  m.SetChecked(3, true);
  m.SetChecked(1, true);
  m.SetChecked(9, true);   // not there: nothing
  m.SetChecked(-1, true);
  // Row 3 was ticked before row 1, yet the answer comes in row order, not in the order of ticking.
  EXPECT_EQ(m.CheckedRows(), (std::vector<int>{1, 3}));
  EXPECT_TRUE(m.Checked(1));
  EXPECT_FALSE(m.Checked(0));
  EXPECT_EQ(m.GroupIndex(1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  // Two ticks, two announcements: the calls for rows 9 and -1 must not send one, since there is no
  // index they could name.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(byView.count(), 0);  // the program's ticks are not a user's
  m.UncheckAll();
  EXPECT_TRUE(m.CheckedRows().empty());
  EXPECT_EQ(m.GroupIndex(3).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

  // A view ticks through setData: only a group's first column takes it.
  EXPECT_TRUE(m.setData(m.GroupIndex(2), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(m.CheckedRows(), std::vector<int>{2});
  // The count is still one after the setters and UncheckAll(), so this signal comes from setData()
  // alone. It carries the group's row and then the new state.
  ASSERT_EQ(byView.count(), 1);
  EXPECT_EQ(byView.at(0).at(0).toInt(), 2);
  EXPECT_TRUE(byView.at(0).at(1).toBool());
  // Refusals return false and leave the ticks alone: a group's second column, a recording, and a
  // role other than the check state. The list of checked rows below proves that none of them
  // slipped through.
  EXPECT_FALSE(m.setData(m.GroupIndex(0, 1), Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(m.setData(m.FileIndex(0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(m.setData(m.GroupIndex(0), "x", Qt::EditRole));
  EXPECT_EQ(m.CheckedRows(), std::vector<int>{2});
  EXPECT_TRUE(m.setData(m.GroupIndex(2), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_TRUE(m.CheckedRows().empty());
}

TEST(RecordingModelTable, AnUnlockChangesTheStateTextsLooksAndPicturesOfTheGroupAndItsRecordings) {
  const SkinRecord& skin = DefaultSkin();
  RecordingModel m;
  m.Reset(Sessions(), skin);
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

  m.SetUnlocked(1);
  EXPECT_FALSE(m.Locked(1));
  const QModelIndex g = m.GroupIndex(1);
  EXPECT_EQ(g.data().toString(), "002");
  EXPECT_EQ(g.data(RecordingModel::LockKindRole).toInt(), RecordingModel::kNotLocked);
  EXPECT_EQ(g.data(RecordingModel::ImageRole).toInt(), 0);
  EXPECT_EQ(Back(g), kWhite);
  EXPECT_EQ(Fore(m.GroupIndex(1, 4)), skin.listText);
  for (int f = 2; f <= 4; ++f) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(m.FileIndex(f).data(RecordingModel::LockedRole).toBool());
    EXPECT_EQ(m.FileIndex(f).data(RecordingModel::ImageRole).toInt(), kGridImageNormal);
    // No picture any more: the date makes room as for any plain recording.
    EXPECT_TRUE(m.FileIndex(f, 1).data().toString().startsWith("        2024/05/14"));
    EXPECT_EQ(Back(m.FileIndex(f, 1)), kWhite);
    EXPECT_TRUE(m.FileIndex(f, 1).data(Qt::DecorationRole).isNull());
  }
  // Views hear of the group row and of each recording.
  bool groupSeen = false, recordingsSeen = false;
  // The group must be announced across its full width, columns 0 to 4, in one range. For the
  // recordings a range that takes in row 2, the group's last, and ends at column 1 will do, so the
  // model may send one range for the three or one for each.
  for (const QList<QVariant>& args : changed) {
    const QModelIndex from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
    if (from == m.GroupIndex(1, 0) && to == m.GroupIndex(1, 4)) groupSeen = true;
    if (from.parent() == g && from.row() <= 2 && to.row() >= 2 && to.column() == 1) recordingsSeen = true;
  }
  EXPECT_TRUE(groupSeen);
  EXPECT_TRUE(recordingsSeen);
  // Other groups keep their state; a damaged one stays damaged.
  EXPECT_EQ(m.GroupIndex(2).data().toString(), "003 -Damaged");
  // Group 2 was not locked to begin with. Unlocking it must not fall through to the plain look:
  // the damaged text and background come from another state, which an unlock does not touch.
  m.SetUnlocked(2);
  EXPECT_EQ(m.GroupIndex(2).data().toString(), "003 -Damaged");
  EXPECT_EQ(Back(m.GroupIndex(2)), skin.damagedBack);
  m.SetUnlocked(9);  // not there: nothing
  m.SetFileUnlocked(-1);

  // One recording at a time: the group is locked while any of its
  // recordings is.
  m.Reset(Sessions(), skin);
  // The group's kind is made up from the recordings still locked. Without file 3 (by hand), files
  // 2 (both) and 4 (by event) remain, which is still both. Without file 2 only the event lock of
  // file 4 is left, and after that the group is plain again.
  m.SetFileUnlocked(3);
  EXPECT_FALSE(m.FileIndex(3).data(RecordingModel::LockedRole).toBool());
  EXPECT_TRUE(m.FileIndex(2).data(RecordingModel::LockedRole).toBool());
  EXPECT_TRUE(m.Locked(1));
  EXPECT_EQ(m.GroupIndex(1).data(RecordingModel::LockKindRole).toInt(), RecordingModel::kLockedBoth);
  m.SetFileUnlocked(2);
  EXPECT_EQ(m.GroupIndex(1).data(RecordingModel::LockKindRole).toInt(), RecordingModel::kLockedByEvent);
  m.SetFileUnlocked(4);
  EXPECT_FALSE(m.Locked(1));
  EXPECT_EQ(m.GroupIndex(1).data().toString(), "002");
}

TEST(RecordingModelTable, ResetAndClearReplaceEverythingAndDropTheChecks) {
  RecordingModel m;
  EXPECT_EQ(m.rowCount(), 0);
  m.Reset(Sessions(), DefaultSkin());
  m.SetChecked(0, true);
  m.SetUnlocked(1);
  QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
  m.Reset(Sessions(), DefaultSkin());
  // One reset for one call. A second one would make the views drop their state and rebuild twice.
  EXPECT_EQ(reset.count(), 1);
  EXPECT_TRUE(m.CheckedRows().empty());
  EXPECT_TRUE(m.Locked(1));  // a fresh copy of the session list
  // Fewer recordings than before, in two groups four hours apart. File 2 existed in the seven
  // loaded earlier, so an index for it now would mean that something of the old list was left
  // behind.
  SessionList two;
  ASSERT_TRUE(two.Load({File(8, 0, 0, 60), File(12, 0, 0, 60)}));
  m.Reset(two, DefaultSkin());
  EXPECT_EQ(m.rowCount(), 2);
  EXPECT_EQ(m.FileCount(), 2);
  EXPECT_FALSE(m.FileIndex(2).isValid());
  m.Clear();
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_EQ(m.FileCount(), 0);
  EXPECT_TRUE(m.CheckedRows().empty());
  EXPECT_FALSE(m.GroupIndex(0).isValid());
}

TEST(RecordingGridModelTable, CellsShowThePlanAndMapToRecordingsInBothOrientations) {
  const SessionList sessions = Sessions();
  const SkinRecord& skin = DefaultSkin();
  RecordingModel m;
  m.Reset(sessions, skin);
  for (const bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    RecordingGridModel grid(&m);
    // A vertical plan has its header in row 0 and the recordings below it, a horizontal one has it
    // in column 0 and the recordings to the right. Everything in this loop that depends on
    // `vertical` swaps rows and columns for that reason.
    const GridPlan plan = MakeGridPlan(sessions.Records(), vertical, vertical ? QSize(292, 300) : QSize(800, 45), skin);
    grid.SetPlan(plan);
    // The header line is the table's header, not a cell.
    ASSERT_EQ(grid.rowCount(), vertical ? plan.rows - 1 : plan.rows);
    ASSERT_EQ(grid.columnCount(), vertical ? plan.columns : plan.columns - 1);
    for (int i = 0; i < (vertical ? plan.columns : plan.rows); ++i) {
      // The plan's header places have no cell in the table. Their texts are reached through
      // headerData(), with the plan's column as the section when vertical and its row when
      // horizontal.
      EXPECT_FALSE((vertical ? grid.CellOf(0, i) : grid.CellOf(i, 0)).isValid()) << i;
      EXPECT_EQ(grid.headerData(i, vertical ? Qt::Horizontal : Qt::Vertical).toString(),
                vertical ? plan.At(0, i).text : plan.At(i, 0).text);
    }
    // Every cell shows what the plan says, and a recording's cell is that
    // recording's line.
    for (int r = vertical ? 1 : 0; r < plan.rows; ++r) {
      for (int c = vertical ? 0 : 1; c < plan.columns; ++c) {
        SCOPED_TRACE(QString("%1,%2").arg(r).arg(c).toStdString());
        const QModelIndex cell = grid.CellOf(r, c);
        ASSERT_TRUE(cell.isValid());
        EXPECT_EQ(grid.PlanRowOf(cell), r);
        EXPECT_EQ(grid.PlanColumnOf(cell), c);
        const GridCellLook& look = plan.At(r, c);
        EXPECT_EQ(cell.data().toString(), look.text);
        EXPECT_EQ(Fore(cell), look.textColour);
        EXPECT_EQ(Back(cell), look.back);
        EXPECT_EQ(cell.data(Qt::DecorationRole).isNull(), look.image < 0);
        // The header takes place 0, so recording 0 is at 1 and recording 6 at 7. A plan may go on
        // past the last recording to fill its size. Those cells show the plan's look but give file
        // -1, cannot be selected and map to nothing.
        const int file = vertical ? r - 1 : c - 1;
        const bool recording = file < m.FileCount();
        EXPECT_EQ(grid.FileAt(cell), recording ? file : -1);
        EXPECT_EQ(bool(grid.flags(cell) & Qt::ItemIsSelectable), recording);
        if (!recording) {
          EXPECT_FALSE(grid.ToRecordings(cell).isValid());
          continue;
        }
        const int line = vertical ? c : r;
        EXPECT_EQ(grid.LineAt(cell), line);
        // The two mappings have to undo each other. A selection or a change carried from one model
        // to the other and back would otherwise end on another cell.
        EXPECT_EQ(grid.ToRecordings(cell), m.FileIndex(file, line));
        EXPECT_EQ(grid.FromRecordings(m.FileIndex(file, line)), cell);
        EXPECT_EQ(cell.data(RecordingModel::FileRole).toInt(), file);
        EXPECT_EQ(cell.data(RecordingModel::GroupRole).toInt(), sessions.Records()[size_t(file)].group);
        EXPECT_EQ(plan.RowOf(file) == r && plan.ColumnOf(file) == c, line == 1);
      }
    }
  }
  // Nothing loaded: the plan's empty cells, none to choose.
  RecordingModel none;
  RecordingGridModel empty(&none);
  // With no recordings the plan still has cells to fill the given size, which is why the row count
  // is above zero here while the recording model has no rows.
  empty.SetPlan(MakeGridPlan({}, true, QSize(200, 100), skin));
  ASSERT_GT(empty.rowCount(), 0);
  EXPECT_EQ(empty.FileAt(empty.index(0, 0)), -1);
  EXPECT_FALSE(empty.flags(empty.index(0, 1)) & Qt::ItemIsSelectable);
}

TEST(RecordingGridModelTable, AnUnlockInTheModelShowsInTheCellsAndIsAnnounced) {
  const SessionList sessions = Sessions();
  const SkinRecord& skin = DefaultSkin();
  RecordingModel m;
  m.Reset(sessions, skin);
  for (const bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    // The first pass leaves group 1 unlocked, so the model is loaded again to give the second pass
    // a locked cell to start from.
    m.Reset(sessions, skin);
    RecordingGridModel grid(&m);
    const GridPlan plan = MakeGridPlan(sessions.Records(), vertical, QSize(292, 300), skin);
    grid.SetPlan(plan);
    // This index is kept across the unlock. That works because an unlock changes data only: there
    // is no reset and no row comes or goes, so the index still names recording 3's date cell.
    const QModelIndex when = grid.CellOf(plan.RowOf(3), plan.ColumnOf(3));
    ASSERT_EQ(Back(when), skin.lockedBack);
    ASSERT_FALSE(when.data(Qt::DecorationRole).isNull());
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    m.SetUnlocked(1);
    EXPECT_EQ(Back(when), kWhite);
    EXPECT_TRUE(when.data(Qt::DecorationRole).isNull());
    EXPECT_FALSE(when.data(RecordingModel::LockedRole).toBool());
    // The change names the cells of recordings 2 to 4.
    bool covered = false;
    // The test asks for a range containing the cell, not for an exact one, because the three
    // recordings run down the rows in one orientation and along the columns in the other.
    for (const QList<QVariant>& args : changed) {
      const QModelIndex from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
      if (from.row() <= when.row() && to.row() >= when.row() && from.column() <= when.column() &&
          to.column() >= when.column())
        covered = true;
    }
    EXPECT_TRUE(covered);
    // The plan itself is as it was: only the cells read the model.
    EXPECT_EQ(plan.At(plan.RowOf(3), plan.ColumnOf(3)).back, skin.lockedBack);
  }
}

// --- both views over one model, shown -----------------------------------

namespace {

// The colour at `at` of what `view` shows now.
QColor ShownAt(QAbstractItemView* view, QPoint at) {
  // grab() paints the viewport at once, so no paint event has to be waited for. The image is in
  // device pixels and `at` in logical ones: at a ratio of 2, the point (100, 20) is read at (200,
  // 40).
  return view->viewport()->grab().toImage().pixelColor(at * view->viewport()->devicePixelRatioF());
}

}  // namespace

TEST(RecordingViewsShown, AnUnlockOrTickThroughTheModelShowsInBothViewsAndAUserTickReachesTheModel) {
  const SessionList sessions = Sessions();
  const SkinRecord& skin = DefaultSkin();
  // The model is declared before the window and so destroyed after it. The window owns both views,
  // which point to the model, and takes them down first.
  RecordingModel m;
  QWidget window;
  window.resize(900, 500);
  auto* list = new RecordingList(&m, &window);
  list->setGeometry(0, 250, 880, 200);
  auto* grid = new RecordingGrid(&m, &window);
  grid->setGeometry(0, 0, 300, 240);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The model is filled after the views are made and shown, so they have to learn of the groups
  // from its reset. The grid also needs a plan made from the same records, and the pending events
  // are handled before any rectangle is read.
  m.Reset(sessions, skin);
  grid->Apply(MakeGridPlan(sessions.Records(), true, grid->size(), skin));
  QCoreApplication::processEvents();

  // Away from texts and pictures: the right end of the list's last column
  // and of the grid's ID column.
  const QRect row = list->RowRect(1);
  const QPoint inList(row.right() - 4, row.center().y());
  const QRect cell = grid->visualRect(grid->IndexAt(grid->Plan().RowOf(3), 0));
  const QPoint inGrid(cell.right() - 4, cell.center().y());
  EXPECT_EQ(ShownAt(list, inList), skin.lockedBack);
  EXPECT_EQ(ShownAt(grid, inGrid), skin.lockedBack);
  EXPECT_EQ(list->model()->index(1, 0).data().toString(), "002" + UiText(174));

  // Nothing but the model is told of the unlock. The pixels below turn white only if each view
  // reads the state from the model when it paints.
  m.SetUnlocked(1);
  EXPECT_EQ(ShownAt(list, inList), kWhite);
  EXPECT_EQ(ShownAt(grid, inGrid), kWhite);
  EXPECT_EQ(list->model()->index(1, 0).data().toString(), "002");
  EXPECT_TRUE(grid->model()->data(grid->IndexAt(grid->Plan().RowOf(3), 1), Qt::DecorationRole).isNull());

  // A tick by the program shows in the list's box; a user's click on a box
  // reaches the model and chooses no row.
  QSignalSpy clicked(list, &RecordingList::rowClicked);
  m.SetChecked(2, true);
  EXPECT_EQ(list->model()->index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  const QRect box = list->RowRect(3);
  // The place of the box depends on the style, so the style is asked for it with the options the
  // list would use for this row. The features matter: without the check indicator no room is set
  // aside for a box, and text and icon take part in the layout.
  QStyleOptionViewItem opt;
  opt.initFrom(list);
  opt.rect = list->visualRect(m.GroupIndex(3));
  opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                 QStyleOptionViewItem::HasDecoration;
  opt.decorationSize = list->iconSize();
  const QRect indicator = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
  ASSERT_TRUE(indicator.isValid());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, indicator.center());
  // Row 2 was ticked by the program and row 3 by the click, and both end up in the same set.
  EXPECT_EQ(m.CheckedRows(), (std::vector<int>{2, 3}));
  EXPECT_EQ(clicked.count(), 0);
  // The next click on a row's text chooses it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 220, box.center().y()));
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).toInt(), 3);
  EXPECT_EQ(list->SelectedRow(), 3);
  // A grid click names the plan cell.
  QSignalSpy cellClicked(grid, &RecordingGrid::planCellClicked);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(cellClicked.count(), 1);
  // The signal counts in plan places, header included: in this vertical plan recording 3 is in
  // plan row 4, although its row in the table is 3.
  EXPECT_EQ(cellClicked.at(0).at(0).toInt(), grid->Plan().RowOf(3));
  EXPECT_EQ(cellClicked.at(0).at(1).toInt(), 0);
}
