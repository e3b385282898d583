/*
 * Checks how dashcam recording headers become sessions, list rows, grid labels and job requests. A
 * short recording description is packed into raw header bytes, loaded into a session list, and the
 * derived records, rows and texts are compared with hand-computed values. Tests for grid labels
 * and requests start from such a loaded list, so they also depend on the grouping rules. A list
 * must be loaded before its records or rows are read, and request building needs the same file
 * vector the list was loaded from, because positions index both.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "CameraTimeFormat.h"
#include "GridLabels.h"
#include "JobRequestBuilder.h"
#include "SessionList.h"
#include "TestUtil.h"

using namespace zm;

namespace {

// One recording of a test play list.
struct Rec {
  const char* start;  // "YYYY-MM-DD HH:MM:SS", camera local time
  // At the default 30 fps this gives 1800 / 30 = 60 s, so recordings one minute apart touch
  // without a gap. Zero makes the recording frameless.
  uint32_t frames = 1800;
  uint8_t fps = 30;
  // The tests treat 0x02 and 0x08 as lock bits; 0x01 does not count as locked.
  uint8_t lock = 0;
  uint8_t damaged = 0;
  uint16_t key = 0;   // header bytes 28-29
  uint16_t mib = 100;
  uint8_t type = kResHD;
  uint8_t catalog = 0;
};

// Packs a description into header bytes, so the tests go through the same byte decoding as real
// headers. The path is just the start text.
ZMFileInfo Make(const Rec& r) {
  ZMFileInfo f;
  int y, mo, d, h, mi, s;
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so need a void
  // function.
  EXPECT_EQ(std::sscanf(r.start, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << r.start;
  const int fields[6] = {y - 2000, mo, d, h, mi, s};
  // The six date and time bytes lie next to each other from kStart, with the year counted from
  // 2000: 2023 is stored as 23.
  for (int i = 0; i < 6; ++i) f.info[ZMFileInfo::kStart + i] = static_cast<uint8_t>(fields[i]);
  f.info[ZMFileInfo::kResolution] = r.type;
  f.info[ZMFileInfo::kCatalogIndex] = r.catalog;
  f.info[ZMFileInfo::kFps] = r.fps;
  put_le16(f.info + ZMFileInfo::kSizeMiB, r.mib);
  f.info[ZMFileInfo::kLockFlags] = r.lock;
  f.info[ZMFileInfo::kDamaged] = r.damaged;
  // Low byte first: key 0x0307 puts 0x07 in byte 28 and 0x03 in byte 29. Grouping tests rely on
  // this to change one byte without the other.
  put_le16(f.info + ZMFileInfo::kGroupKey, r.key);
  put_le32(f.info + ZMFileInfo::kFrames, r.frames);
  f.path = r.start;
  return f;
}

// Keeps the input order, so index i in a test's table is also position i in the loaded list.
std::vector<ZMFileInfo> MakeAll(const std::vector<Rec>& recs) {
  std::vector<ZMFileInfo> out;
  for (const Rec& r : recs) out.push_back(Make(r));
  return out;
}

// Goes through Make so that expected times use the camera time conversion of the current TZ. Only
// the start matters; the other fields stay at their defaults.
int64_t Seconds(const char* start) { return CameraTimeToSeconds(Make({.start = start}).Start()); }

// Sets TZ for the life of the guard and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied into a string because setenv may overwrite or invalidate the text getenv points to.
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // An unset variable is restored as unset, which differs from setting it to an empty value.
    // Being in a destructor, this also runs when an ASSERT leaves the test early.
    if (m_old) setenv("TZ", m_old->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

}  // namespace

struct GroupCase {
  const char* name;
  std::vector<Rec> recs;
  // Expected session number per recording, counted from 0 and rising by one at each split.
  std::vector<int> groups;
  // A recording that opens a group carries its own index, and so does the last recording of the
  // list; the others carry 0. Three recordings in one group give 0, 0, 2.
  std::vector<int> groupStarts;
  // Inside a group a start follows the predecessor's timeline end, not the clock; a new group
  // returns to its clock time.
  std::vector<int64_t> tlStarts;  // seconds after the first recording's start
};

// The gap is the start minus the predecessor's whole-second end, less one if the predecessor has a
// fraction; 2 s still joins and 3 s splits. Example: 1801 frames end at 60 with fraction 0.033, so
// a start at 63 gives 3 - 1 = 2 and joins, while a start at 64 after 1805 frames gives 4 - 1 = 3
// and splits. With 1805 frames of its own, a joined recording begins at 60 + 1 = 61 on the
// timeline.
TEST(SessionList, GroupsRecordingsIntoSessions) {
  // 1800 frames at 30 fps: 60 s exactly; 1801: fraction 0.033; 1805: fraction 0.167.
  const std::vector<GroupCase> cases = {
      {"3 s apart, no fraction: two groups",
       {{.start = "2023-05-01 10:00:00"}, {.start = "2023-05-01 10:01:03"}},
       {0, 1}, {0, 1}, {0, 63}},
      {"2 s apart: one group, the timeline closes the gap, the last record carries its index",
       {{.start = "2023-05-01 10:00:00"}, {.start = "2023-05-01 10:01:02"}},
       {0, 0}, {0, 1}, {0, 60}},
      {"a predecessor's fraction takes a second off the gap; a small own fraction adds nothing",
       {{.start = "2023-05-01 10:00:00", .frames = 1801}, {.start = "2023-05-01 10:01:03", .frames = 1801}},
       {0, 0}, {0, 1}, {0, 60}},
      {"an own fraction of 0.1 or more moves the timeline start by a second",
       {{.start = "2023-05-01 10:00:00", .frames = 1805},
        {.start = "2023-05-01 10:01:02", .frames = 1805},
        {.start = "2023-05-01 10:02:04"}},
       {0, 0, 0}, {0, 0, 2}, {0, 61, 121}},
      {"gap of 4 s with a predecessor fraction still splits",
       {{.start = "2023-05-01 10:00:00", .frames = 1805}, {.start = "2023-05-01 10:01:04"}},
       {0, 1}, {0, 1}, {0, 64}},
      {"a damaged recording starts its own group, frameless or not",
       {{.start = "2023-05-01 10:00:00"},
        {.start = "2023-05-01 10:01:00", .damaged = 1},
        {.start = "2023-05-01 10:02:00"},
        {.start = "2023-05-01 10:03:00", .frames = 0, .damaged = 1},
        {.start = "2023-05-01 10:03:01"}},
       {0, 1, 1, 2, 3}, {0, 1, 0, 3, 4}, {0, 60, 120, 180, 181}},
      {"lock state changes split, either lock bit counts, other bits do not",
       {{.start = "2023-05-01 10:00:00"},
        {.start = "2023-05-01 10:01:00", .lock = 0x02},
        {.start = "2023-05-01 10:02:00", .lock = 0x08},
        {.start = "2023-05-01 10:03:00"},
        {.start = "2023-05-01 10:04:00", .lock = 0x01}},
       {0, 1, 1, 2, 2}, {0, 1, 0, 3, 4}, {0, 60, 120, 180, 240}},
      {"a change of header byte 28 splits; byte 29 alone does not",
       {{.start = "2023-05-01 10:00:00", .key = 0x0001},
        {.start = "2023-05-01 10:01:00", .key = 0x0002},
        {.start = "2023-05-01 10:02:00", .key = 0x0102}},
       {0, 1, 1}, {0, 1, 2}, {0, 60, 120}},
      {"a recording starting before its predecessor ended continues the group",
       {{.start = "2023-05-01 10:00:00"}, {.start = "2023-05-01 10:00:30"}},
       {0, 0}, {0, 1}, {0, 60}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionList list;
    ASSERT_TRUE(list.Load(MakeAll(c.recs)));
    const auto& recs = list.Records();
    ASSERT_EQ(recs.size(), c.recs.size());
    // Expected timeline values are offsets from this, which keeps the table independent of the
    // machine's time zone.
    const int64_t t0 = Seconds(c.recs[0].start);
    for (size_t i = 0; i < recs.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(recs[i].group, c.groups[i]);
      EXPECT_EQ(recs[i].groupStart, c.groupStarts[i]);
      EXPECT_EQ(recs[i].tlStart - t0, c.tlStarts[i]);
      EXPECT_EQ(recs[i].tStart, Seconds(c.recs[i].start));
    }
    // Groups are numbered without holes from 0, so the last number plus one is the row count.
    EXPECT_EQ(static_cast<int>(list.Rows().size()), c.groups.back() + 1);
  }
}

TEST(SessionList, RecordFieldsFromTheHeader) {
  SessionList list;
  ASSERT_TRUE(list.Load(MakeAll({
      {.start = "2023-05-01 10:00:00", .frames = 1805, .lock = 0x0A, .key = 0x0307, .mib = 321,
       .type = kResWVGA, .catalog = 42},
      {.start = "2023-05-01 10:01:00", .frames = 0, .damaged = 1},
      {.start = "2023-05-01 10:02:00", .frames = 90, .fps = 0},  // no frame rate: no length, no crash
  })));
  const auto& r = list.Records();
  const int64_t t0 = Seconds("2023-05-01 10:00:00");
  EXPECT_EQ(r[0].tStart, t0);
  // 1805 / 30 is 60.167 s: the end takes the whole 60 s and the remaining 5 frames go to the
  // fraction, 5/30.
  EXPECT_EQ(r[0].tEnd, t0 + 60);
  EXPECT_EQ(r[0].tlEnd, t0 + 60);
  EXPECT_NEAR(r[0].fraction, 5.0 / 30, 1e-9);
  EXPECT_EQ(r[0].flags, 0x0A);
  EXPECT_TRUE(r[0].Locked());
  EXPECT_EQ(r[0].headerByte16, 42);
  EXPECT_EQ(r[0].type, kResWVGA);
  EXPECT_EQ(r[0].sizeMiB, 321);
  // Just the low byte of key 0x0307 survives, which is why byte 29 cannot split a group.
  EXPECT_EQ(r[0].rowKey, 0x07);
  EXPECT_EQ(r[0].damaged, 0);
  EXPECT_DOUBLE_EQ(r[0].duration, 60.0);

  EXPECT_EQ(r[1].tEnd, 0);  // frameless
  EXPECT_EQ(r[1].tlEnd, 0);
  EXPECT_EQ(r[1].fraction, 0.0);
  EXPECT_EQ(r[1].damaged, 1);
  // With the end left at 0, duration is end minus start, hence a large negative number. Code using
  // it has to expect this for frameless recordings.
  EXPECT_DOUBLE_EQ(r[1].duration, static_cast<double>(-r[1].tStart));

  // A frame rate of 0 must not be divided by; the recording collapses to zero length but keeps a
  // real end time, unlike a frameless one.
  EXPECT_EQ(r[2].tEnd, r[2].tStart);
  EXPECT_EQ(r[2].fraction, 0.0);
  EXPECT_EQ(list.LastFile(), 2);
}

// Covers the text rules at their edges. Frameless rows show neither length nor size, although
// their header holds 100 MiB. The 10-frame row has zero whole seconds and shows 1 MB despite the 3
// in its header. Unlisted resolution types give an empty text, and a row both locked and damaged
// is labelled and drawn as locked.
TEST(SessionList, RowTextsAndTotals) {
  SessionList list;
  ASSERT_TRUE(list.Load(MakeAll({
      {.start = "2023-05-01 10:00:00", .mib = 100},
      {.start = "2023-05-01 10:01:01", .mib = 120},
      {.start = "2023-05-01 11:00:00", .frames = 111750, .lock = 0x08, .mib = 7, .type = kResVGA},  // 1:02:05
      {.start = "2023-05-01 13:00:00", .frames = 0, .damaged = 1, .type = kRes2CH},
      {.start = "2023-05-01 14:00:00", .frames = 10, .mib = 3, .type = 7},  // under a second
      {.start = "2023-05-01 15:00:00", .frames = 0, .lock = 0x02, .damaged = 1, .type = 0},
  })));
  struct Want {
    const char* id;
    int image;
    const char* resolution;
    const char* start;
    const char* length;
    const char* size;
    int first, count;
  };
  const Want want[] = {
      {"001", 0, "HD", "2023/05/01 10:00:00", "00:02:01", "220 MB", 0, 2},
      {"002 -Locked", 1, "VGA", "2023/05/01 11:00:00", "01:02:05", "7 MB", 2, 1},
      {"003 -Damaged", 2, "2CH", "2023/05/01 13:00:00", "", "", 3, 1},
      {"004", 0, "", "2023/05/01 14:00:00", "00:00:00", "1 MB", 4, 1},
      {"005 -Locked", 1, "", "2023/05/01 15:00:00", "", "", 5, 1},
  };
  const auto& rows = list.Rows();
  // ASSERT, because the loop below indexes the expected table by row number.
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(rows[i].id, want[i].id);
    EXPECT_EQ(rows[i].image, want[i].image);
    EXPECT_EQ(rows[i].resolution, want[i].resolution);
    EXPECT_EQ(rows[i].start, want[i].start);
    EXPECT_EQ(rows[i].length, want[i].length);
    EXPECT_EQ(rows[i].size, want[i].size);
    EXPECT_EQ(rows[i].first, want[i].first);
    EXPECT_EQ(rows[i].count, want[i].count);
    // The list's own row-to-recording scan agrees with the rows.
    EXPECT_EQ(list.FirstRecordOfRow(static_cast<int>(i)), want[i].first);
  }
  // Clock span, not the sum of lengths: the second recording starts at 61 s and runs 60 s, giving
  // 121 with the 1 s gap included.
  EXPECT_EQ(rows[0].lengthSeconds, 121);
  // The frameless row ends at 0, so its length is negative; that goes with the empty length text
  // above.
  EXPECT_LT(rows[2].lengthSeconds, 0);
  // Rows run from 0 to 4, so 5 is the first index past the end; both sides out of range give -1.
  EXPECT_EQ(list.FirstRecordOfRow(5), -1);
  EXPECT_EQ(list.FirstRecordOfRow(-1), -1);
}

TEST(SessionList, RowMappingIgnoresTheLastRecordsMark) {
  // The last record carries its own index in groupStart even when it
  // continues a group; that must not invent a row.
  SessionList list;
  ASSERT_TRUE(list.Load(MakeAll({{.start = "2023-05-01 10:00:00"},
                                 {.start = "2023-05-01 10:05:00"},
                                 {.start = "2023-05-01 10:06:00"}})));
  ASSERT_EQ(list.Rows().size(), 2u);
  // Recording 2 starts exactly when recording 1 ends, so it continues row 1, yet it is marked like
  // a group opener.
  EXPECT_EQ(list.Records()[2].groupStart, 2);
  EXPECT_EQ(list.FirstRecordOfRow(0), 0);
  EXPECT_EQ(list.FirstRecordOfRow(1), 1);
  EXPECT_EQ(list.FirstRecordOfRow(2), -1);
  EXPECT_EQ(list.Rows()[1].count, 2);
}

TEST(SessionList, EmptyPlayListAndReload) {
  SessionList list;
  // An empty play list makes Load return false, and the list is then empty rather than keeping
  // earlier contents.
  EXPECT_FALSE(list.Load({}));
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.LastFile(), -1);
  EXPECT_EQ(list.FirstRecordOfRow(0), -1);

  ASSERT_TRUE(list.Load(MakeAll({{.start = "2023-05-01 10:00:00"}, {.start = "2023-05-01 12:00:00"}})));
  ASSERT_TRUE(list.Load(MakeAll({{.start = "2023-05-02 10:00:00"}})));  // nothing of the old load stays
  EXPECT_EQ(list.Records().size(), 1u);
  EXPECT_EQ(list.Rows().size(), 1u);
  EXPECT_EQ(list.Records()[0].groupStart, 0);
  // Checked after a successful load, to show that a failing Load clears the rows too.
  EXPECT_FALSE(list.Load({}));
  EXPECT_TRUE(list.Rows().empty());
}

// 300 positions do not fit in a byte, so an index cut to 8 bits would show up here.
TEST(SessionList, MoreThan256RecordingsAreAllKept) {
  std::vector<ZMFileInfo> files;
  for (int i = 0; i < 300; ++i) {
    char start[32];
    // One recording per hour: i = 299 gives day 1 + 12 = 13 and hour 11. The 59-minute gaps put
    // each recording in its own row.
    std::snprintf(start, sizeof start, "2023-05-%02d %02d:%02d:00", 1 + i / 24, i % 24, 0);
    files.push_back(Make({.start = start}));
  }
  SessionList list;
  ASSERT_TRUE(list.Load(files));
  EXPECT_EQ(list.LastFile(), 299);
  ASSERT_EQ(list.Rows().size(), 300u);
  EXPECT_EQ(list.Rows()[299].id, "300");
  EXPECT_EQ(list.FirstRecordOfRow(299), 299);
}

TEST(SessionList, TracesEveryRecordsTimes) {
  // Must exist before Load, since the lines are written during loading.
  test::TraceCapture trace;
  SessionList list;
  ASSERT_TRUE(list.Load(MakeAll({{.start = "2023-05-01 10:00:00"}, {.start = "2023-05-01 10:01:00"}})));
  const std::vector<std::string> want = {
      "FW start time:2023/05/01 10:00:00\n",
      "FW end time:2023/05/01 10:01:00\n",
      "FW start-1 time:2023/05/01 10:01:00\n",
      "FW end-1 time:2023/05/01 10:02:00\n",
      "1 SWet=2023/05/01 10:00:00 FWet=2023/05/01 10:01:00\n",
      "2 SWet=2023/05/01 10:01:00 FWet=2023/05/01 10:02:00\n",
      std::string(50, '-') + "\n",
  };
  // Compares the whole sequence, so an extra, missing or reordered line fails. The per-recording
  // summary lines count from 1 and a line of 50 dashes closes the block.
  EXPECT_EQ(trace.Lines(), want);
}

// Ids are group and place within the group, both from 1. The vertical form keeps date and time
// together, with wider padding for normal cells; the horizontal form moves the date into the id.
// Different lock bits share group 2 because grouping asks just whether a recording is locked,
// while the image tells the bits apart. In the last recording the lock image wins over the damaged
// one.
TEST(GridLabels, VerticalAndHorizontalCells) {
  SessionList list;
  ASSERT_TRUE(list.Load(MakeAll({
      {.start = "2023-05-01 10:00:00"},
      {.start = "2023-05-01 10:01:00"},
      {.start = "2023-05-01 11:00:00", .lock = 0x02},
      {.start = "2023-05-01 11:01:00", .lock = 0x0A},
      {.start = "2023-05-01 11:02:00", .lock = 0x08},
      {.start = "2023-05-02 09:00:00", .frames = 0, .damaged = 1},
      {.start = "2023-05-02 09:30:00", .frames = 0, .lock = 0x08, .damaged = 1},
  })));
  const auto v = GridCellLabels(list.Records(), true);
  const auto h = GridCellLabels(list.Records(), false);
  struct Want {
    const char* vid;
    const char* vtime;
    const char* hid;
    const char* htime;
    int image;
  };
  const Want want[] = {
      {"G1-1", "        2023/05/01  10:00:00 ", "G1-1  2023/05/01", " 10:00:00 ", kGridImageNormal},
      {"G1-2", "        2023/05/01  10:01:00 ", "G1-2  2023/05/01", " 10:01:00 ", kGridImageNormal},
      {"G2-1", " 2023/05/01  11:00:00 ", "G2-1  2023/05/01", " 11:00:00 ", kGridImageLock02},
      {"G2-2", " 2023/05/01  11:01:00 ", "G2-2  2023/05/01", " 11:01:00 ", kGridImageLockBoth},
      {"G2-3", " 2023/05/01  11:02:00 ", "G2-3  2023/05/01", " 11:02:00 ", kGridImageLock08},
      {"G3-1", " 2023/05/02  09:00:00 ", "G3-1  2023/05/02", " 09:00:00 ", kGridImageDamaged},
      {"G4-1", " 2023/05/02  09:30:00 ", "G4-1  2023/05/02", " 09:30:00 ", kGridImageLock08},
  };
  ASSERT_EQ(v.size(), std::size(want));
  ASSERT_EQ(h.size(), std::size(want));
  for (size_t i = 0; i < v.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(v[i].id, want[i].vid);
    EXPECT_EQ(v[i].dateTime, want[i].vtime);
    EXPECT_EQ(h[i].id, want[i].hid);
    EXPECT_EQ(h[i].dateTime, want[i].htime);
    EXPECT_EQ(v[i].image, want[i].image);
    EXPECT_EQ(h[i].image, want[i].image);
  }
  EXPECT_TRUE(GridCellLabels({}, true).empty());
}

TEST(CameraTime, DaylightSavingStaysOffInAZoneThatHasIt) {
  // Set before the first conversion, so loading, formatting and the expected values below use the
  // same zone.
  ScopedTimeZone berlin("Europe/Berlin");
  // timegm reads the fields as UTC whatever TZ says, giving reference values independent of the
  // conversion under test.
  auto utc = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
  };
  // Summer and winter both convert with the standard offset of one hour.
  EXPECT_EQ(Seconds("2023-07-01 12:00:00"), utc(2023, 7, 1, 11, 0, 0));
  EXPECT_EQ(Seconds("2023-01-15 12:00:00"), utc(2023, 1, 15, 11, 0, 0));
  // And read back as the clock time the camera wrote, not an hour later.
  EXPECT_EQ(FormatCameraSeconds(utc(2023, 7, 1, 11, 0, 0), "%Y/%m/%d %H:%M:%S"), "2023/07/01 12:00:00");
  EXPECT_EQ(FormatCameraSeconds(utc(2023, 1, 15, 11, 0, 0), "%Y/%m/%d %H:%M:%S"), "2023/01/15 12:00:00");

  // A drive across the spring change (02:00 does not exist on the wall
  // clock that night) stays one session with a summer-time row start.
  SessionList list;
  // The first recording ends at 02:00:00 and the next starts at 02:00:01, a 1 s gap that joins. An
  // hour's shift at the change would break the pair apart or make it overlap.
  ASSERT_TRUE(list.Load(MakeAll({{.start = "2023-03-26 01:59:00"},
                                 {.start = "2023-03-26 02:00:01"},
                                 {.start = "2023-07-01 12:00:00"}})));
  ASSERT_EQ(list.Rows().size(), 2u);
  EXPECT_EQ(list.Records()[1].group, 0);
  EXPECT_EQ(list.Rows()[1].start, "2023/07/01 12:00:00");
  EXPECT_EQ(GridCellLabels(list.Records(), false)[1].dateTime, " 02:00:01 ");
}

TEST(CameraTime, FormatIsLiteralBesidesTheSixFields) {
  const int64_t t = Seconds("2024-02-29 23:59:58");
  // An unknown conversion such as %q stays as written, and %% becomes a single percent sign.
  EXPECT_EQ(FormatCameraSeconds(t, "G%Y-%m-%d-%H-%M-%S 100%% %q"), "G2024-02-29-23-59-58 100% %q");
}

// The request table: positions, the identity of every recording and the
// output base of each request, as the window and zmcard build it.
TEST(JobRequestBuilder, RequestsNameTheirRecordings) {
  const auto files = MakeAll({
      {.start = "2024-05-14 08:00:00", .frames = 1800, .catalog = 4},
      {.start = "2024-05-14 08:01:00", .frames = 1800, .catalog = 7},
      {.start = "2024-05-14 08:02:00", .frames = 0, .damaged = 1, .catalog = 2},
      {.start = "2024-05-14 09:00:00", .frames = 1800, .catalog = 9},
      {.start = "2024-05-14 09:01:00", .frames = 0, .damaged = 1, .catalog = 0},
  });
  SessionList list;
  ASSERT_TRUE(list.Load(files));
  ASSERT_EQ(list.Rows().size(), 4u);  // 0-1, 2 (damaged), 3, 4 (damaged)
  // Compares id k of a request with the file at list position pos. Identity is catalog index plus
  // start time, so a request can be matched to its recording without relying on position.
  auto same = [&](const JobRequest& r, int k, int pos) {
    return SameRecording(r.ids[k], files[static_cast<size_t>(pos)].CatalogIndex(),
                         files[static_cast<size_t>(pos)].Start());
  };

  // The arguments are rows, not positions: row 0 covers recordings 0 and 1, and row 2 is recording
  // 3, as the damaged recording 2 has a row of its own.
  const RequestTable groups = BuildGroupRequests(list, files, {0, 2}, "/out/");
  ASSERT_TRUE(groups.ok()) << groups.error;
  ASSERT_EQ(groups.requests.size(), 2u);
  const JobRequest& g = groups.requests[0];
  EXPECT_EQ(g.firstFile, 0);
  EXPECT_EQ(g.fileCount, 2);
  EXPECT_EQ(g.idCount, 2);
  // Taken from the first recording of the request; recording 1 has 7.
  EXPECT_EQ(g.headerByte16, 4);
  EXPECT_TRUE(same(g, 0, 0) && same(g, 1, 1));
  // Group outputs start with G, single recordings below with F, followed by the start time of the
  // request's first recording.
  EXPECT_STREQ(g.outPath, "/out/G2024-05-14-08-00-00");
  EXPECT_EQ(groups.requests[1].firstFile, 3);
  EXPECT_EQ(groups.requests[1].headerByte16, 9);

  struct Case {
    std::vector<int> positions;
    bool join;
    std::vector<std::pair<int, int>> expect;  // firstFile, fileCount
  };
  // DamagedPositions runs while this table is built, so the list must already be loaded. The range
  // 0, 2 covers positions 0 and 1 and leaves out the damaged recording at 2, which gives no
  // requests and still no error.
  const Case cases[] = {
      {{0, 1, 3}, true, {{0, 2}, {3, 1}}},       // neighbours form one request
      {{0, 1, 3}, false, {{0, 1}, {1, 1}, {3, 1}}},
      {DamagedPositions(list, 0, 5), false, {{2, 1}, {4, 1}}},  // one per damaged recording
      {DamagedPositions(list, 0, 2), false, {}},
  };
  for (const Case& c : cases) {
    // Joining merges neighbouring positions: 0 and 1 become one request of two files, while 3
    // stays separate because 2 is not selected.
    const RequestTable t = BuildRecordingRequests(list, files, c.positions, "/out/", c.join);
    ASSERT_TRUE(t.ok()) << t.error;
    std::vector<std::pair<int, int>> got;
    for (const JobRequest& r : t.requests) {
      got.emplace_back(r.firstFile, r.fileCount);
      EXPECT_EQ(r.idCount, r.fileCount);
      // A joined request must list an id for each file it spans, in list order.
      for (int k = 0; k < r.fileCount; ++k) EXPECT_TRUE(same(r, k, r.firstFile + k));
      EXPECT_EQ(r.headerByte16, files[static_cast<size_t>(r.firstFile)].CatalogIndex());
    }
    EXPECT_EQ(got, c.expect);
  }
  EXPECT_STREQ(BuildRecordingRequests(list, files, {3}, "/out/", false).requests.at(0).outPath,
               "/out/F2024-05-14-09-00-00");

  // A path the table cannot hold, or a position the list does not have, is
  // an error and builds nothing.
  const RequestTable tooLong = BuildGroupRequests(list, files, {0}, std::string(300, 'd') + "/");
  EXPECT_FALSE(tooLong.ok());
  EXPECT_TRUE(tooLong.requests.empty());
  // Position 0 is valid, but the list ends at 4, so one bad position fails the whole table.
  EXPECT_FALSE(BuildRecordingRequests(list, files, {0, 5}, "/out/", true).ok());
  // Four rows are numbered 0 to 3; 4 would be a valid recording position but not a valid row.
  EXPECT_FALSE(BuildGroupRequests(list, files, {4}, "/out/").ok());
}
