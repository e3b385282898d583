// The recording list and grid: what the grid plan shows for a set of
// recordings, and what the window's list and grid show and do with the
// demo card.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "CameraTimeFormat.h"
#include "DebugTrace.h"
#include "DisplayView.h"
#include "GridPlan.h"
#include "PlayerMessages.h"
#include "RecordingViews.h"
#include "UiTestSupport.h"
#include "UiText.h"

using namespace zm;
using namespace zm::test;

namespace {

// A recording of the grid: start (camera local time), group, lock bits,
// damaged.
GridFileRec Rec(const char* start, int group, uint8_t flags = 0, bool damaged = false) {
  int y, mo, d, h, mi, s;
  EXPECT_EQ(std::sscanf(start, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
  const uint8_t six[6] = {uint8_t(y - 2000), uint8_t(mo), uint8_t(d), uint8_t(h), uint8_t(mi), uint8_t(s)};
  GridFileRec r;
  r.tStart = CameraTimeToSeconds(six);
  r.group = group;
  r.flags = flags;
  r.damaged = damaged ? 1 : 0;
  r.type = 1;
  return r;
}

const QColor kWhite(255, 255, 255), kGrey(128, 128, 128);

}  // namespace

TEST(GridPlanTable, VerticalCellsTextsColoursImagesAndSizes) {
  const SkinRecord skin = DefaultSkin();
  const std::vector<GridFileRec> recs = {
      Rec("2024-05-14 08:12:03", 0), Rec("2024-05-14 08:12:33", 0),
      Rec("2024-05-15 17:46:20", 1, 0x0A), Rec("2024-05-15 17:46:40", 1, 0x02), Rec("2024-05-15 17:46:55", 1, 0x08),
      Rec("2024-05-16 21:05:20", 2, 0, true)};
  // 240 pixels high: (240 - 23) / 24 + 1 = 10 lines fit, more than 1 + 6.
  const GridPlan plan = MakeGridPlan(recs, true, QSize(292, 240), skin);
  ASSERT_EQ(plan.rows, 10);
  ASSERT_EQ(plan.columns, 2);
  EXPECT_EQ(plan.columnWidths, (std::vector<int>{50, 292 - 72}));
  EXPECT_EQ(plan.rowHeights[0], 21);
  EXPECT_EQ(plan.rowHeights[9], 24);
  EXPECT_EQ(plan.At(0, 0).text, UiText(453));
  EXPECT_EQ(plan.At(0, 1).text, UiText(440));
  EXPECT_EQ(plan.At(0, 0).back, skin.gridHeaderBack);
  EXPECT_EQ(plan.At(0, 1).textColour, skin.gridHeaderText);

  struct Expect {
    int row;
    const char* id;
    const char* when;
    QColor text, back;
    int image;
  };
  const Expect expect[] = {
      {1, "G1-1", "        2024/05/14  08:12:03 ", skin.listText, kWhite, -1},
      {2, "G1-2", "        2024/05/14  08:12:33 ", skin.listText, kWhite, -1},
      {3, "G2-1", " 2024/05/15  17:46:20 ", skin.lockedText, skin.lockedBack, 5},
      {4, "G2-2", " 2024/05/15  17:46:40 ", skin.lockedText, skin.lockedBack, 3},
      {5, "G2-3", " 2024/05/15  17:46:55 ", skin.lockedText, skin.lockedBack, 4},
      {6, "G3-1", " 2024/05/16  21:05:20 ", skin.damagedText, skin.damagedBack, 2},
  };
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(plan.At(e.row, 0).text, e.id);
    EXPECT_EQ(plan.At(e.row, 1).text, e.when);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(plan.At(e.row, c).textColour, e.text);
      EXPECT_EQ(plan.At(e.row, c).back, e.back);
    }
    EXPECT_EQ(plan.At(e.row, 0).image, -1);  // pictures in the date column only
    EXPECT_EQ(plan.At(e.row, 1).image, e.image);
  }
  // Lines without a recording stay empty.
  EXPECT_TRUE(plan.At(7, 0).text.isEmpty());
  EXPECT_TRUE(plan.At(9, 1).text.isEmpty());

  // More recordings than fit: one line each plus the header.
  // More recordings than fit, and more than a card's catalog holds (a
  // folder): one line each plus the header.
  const std::vector<GridFileRec> many(300, Rec("2024-05-14 08:12:03", 0));
  const GridPlan tall = MakeGridPlan(many, true, QSize(292, 240), skin);
  ASSERT_EQ(tall.rows, 301);
  EXPECT_EQ(tall.At(300, 0).text, "G1-300");
  // A narrow grid keeps a usable date column.
  EXPECT_EQ(MakeGridPlan(recs, true, QSize(10, 240), skin).columnWidths[1], 50);
}

