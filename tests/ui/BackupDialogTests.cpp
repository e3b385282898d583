// The backup dialog: its rows, size estimate and request table for each
// mode (plain part), and the dialog itself under the offscreen platform.
#include <gtest/gtest.h>

#include <array>

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BackupDialog.h"
#include "BackupPlan.h"
#include "Bytes.h"
#include "CameraRecords.h"
#include "UiMessage.h"
#include "UiText.h"

using namespace zm;

namespace {

// One recording of a test play list.
struct Rec {
  const char* start;  // "YYYY-MM-DD HH:MM:SS", camera local time
  // At the 30 fps that Make sets, 1800 frames last 60 s, so recordings that start one minute apart
  // follow each other without a gap.
  uint32_t frames = 1800;
  uint16_t mib = 100;
  uint8_t lock = 0;
  uint8_t damaged = 0;
  uint8_t type = kResHD;
  uint8_t catalog = 0;
};

// Builds a list entry by writing the raw info bytes that the code under test reads back through
// its accessors. Fields not set here keep whatever a new ZMFileInfo holds.
ZMFileInfo Make(const Rec& r) {
  ZMFileInfo f;
  int y, mo, d, h, mi, s;
  // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
  // returns a value.
  EXPECT_EQ(std::sscanf(r.start, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << r.start;
  const int fields[6] = {y - 2000, mo, d, h, mi, s};
  // The six start fields lie in consecutive bytes from kStart, with the year counted from 2000 so
  // that it fits one byte: 2024 is stored as 24.
  for (int i = 0; i < 6; ++i) f.info[ZMFileInfo::kStart + i] = static_cast<uint8_t>(fields[i]);
  f.info[ZMFileInfo::kResolution] = r.type;
  f.info[ZMFileInfo::kCatalogIndex] = r.catalog;
  f.info[ZMFileInfo::kFps] = 30;
  put_le16(f.info + ZMFileInfo::kSizeMiB, r.mib);
  f.info[ZMFileInfo::kLockFlags] = r.lock;
  f.info[ZMFileInfo::kDamaged] = r.damaged;
  put_le32(f.info + ZMFileInfo::kFrames, r.frames);
  f.path = r.start;
  return f;
}

// A card's list: six groups.
//   row 0: position 0
//   row 1: positions 1-4, four minutes back to back (120, 95, 40, 300 MiB)
//   row 2: position 5 damaged (30 s), position 6 continuing its group
//   row 3: positions 7-8 locked
//   row 4: position 9 damaged, 20 s
//   row 5: position 10, side by side (2CH)
struct CardList {
  std::vector<ZMFileInfo> files;
  SessionList sessions;

  CardList() {
    // The catalog index of each entry equals its position in the list, so the tests can compare
    // headerByte16 and the ids directly with file positions. Reordering entries means renumbering
    // them.
    for (const Rec& r : std::vector<Rec>{
             {.start = "2024-05-14 07:00:00", .catalog = 0},
             {.start = "2024-05-14 08:00:00", .mib = 120, .catalog = 1},
             {.start = "2024-05-14 08:01:00", .mib = 95, .catalog = 2},
             {.start = "2024-05-14 08:02:00", .mib = 40, .catalog = 3},
             {.start = "2024-05-14 08:03:00", .mib = 300, .catalog = 4},
             {.start = "2024-05-14 09:00:00", .frames = 900, .mib = 10, .damaged = 1, .catalog = 5},
             {.start = "2024-05-14 09:00:30", .frames = 900, .mib = 10, .catalog = 6},
             {.start = "2024-05-14 10:00:00", .mib = 70, .lock = 0x02, .catalog = 7},
             {.start = "2024-05-14 10:01:00", .mib = 80, .lock = 0x08, .catalog = 8},
             {.start = "2024-05-14 11:00:00", .frames = 600, .mib = 5, .damaged = 1, .catalog = 9},
             {.start = "2024-05-14 12:00:00", .mib = 60, .type = kRes2CH, .catalog = 10},
         })
      files.push_back(Make(r));
    EXPECT_TRUE(sessions.Load(files));
    // The tests select groups by row number 0 to 5. A change in how SessionList splits groups
    // shows up here first, before it confuses the expectations further down.
    EXPECT_EQ(sessions.Rows().size(), 6u);
  }

  // listSel is a row of the group list, not a file position: 1 selects positions 1 to 4, and -1
  // stands for no selection. The folder ends in a slash because the expected output paths are the
  // folder text followed directly by the file name.
  BackupDialogInput Input(BackupMode mode, int listSel) const {
    BackupDialogInput in;
    in.mode = mode;
    in.sessions = sessions;
    in.files = files;
    in.listSel = listSel;
    in.folderPath = QStringLiteral("/media/backup/");
    return in;
  }
};

// Reduces the request table to pairs of first position and count, so that a whole table can be
// compared in one line. {1, 2} covers positions 1 and 2.
std::vector<std::pair<int, int>> Spans(const BackupDialogResult& r) {
  std::vector<std::pair<int, int>> out;
  for (const JobRequest& q : r.table) out.emplace_back(q.firstFile, q.fileCount);
  return out;
}

// Every request names its recordings as the job checks them.
void ExpectIdentities(const CardList& card, const BackupDialogResult& r) {
  for (const JobRequest& q : r.table) {
    EXPECT_EQ(q.idCount, q.fileCount);
    // The header byte belongs to the first recording of the request, also when several recordings
    // are joined.
    EXPECT_EQ(q.headerByte16, q.ids[0].catalogIndex);
    for (int k = 0; k < q.fileCount; ++k) {
      const ZMFileInfo& f = card.files[static_cast<size_t>(q.firstFile + k)];
      EXPECT_TRUE(SameRecording(q.ids[k], f.CatalogIndex(), f.Start())) << q.firstFile + k;
    }
  }
}

}  // namespace

TEST(BackupPlanTable, GroupRowsAndJoinedRequests) {
  // Uses row 1 of the card, whose four recordings of 120, 95, 40 and 300 MiB sit at positions 1 to
  // 4.
  const CardList card;
  const BackupDialogInput in = card.Input(BackupMode::Backup, 1);
  const BackupPlan plan = MakeBackupPlan(in);
  ASSERT_FALSE(plan.noSelection);
  ASSERT_EQ(plan.rows.size(), 4u);
  // The id joins the group's number and the recording's place in it, both counted from one: list
  // row 1, first recording, gives G2-1.
  EXPECT_EQ(plan.rows[0].id, QStringLiteral("G2-1"));
  EXPECT_EQ(plan.rows[3].id, QStringLiteral("G2-4"));
  EXPECT_EQ(plan.rows[1].start, QStringLiteral("2024/05/14 08:01:00"));
  // The end time is derived from the length: 1800 frames at 30 fps add 60 s to 08:01:00.
  EXPECT_EQ(plan.rows[1].end, QStringLiteral("2024/05/14 08:02:00"));
  // A row keeps its position in the whole file list, not in the group: plan row 2 is file 3, since
  // the group begins at file 1.
  EXPECT_EQ(plan.rows[2].position, 3);
  EXPECT_EQ(plan.rows[3].size, 300);
  EXPECT_FALSE(plan.fixedChoice);
  EXPECT_FALSE(plan.channelChoice);

  // Rows 1, 2 and 4: the first two form one request.
  const std::vector<bool> checked = {true, true, false, true};
  // 120 + 95 + 300 = 515; the 40 MiB recording is left unchecked.
  EXPECT_EQ(BackupSizeText(plan, checked), QStringLiteral("515  MB"));
  QString error;
  const BackupDialogResult r = BuildBackupResult(in, plan, checked, 3, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_TRUE(r.started);
  const int d = 1;
  // Checked neighbours are joined until a gap. Position 3 is unchecked, so positions 1 and 2 make
  // one request and position 4 starts another.
  EXPECT_EQ(Spans(r), (std::vector<std::pair<int, int>>{{d, 2}, {d + 3, 1}}));
  // A request's output is named after the start of its first recording, so the joined one carries
  // 08:00:00 and nothing is named after 08:01:00.
  EXPECT_STREQ(r.table[0].outPath, "/media/backup/F2024-05-14-08-00-00");
  EXPECT_STREQ(r.table[1].outPath, "/media/backup/F2024-05-14-08-03-00");
  EXPECT_EQ(r.table[0].headerByte16, 1);
  EXPECT_EQ(r.table[1].headerByte16, 4);
  // Progress counts seconds of recording, not megabytes: three checked recordings of 60 s each.
  EXPECT_EQ(r.progressTotal, 180);
  EXPECT_EQ(r.channel, 3);
  EXPECT_TRUE(r.unlockedPositions.empty());
  ExpectIdentities(card, r);

  // Nothing checked: no job, nothing to undo in the window.
  const BackupDialogResult none = BuildBackupResult(in, plan, {false, false, false, false}, 3, &error);
  EXPECT_FALSE(none.started);
  EXPECT_TRUE(none.table.empty());
  EXPECT_EQ(none.progressTotal, 0);
}

// Row 3 holds positions 7 and 8 with different lock flags, 0x02 and 0x08, and both must count as
// locked. The three modes yield the same single request; the difference is that Unlock also
// reports the positions whose marks the window has to clear.
TEST(BackupPlanTable, LockedGroupIsTakenWholeAndUnlockClearsItsMarks) {
  const CardList card;
  struct Case {
    BackupMode mode;
    bool groupLocked;
  };
  for (const Case& c : {Case{BackupMode::Backup, false}, Case{BackupMode::Delete, false},
                        Case{BackupMode::Unlock, true}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const BackupDialogInput in = card.Input(c.mode, 3);
    const BackupPlan plan = MakeBackupPlan(in);
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_TRUE(plan.fixedChoice);
    EXPECT_EQ(plan.groupLocked, c.groupLocked);
    for (const BackupRow& row : plan.rows) {
      EXPECT_TRUE(row.locked);
      // Image 1 goes with a locked recording; the damaged, unlocked rows of the repair plan have
      // image 0.
      EXPECT_EQ(row.image, 1);
    }
    // The error pointer is optional: null is passed here and the result is built all the same.
    const BackupDialogResult r = BuildBackupResult(in, plan, {true, true}, 3, nullptr);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(Spans(r), (std::vector<std::pair<int, int>>{{7, 2}}));
    EXPECT_EQ(r.unlockedPositions, c.groupLocked ? std::vector<int>({7, 8}) : std::vector<int>());
  }
  // Unlock over a group without locks has nothing to offer.
  const BackupPlan open = MakeBackupPlan(card.Input(BackupMode::Unlock, 1));
  // An unlocked group gives an empty plan with groupLocked false, and the size text of an empty
  // plan is the question mark form.
  EXPECT_TRUE(open.rows.empty());
  EXPECT_FALSE(open.groupLocked);
  EXPECT_EQ(BackupSizeText(open, {}), QStringLiteral("?   MB"));
}

TEST(BackupPlanTable, RepairOffersEveryDamagedRecordOfTheList) {
  const CardList card;
  // The selected group does not matter, nor does a missing selection.
  for (int sel : {-1, 0, 4}) {
    SCOPED_TRACE(sel);
    const BackupDialogInput in = card.Input(BackupMode::Repair, sel);
    const BackupPlan plan = MakeBackupPlan(in);
    EXPECT_FALSE(plan.noSelection);
    ASSERT_EQ(plan.rows.size(), 2u);
    // In this mode the id is just the number of the group counted from one: position 5 lies in
    // list row 2, hence "3", and position 9 in row 4, hence "5".
    EXPECT_EQ(plan.rows[0].id, QStringLiteral("3"));
    EXPECT_EQ(plan.rows[1].id, QStringLiteral("5"));
    EXPECT_EQ(plan.rows[0].start, QStringLiteral("2024/05/14 09:00:00"));
    EXPECT_EQ(plan.rows[0].end, QStringLiteral("??: ??: ??"));
    EXPECT_EQ(plan.rows[0].size, 30);  // the duration, not the size
    // 600 frames at 30 fps are 20 s, as 900 frames are 30 s in the row before.
    EXPECT_EQ(plan.rows[1].size, 20);
    EXPECT_EQ(plan.rows[0].image, 0);

    const BackupDialogResult r = BuildBackupResult(in, plan, {true, true}, 1, nullptr);
    ASSERT_TRUE(r.started);
    // One request per damaged recording, never joined, each naming the
    // damaged recording itself; listPos is where its group ends.
    EXPECT_EQ(Spans(r), (std::vector<std::pair<int, int>>{{5, 1}, {9, 1}}));
    EXPECT_EQ(r.table[0].headerByte16, 5);
    // The group of the first damaged recording covers positions 5 and 6, so it ends at 6. Position
    // 9 is alone in its group and is its own end.
    EXPECT_EQ(r.table[0].listPos, 6);
    EXPECT_EQ(r.table[1].headerByte16, 9);
    EXPECT_EQ(r.table[1].listPos, 9);
    EXPECT_EQ(r.progressTotal, 30 + 20);
    // Channel 1 was passed in, yet the result says 3, because this plan offers no channel choice.
    EXPECT_EQ(r.channel, 3);
    ExpectIdentities(card, r);
  }
}

TEST(BackupPlanTable, SizeTexts) {
  // Makes a plan by hand with just a mode and row sizes. BackupSizeText needs no more, so sizes
  // can be tried that the card's list doesn't contain, such as fractions and a negative one.
  auto plan = [](BackupMode mode, std::vector<double> sizes) {
    BackupPlan p;
    p.mode = mode;
    for (double s : sizes) {
      BackupRow row;
      row.size = s;
      p.rows.push_back(row);
    }
    return p;
  };
  struct Case {
    BackupPlan plan;
    std::vector<bool> checked;
    const char* text;
  };
  // The sum is cut to a whole number after adding: 0.4 + 2.9 = 3.3 gives 3, where cutting each row
  // first would give 2. A checked sum of 0 is raised to 1, while a negative sum or no check gives
  // the question mark. Repair gives the question mark in any case, since its row sizes are
  // seconds.
  const Case cases[] = {
      {plan(BackupMode::Backup, {120, 95, 300}), {true, true, true}, "515  MB"},
      {plan(BackupMode::Backup, {120, 95, 300}), {false, true, false}, "95  MB"},
      {plan(BackupMode::Backup, {120, 95, 300}), {false, false, false}, "?   MB"},
      {plan(BackupMode::Delete, {0, 0}), {false, true}, "1  MB"},  // something chosen, however small
      {plan(BackupMode::Delete, {0, 0}), {false, false}, "?   MB"},
      {plan(BackupMode::Unlock, {0.4, 2.9}), {true, true}, "3  MB"},  // the sum's whole part
      {plan(BackupMode::Backup, {-5}), {true}, "?   MB"},
      {plan(BackupMode::Backup, {}), {}, "?   MB"},
      {plan(BackupMode::Repair, {30, 20}), {false, true}, "?   MB"},
      {plan(BackupMode::Repair, {30, 20}), {false, false}, "?   MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupSizeText(c.plan, c.checked), QString::fromLatin1(c.text));
}

TEST(BackupPlanTable, ChannelChoiceOnlyForBackupOfASideBySideGroup) {
  const CardList card;
  struct Case {
    BackupMode mode;
    int row;
    int chosen;
    bool offered;
    int channel;
  };
  // Each case names the button chosen and the channel expected. The choice counts only where it
  // was offered; in the other cases the result falls back to 3, even for the side by side group in
  // Kml and Delete mode.
  const Case cases[] = {
      {BackupMode::Backup, 5, 1, true, 1},  {BackupMode::Backup, 5, 2, true, 2},
      {BackupMode::Backup, 5, 3, true, 3},  {BackupMode::Backup, 0, 1, false, 3},
      {BackupMode::Kml, 5, 1, false, 3},    {BackupMode::Delete, 5, 2, false, 3},
  };
  for (const Case& c : cases) {
    // Packs mode and chosen channel into one number for the failure message.
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.chosen);
    const BackupDialogInput in = card.Input(c.mode, c.row);
    const BackupPlan plan = MakeBackupPlan(in);
    EXPECT_EQ(plan.channelChoice, c.offered);
    // One check mark is enough because rows 0 and 5 each hold a single recording.
    EXPECT_EQ(BuildBackupResult(in, plan, {true}, c.chosen, nullptr).channel, c.channel);
  }
}

TEST(BackupPlanTable, BadSelectionOrOverlongFolderStartsNothing) {
  const CardList card;
  // The card has rows 0 to 5, so 6 is the first index past the end and -1 is no selection.
  for (int sel : {-1, 6}) {
    const BackupDialogInput in = card.Input(BackupMode::Delete, sel);
    const BackupPlan plan = MakeBackupPlan(in);
    EXPECT_TRUE(plan.noSelection) << sel;
    EXPECT_TRUE(plan.rows.empty());
    EXPECT_FALSE(BuildBackupResult(in, plan, {}, 3, nullptr).started);
  }
  // A folder whose output names do not fit a request: an error, no job.
  BackupDialogInput in = card.Input(BackupMode::Backup, 0);
  // 300 letters and the slash make a folder of 301 characters before the file name is even added.
  in.folderPath = QString(300, QLatin1Char('x')) + QLatin1Char('/');
  const BackupPlan plan = MakeBackupPlan(in);
  QString error;
  const BackupDialogResult r = BuildBackupResult(in, plan, {true}, 3, &error);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.table.empty());
  EXPECT_FALSE(error.isEmpty());
}

// --- the dialog -------------------------------------------------------------

namespace {

class BackupDialogWidget : public ::testing::Test {
 protected:
  // Messages go into m_shown, so a test can check text, caption and icon, or that there was no
  // message.
  void SetUp() override {
    SetMessageHook([this](const QString& t, const QString& c, MsgIcon i) { m_shown.push_back({t, c, i}); });
  }
  // Both hooks outlive a single test. The message hook holds this fixture's address and an exec
  // hook may refer to a test's local variables, so both must be cleared before the next test runs.
  void TearDown() override {
    SetMessageHook({});
    BackupDialog::SetExecHook({});
  }

  struct Shown {
    QString text, caption;
    MsgIcon icon;
  };
  std::vector<Shown> m_shown;
  CardList m_card;
};

QTreeWidgetItem* Row(BackupDialog& d, int i) { return d.List()->topLevelItem(i); }

}  // namespace

TEST_F(BackupDialogWidget, ModeTextsAndColumns) {
  struct Case {
    BackupMode mode;
    int title, button, selectAll;
    const char* size;  // nullptr: hidden
  };
  // Row 0 is selected but nothing is checked yet. A new dialog starts with "0   MB" in the modes
  // that show a size, apart from Repair; this differs from the "?   MB" that appears once checks
  // have been set and removed.
  const Case cases[] = {
      {BackupMode::Repair, 172, 172, 173, "?   MB"},    {BackupMode::Delete, 349, 349, 350, "0   MB"},
      {BackupMode::Unlock, 32791, 32791, 32797, "0   MB"}, {BackupMode::Kml, 141, 141, 140, nullptr},
      {BackupMode::Backup, 421, 422, 423, "0   MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    BackupDialog d(m_card.Input(c.mode, 0));
    EXPECT_EQ(d.windowTitle(), UiText(c.title));
    EXPECT_EQ(d.ActionButton()->text(), UiText(c.button));
    EXPECT_EQ(d.SelectAll()->text(), UiText(c.selectAll));
    // isVisibleTo asks whether the label would be visible if the dialog were shown. The dialogs of
    // this loop are never shown, so isVisible would be false for every mode.
    EXPECT_EQ(d.SizeLabel()->isVisibleTo(&d), c.size != nullptr);
    if (c.size) {
      EXPECT_EQ(d.SizeLabel()->text(), QString::fromLatin1(c.size));
    }
    EXPECT_FALSE(d.ChannelBox()->isVisibleTo(&d));
    // Button 3 is preselected even while the channel box is hidden, which agrees with the fallback
    // channel of the plan.
    EXPECT_TRUE(d.ChannelButton(3)->isChecked());
  }
  BackupDialog d(m_card.Input(BackupMode::Backup, 1));
  ASSERT_EQ(d.List()->columnCount(), 3);
  EXPECT_EQ(d.List()->headerItem()->text(0), UiText(102));
  EXPECT_EQ(d.List()->headerItem()->text(2), UiText(104));
  ASSERT_EQ(d.List()->topLevelItemCount(), 4);
  // The usual widths, wider where a time would be cut short, and the list
  // wide enough for all three columns.
  const QFontMetrics metrics(d.List()->font());
  for (int c : {0, 1, 2}) {
    // The array holds the least width of each column; the two time columns must also exceed the
    // width of their text in the list's own font, so a large font widens them.
    EXPECT_GE(d.List()->columnWidth(c), (std::array<int, 3>{80, 120, 130})[c]) << c;
    if (c > 0) {
      EXPECT_GT(d.List()->columnWidth(c), metrics.horizontalAdvance(Row(d, 3)->text(c))) << c;
    }
  }
  EXPECT_GE(d.List()->minimumWidth(),
            d.List()->columnWidth(0) + d.List()->columnWidth(1) + d.List()->columnWidth(2));
  EXPECT_EQ(Row(d, 3)->text(0), QStringLiteral("G2-4"));
  EXPECT_EQ(Row(d, 3)->text(1), QStringLiteral("2024/05/14 08:03:00"));
  // An empty icon would return a null pixmap of size 0 by 0, so this shows that the row really has
  // a picture.
  EXPECT_EQ(Row(d, 3)->icon(0).pixmap(16, 16).size(), QSize(16, 16));
  EXPECT_EQ(Row(d, 3)->checkState(0), Qt::Unchecked);
  // The side-by-side group offers the channels.
  BackupDialog twoCh(m_card.Input(BackupMode::Backup, 5));
  EXPECT_TRUE(twoCh.ChannelBox()->isVisibleTo(&twoCh));
  EXPECT_EQ(twoCh.ChannelButton(1)->text(), UiText(425));
}

TEST_F(BackupDialogWidget, ChecksUpdateTheSizeAndTheActionBuildsTheRequests) {
  BackupDialog d(m_card.Input(BackupMode::Backup, 1));
  d.show();
  // Setting the state from code takes the same path as a user's tick: the size label must follow
  // without a further call.
  for (int i : {0, 1, 3}) Row(d, i)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(d.SizeLabel()->text(), QStringLiteral("515  MB"));

  // With three of four rows checked, a click checks the missing one too, giving 120 + 95 + 40 +
  // 300 = 555. The second click clears all rows.
  QTest::mouseClick(d.SelectAll(), Qt::LeftButton);
  EXPECT_EQ(d.Checked(), std::vector<bool>(4, true));
  EXPECT_EQ(d.SizeLabel()->text(), QStringLiteral("555  MB"));
  QTest::mouseClick(d.SelectAll(), Qt::LeftButton);
  EXPECT_EQ(d.Checked(), std::vector<bool>(4, false));
  EXPECT_EQ(d.SizeLabel()->text(), QStringLiteral("?   MB"));

  for (int i : {0, 1, 3}) Row(d, i)->setCheckState(0, Qt::Checked);
  QTest::mouseClick(d.ActionButton(), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  const BackupDialogResult& r = d.Result();
  ASSERT_TRUE(r.started);
  // The same checks gave the same spans in the plan test, so the dialog passes its check marks on
  // in row order.
  EXPECT_EQ(Spans(r), (std::vector<std::pair<int, int>>{{1, 2}, {4, 1}}));
  EXPECT_STREQ(r.table[1].outPath, "/media/backup/F2024-05-14-08-03-00");
  EXPECT_TRUE(m_shown.empty());

  // Nothing checked: the dialog closes without a job.
  BackupDialog empty(m_card.Input(BackupMode::Backup, 1));
  empty.show();
  QTest::mouseClick(empty.ActionButton(), Qt::LeftButton);
  EXPECT_TRUE(empty.isHidden());
  EXPECT_FALSE(empty.Result().started);

  // The chosen channel of a side-by-side group reaches the result.
  BackupDialog twoCh(m_card.Input(BackupMode::Backup, 5));
  twoCh.show();
  // The channel is picked before the row is checked; the later check must not reset it.
  QTest::mouseClick(twoCh.ChannelButton(2), Qt::LeftButton);
  Row(twoCh, 0)->setCheckState(0, Qt::Checked);
  QTest::mouseClick(twoCh.ActionButton(), Qt::LeftButton);
  EXPECT_EQ(twoCh.Result().channel, 2);
}

TEST_F(BackupDialogWidget, LockedGroupOpensCheckedAndFixed) {
  BackupDialog d(m_card.Input(BackupMode::Unlock, 3));
  ASSERT_EQ(d.List()->topLevelItemCount(), 2);
  EXPECT_EQ(d.Checked(), std::vector<bool>(2, true));
  EXPECT_FALSE(d.List()->isEnabled());
  EXPECT_TRUE(d.SelectAll()->isChecked());
  EXPECT_FALSE(d.SelectAll()->isEnabled());
  // 70 + 80 MiB, shown from the start because the rows open checked.
  EXPECT_EQ(d.SizeLabel()->text(), QStringLiteral("150  MB"));
  // The hook plays the user: it gets the dialog once it is visible and presses the action button.
  // Without it nothing in this test would end the dialog.
  BackupDialog::SetExecHook([](BackupDialog& shown) {
    EXPECT_TRUE(shown.isVisible());
    QTest::mouseClick(shown.ActionButton(), Qt::LeftButton);
  });
  // The spy has to exist before Begin, because finished is expected to have been emitted by the
  // time Begin returns.
  QSignalSpy finished(&d, &QDialog::finished);
  d.Begin();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
  ASSERT_TRUE(d.Result().started);
  EXPECT_EQ(d.Result().unlockedPositions, (std::vector<int>{7, 8}));
}

TEST_F(BackupDialogWidget, NoSelectedGroupWarnsAndEndsAtOnce) {
  BackupDialog d(m_card.Input(BackupMode::Kml, -1));
  bool shown = false;
  // Records whether the dialog was ever presented. The flag must stay false, since the warning
  // replaces the dialog.
  BackupDialog::SetExecHook([&shown](BackupDialog&) { shown = true; });
  QSignalSpy finished(&d, &QDialog::finished);
  d.Begin();
  ASSERT_EQ(finished.count(), 1);
  // The caller still gets a finished signal, with Rejected, so it can clean up in the same way as
  // after a cancelled dialog.
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.Result().started);
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].text, UiText(303));
  EXPECT_EQ(m_shown[0].caption, UiText(147));
  EXPECT_EQ(m_shown[0].icon, MsgIcon::Warning);
}

TEST_F(BackupDialogWidget, OverlongFolderIsReportedAndTheDialogStays) {
  BackupDialogInput in = m_card.Input(BackupMode::Backup, 0);
  in.folderPath = QString(300, QLatin1Char('x')) + QLatin1Char('/');
  BackupDialog d(in);
  d.show();
  Row(d, 0)->setCheckState(0, Qt::Checked);
  QTest::mouseClick(d.ActionButton(), Qt::LeftButton);
  // A failed build must leave the dialog open with no started result; the error reaches the user
  // through the message hook instead.
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(d.Result().started);
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].icon, MsgIcon::Error);
}