TEST(GridPlanTable, HorizontalLabelsColoursAndColumnWidths) {
  const SkinRecord skin = DefaultSkin();
  struct Case {
    int count;
    int width;  // of the recording columns
  };
  for (const Case c : {Case{1, 800}, Case{4, 200}, Case{10, 80}, Case{11, 80}}) {
    SCOPED_TRACE(c.count);
    std::vector<GridFileRec> recs;
    for (int i = 0; i < c.count; ++i) recs.push_back(Rec("2024-05-14 08:12:03", i < 2 ? 0 : 1, i == 3 ? 0x02 : 0));
    const GridPlan plan = MakeGridPlan(recs, false, QSize(800, 45), skin);
    EXPECT_EQ(plan.rows, 2);
    EXPECT_EQ(plan.columns, std::max(c.count + 1, GridCellsThatFit(45)));
    EXPECT_EQ(plan.fixedColumns, 1);
    EXPECT_EQ(plan.columnWidths[0], 44);
    EXPECT_EQ(plan.columnWidths[1], c.width);
    EXPECT_EQ(plan.At(0, 0).text, UiText(453));
    EXPECT_TRUE(plan.At(1, 0).text.isEmpty());
    EXPECT_EQ(plan.At(0, 1).text, "G1-1  2024/05/14");
    EXPECT_EQ(plan.At(1, 1).text, " 08:12:03 ");
    if (c.count >= 3) {
      EXPECT_EQ(plan.At(0, 3).text, "G2-1  2024/05/14");
    }
    // The label line is header-coloured; the times grey on white, or
    // in the locked colours with the picture of the lock bits.
    EXPECT_EQ(plan.At(0, 1).textColour, kWhite);
    EXPECT_EQ(plan.At(0, 1).back, kGrey);
    EXPECT_EQ(plan.At(1, 1).textColour, kGrey);
    EXPECT_EQ(plan.At(1, 1).back, kWhite);
    if (c.count >= 4) {
      EXPECT_EQ(plan.At(1, 4).back, skin.lockedBack);
      EXPECT_EQ(plan.At(1, 4).image, 3);
    }
  }
  // Nothing loaded: header only, every cell that fits, no texts.
  const GridPlan empty = MakeGridPlan({}, false, QSize(800, 200), skin);
  EXPECT_TRUE(empty.empty);
  ASSERT_EQ(empty.columns, GridCellsThatFit(200));
  EXPECT_EQ(empty.At(0, 0).text, UiText(453));
  EXPECT_TRUE(empty.At(0, 1).text.isEmpty());
  EXPECT_TRUE(empty.At(1, 1).text.isEmpty());
}

TEST(GridPlanTable, CurrentIndexWrapsAtTheLineCount) {
  struct Case {
    int value, lines, expect;
  } cases[] = {{1, 13, 1}, {12, 13, 12}, {13, 13, 1}, {14, 13, 2}, {5, 1, 5}, {5, 0, 5}};
  for (const Case& c : cases) EXPECT_EQ(WrappedGridIndex(c.value, c.lines), c.expect) << c.value << " " << c.lines;
}

// --- the window with the demo card ---------------------------------------

namespace {

// What a real double click is made of: press, release, a press that is a
// double click, release.
void DoubleClick(QWidget* target, QPoint at) {
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
  QTest::mouseDClick(target, Qt::LeftButton, {}, at);
  QTest::mouseRelease(target, Qt::LeftButton, {}, at);
}

class RecordingViewsTest : public MainWindowTest {
 protected:
  // Real mouse clicks on a list row and a grid cell (plan coordinates).
  void ClickRow(int row, bool twice = false) {
    RecordingList* list = m_window->List();
    const QRect r = list->RowRect(row);
    const QPoint at(r.left() + 120, r.center().y());  // on the text, not the check box
    if (twice) {
      DoubleClick(list->viewport(), at);
    } else {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }
    Settle(*m_window);
  }
  // A real click on a row's check box.
  void TickRow(int row) {
    RecordingList* list = m_window->List();
    const QRect r = list->RowRect(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
    Settle(*m_window);
  }
  void ClickCell(int row, int column, bool twice = false) {
    RecordingGrid* grid = m_window->Grid();
    const QModelIndex cell = grid->IndexAt(row, column);
    ASSERT_TRUE(cell.isValid());
    grid->scrollTo(cell);
    const QPoint at = grid->visualRect(cell).center();
    if (twice) {
      DoubleClick(grid->viewport(), at);
    } else {
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    }
    Settle(*m_window);
  }
  bool Playing() const { return ZMPlayer_IsPlaying(m_window->Player()); }
};

}  // namespace

TEST_F(RecordingViewsTest, TheDemoCardFillsTheListAndTheGrid) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  RecordingList* list = w.List();
  RecordingModel* recordings = w.Recordings();
  ASSERT_EQ(recordings->GroupCount(), 5);
  struct Row {
    const char* id;
    const char* resolution;
    const char* start;
    const char* length;
    const char* size;
  } rows[] = {
      {"001", "HD", "2024/05/14 08:12:03", "00:01:25", "59 MB"},
      {"002 -Locked", "HD", "2024/05/15 17:46:20", "00:00:50", "34 MB"},
      {"003", "2CH", "2024/05/16 21:05:00", "00:00:20", "12 MB"},
      {"004 -Damaged", "2CH", "2024/05/16 21:05:20", "", ""},
      {"005", "HD", "2024/05/18 10:30:41", "00:01:15", "53 MB"},
  };
  for (int i = 0; i < 5; ++i) {
    QAbstractItemModel* shown = list->model();
    EXPECT_EQ(shown->index(i, 0).data().toString(), rows[i].id);
    EXPECT_EQ(shown->index(i, 1).data().toString(), rows[i].resolution);
    EXPECT_EQ(shown->index(i, 2).data().toString(), rows[i].start);
    EXPECT_EQ(shown->index(i, 3).data().toString(), rows[i].length);
    EXPECT_EQ(shown->index(i, 4).data().toString(), rows[i].size);
    EXPECT_EQ(shown->index(i, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  }
  EXPECT_EQ(recordings->GroupIndex(1, 0).data(Qt::BackgroundRole).value<QBrush>().color(), DefaultSkin().lockedBack);
  EXPECT_EQ(recordings->GroupIndex(3, 0).data(Qt::BackgroundRole).value<QBrush>().color(), DefaultSkin().damagedBack);
  EXPECT_EQ(list->SelectedRow(), 0);

  // One grid cell per recording, beside the view, the first one current.
  RecordingGrid* grid = w.Grid();
  EXPECT_TRUE(grid->Plan().vertical);
  EXPECT_EQ(grid->IndexAt(1, 0).data().toString(), "G1-1");
  EXPECT_EQ(grid->IndexAt(4, 0).data().toString(), "G1-4");
  EXPECT_EQ(grid->IndexAt(5, 0).data().toString(), "G2-1");
  EXPECT_EQ(grid->IndexAt(11, 0).data().toString(), "G5-2");
  EXPECT_EQ(grid->currentIndex(), grid->IndexAt(1, 1));
  EXPECT_EQ(w.CurrentFile(), 1);
  EXPECT_EQ(w.LastFile(), 10);
}

TEST_F(RecordingViewsTest, ClicksChooseDoubleClicksPlayAndTheHeaderDoesNothing) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  ASSERT_TRUE(Playing());

  // A list click on the locked row: its first recording (index 4), first
  // picture, paused; the grid follows.
  Click(ctl::kPlay);  // paused and cleared: the next picture is the chosen one's
  ASSERT_FALSE(Playing());
  w.View()->Clear();
  ASSERT_TRUE(WaitUntil([&] { return w.View()->Shown().isNull(); }, 3000));
  ClickRow(1);
  EXPECT_FALSE(Playing());
  EXPECT_TRUE(w.Paused());
  EXPECT_EQ(w.Button(ctl::kPlay)->toolTip(), UiText(108));
  EXPECT_EQ(w.Player()->FileIndex(), 4);
  EXPECT_EQ(w.CurrentFile(), 5);
  EXPECT_EQ(w.MoveDir(), 3);
  EXPECT_EQ(w.MoveDist(), 4);
  EXPECT_EQ(w.Grid()->currentIndex(), w.Grid()->IndexAt(5, 1));
  EXPECT_EQ(w.List()->SelectedRow(), 1);
  EXPECT_TRUE(WaitUntil([&] { return !w.View()->Shown().isNull(); }, 3000));

  // A double click on a row plays it.
  ClickRow(2, true);
  EXPECT_TRUE(WaitUntil([&] { return Playing(); }, 3000));
  EXPECT_FALSE(w.Paused());
  EXPECT_EQ(w.Player()->FileIndex(), 7);
  EXPECT_TRUE(w.List()->isEnabled());

  // A grid click backwards: recording 2 (G1-2), paused; the channel
  // buttons follow its type (HD: none).
  ClickCell(2, 1);
  EXPECT_FALSE(Playing());
  EXPECT_EQ(w.Player()->FileIndex(), 1);
  EXPECT_EQ(w.CurrentFile(), 2);
  EXPECT_EQ(w.MoveDir(), 2);
  EXPECT_EQ(w.List()->SelectedRow(), 0);
  EXPECT_FALSE(w.Button(ctl::kCh1)->isEnabled());

  // A grid double click plays from the cell; the click that ends it does
  // not stop it again.
  ClickCell(3, 1, true);
  EXPECT_TRUE(WaitUntil([&] { return Playing(); }, 3000));
  EXPECT_EQ(w.Player()->FileIndex(), 2);
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  EXPECT_TRUE(Playing());

  // The header (and the plan's header line) does nothing.
  QHeaderView* header = w.Grid()->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(20, header->height() / 2));
  w.OnGridClick(0, 1);
  EXPECT_TRUE(Playing());
  EXPECT_EQ(w.CurrentFile(), 3);
  // Nor does a click past the last recording.
  w.OnGridClick(w.LastFile() + 2, 1);
  EXPECT_EQ(w.CurrentFile(), 3);
}

TEST_F(RecordingViewsTest, NextRecordingMovesTheHighlightAndStaleNoticesAreDropped) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  // From G1-4 (index 3) into the locked group; the handlers trace their
  // names.
  // Engine threads trace too: the capture is guarded.
  std::mutex traceLock;
  std::vector<std::string> trace;
  SetDebugTraceListener([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(traceLock);
    trace.push_back(line);
  });
  ClickCell(4, 1);
  ASSERT_EQ(w.CurrentFile(), 4);
  Notify(w, UM_NEXT_FILE);
  SetDebugTraceListener(nullptr);
  for (const char* line : {"CZMPLAYDlg::OnLButtonDownGrid\n", "CZMPLAYDlg::CheckGridFileIndx\n",
                           "CZMPLAYDlg::OnPlayNext 4\n", "CZMPLAYDlg::UpdateGridScroll\n"})
    EXPECT_NE(std::find(trace.begin(), trace.end(), line), trace.end()) << line;
  EXPECT_EQ(w.CurrentFile(), 5);
  EXPECT_EQ(w.List()->SelectedRow(), 1);
  EXPECT_EQ(w.Grid()->currentIndex(), w.Grid()->IndexAt(5, 1));

  // Into the two-camera recording: the channel buttons come on.
  ClickCell(7, 1);
  Notify(w, UM_NEXT_FILE);
  EXPECT_EQ(w.CurrentFile(), 8);
  EXPECT_EQ(w.List()->SelectedRow(), 2);
  EXPECT_TRUE(w.Button(ctl::kCh1)->isEnabled());

  // A change of the view size lays the grid out again and puts the
  // selection back on the current recording.
  w.SetViewSize(w.ViewSize() == 1 ? 2 : 1);
  EXPECT_EQ(w.CurrentFile(), 8);
  EXPECT_EQ(w.List()->SelectedRow(), 2);
  EXPECT_EQ(w.Grid()->currentIndex(), w.Grid()->IndexAt(8, 1));

  // A notice still queued from the playback a click stopped does not move
  // the selection.
  Settle(w);
  w.Controller()->Notices()->Post(UM_NEXT_FILE, 0, 0);
  ClickCell(2, 1);
  EXPECT_EQ(w.CurrentFile(), 2);
  EXPECT_EQ(w.List()->SelectedRow(), 0);

  // A damaged recording shows no picture of another one.
  ClickCell(9, 1);
  EXPECT_EQ(w.CurrentFile(), 9);
  EXPECT_EQ(w.List()->SelectedRow(), 3);
  EXPECT_TRUE(WaitUntil([&] { return w.View()->Shown().isNull(); }, 3000));
}

TEST_F(RecordingViewsTest, ATickTheProgramSetsNeverSwallowsTheNextClickAndATickChoosesNothing) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  // As UnLock ticks a locked group, or Save unticks what it took: the next
  // real click on another row chooses that row's first recording.
  w.Recordings()->SetChecked(1, true);
  w.Recordings()->UncheckAll();
  ClickRow(2);
  EXPECT_EQ(w.CurrentFile(), 8);
  EXPECT_EQ(w.List()->SelectedRow(), 2);
  EXPECT_EQ(w.Player()->FileIndex(), 7);
  // The user's own tick only ticks: the recording stays the one chosen.
  TickRow(4);
  ASSERT_TRUE(w.Recordings()->Checked(4));
  EXPECT_EQ(w.CurrentFile(), 8);
  EXPECT_EQ(w.Player()->FileIndex(), 7);
  // And the click after it chooses again.
  ClickRow(0);
  EXPECT_EQ(w.CurrentFile(), 1);
  EXPECT_EQ(w.Player()->FileIndex(), 0);
}
