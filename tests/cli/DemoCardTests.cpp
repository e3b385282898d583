// zmcard make-demo: a card the card layer opens, recordings in the camera's
// layout where the catalog says, tracks and sound, the same bytes every run,
// and clear refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Bytes.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// Runs the command-line tool through a shell, then reads the image it wrote with plain file calls
// and checks the bytes field by field. Area addresses come from the tool's own catalog JSON, and
// ReadRecordings follows them to the first sector, the index and the two data blocks of each
// recording. The helpers report trouble through values, an empty vector or -1, and leave the
// asserting to the tests. Command leaves a stderr.txt in the test's folder, which checks on that
// folder's contents must allow for. The last test forks and execs the tool directly, which gives
// it the process id to signal.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// The redirection is appended to the text of cmd, so in a pipeline it catches the standard error
// of the last program only. Status is the exit code, or -1 when the shell could not be started or
// did not exit normally.
Result Command(const std::string& cmd, const TempDir& dir) {
  const std::string errFile = dir / "stderr.txt";
  FILE* p = popen((cmd + " 2>" + errFile).c_str(), "r");
  Result r{-1, "", ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the shell to end, so it has to come before the error file is read.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(errFile);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  return r;
}

// The variable is taken out of the environment so that a value set where the tests run cannot
// reach the tool.
Result Zmcard(const std::string& args, const TempDir& dir) {
  return Command(std::string("env -u ZM_CARD_IMAGES ") + ZMCARD_PATH + " " + args, dir);
}

// All or nothing: a short read at the end of the file, a failed open or a negative offset (an area
// of -1 from CatalogField) gives an empty vector, so callers need only check the size.
std::vector<uint8_t> ReadRange(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> b(n);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, b.data(), n, at) != static_cast<ssize_t>(n)) b.clear();
  if (fd >= 0) ::close(fd);
  return b;
}

// The number after "key": in the catalog object of `name`.
int64_t CatalogField(const std::string& json, const std::string& name, const std::string& key) {
  const size_t obj = json.find("\"name\":\"" + name + "\"");
  if (obj == std::string::npos) return -1;
  // The object is taken as the text between the nearest braces around the name, which holds only
  // while catalog entries have no nested objects.
  const size_t begin = json.rfind('{', obj), end = json.find('}', obj);
  const size_t at = json.find("\"" + key + "\":", begin);
  // A match past the closing brace belongs to a later entry, so it counts as missing here.
  if (at == std::string::npos || at > end) return -1;
  // The 3 skips the two quotes and the colon: for areaStart, 9 + 3 = 12 characters. stoll then
  // stops at the first character that is not a digit.
  return std::stoll(json.substr(at + key.size() + 3));
}

// The six bytes are year, month, day, hour, minute and second. The year counts from 2000 and
// tm_year from 1900, so a byte of 24 becomes 124. timegm reads the time as UTC, which keeps
// differences free of the host's time zone and clock changes.
int64_t Seconds(const uint8_t* six) {
  std::tm tm{};
  tm.tm_year = six[0] + 100;
  tm.tm_mon = six[1] - 1;
  tm.tm_mday = six[2];
  tm.tm_hour = six[3];
  tm.tm_min = six[4];
  tm.tm_sec = six[5];
  return static_cast<int64_t>(timegm(&tm));
}

struct Recording {
  std::string name;
  int64_t area = 0;
  int lockFlags = 0;
  std::vector<uint8_t> head;              // first sector
  std::vector<uint8_t> index;             // idx1 data
  std::vector<uint8_t> gsensor, gps;      // block data, empty when absent
  // Needs a full head; the tests assert its size of 512 before calling this.
  uint32_t Frames() const { return get_le32(&head[48]); }
};

// A block is a four-character tag, a little-endian length and that many bytes of data. A wrong
// tag, an unreadable range and a length of zero all come back empty.
std::vector<uint8_t> Block(const std::string& card, int64_t at, const char* tag) {
  const auto h = ReadRange(card, at, 8);
  if (h.size() != 8 || std::string(h.begin(), h.begin() + 4) != tag) return {};
  return ReadRange(card, at + 8, get_le32(&h[4]));
}

std::vector<Recording> ReadRecordings(const std::string& card, const std::string& catalogJson, int count) {
  std::vector<Recording> out;
  for (int k = 1; k <= count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "PICT%04d", k);
    Recording r;
    r.name = name;
    r.area = CatalogField(catalogJson, name, "areaStart");
    r.lockFlags = static_cast<int>(CatalogField(catalogJson, name, "lockFlags"));
    r.head = ReadRange(card, r.area, 512);
    if (r.head.size() == 512) {
      // The value at 504 is the length of a list whose content starts at 508, so the sum is the
      // first byte after the list, where the index belongs. A length of 4 gives area + 512, the
      // second sector.
      const int64_t idx = r.area + 508 + get_le32(&r.head[504]);
      const auto ih = ReadRange(card, idx, 8);
      if (ih.size() == 8 && std::string(ih.begin(), ih.begin() + 4) == "idx1")
        r.index = ReadRange(card, idx + 8, get_le32(&ih[4]));
      // Both blocks sit at fixed distances from the area's start, 64 KiB and 32 KiB short of 128
      // MiB, however long the recording is.
      r.gsensor = Block(card, r.area + 0x7FF0000, "ZMGS");
      r.gps = Block(card, r.area + 0x7FF8000, "ZMGI");
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Compares two sparse files over every range that holds data in either.
::testing::AssertionResult SameSparseFiles(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
  struct Closer {
    int fd;
    ~Closer() { if (fd >= 0) ::close(fd); }
  } ca{fa}, cb{fb};
  if (fa < 0 || fb < 0) return ::testing::AssertionFailure() << "cannot open";
  const off_t size = lseek(fa, 0, SEEK_END);
  if (size != lseek(fb, 0, SEEK_END)) return ::testing::AssertionFailure() << "sizes differ";
  std::vector<uint8_t> x(1 << 20), y(1 << 20);
  int64_t compared = 0;
  // Each file's data ranges are walked in turn, so data that only one file has is compared with
  // the zeros read from the other's hole. Ranges present in both are compared, and counted, twice.
  for (int fd : {fa, fb}) {
    for (off_t pos = 0; pos < size;) {
      const off_t data = lseek(fd, pos, SEEK_DATA);
      // SEEK_DATA fails when only a hole is left before the end, which finishes this file.
      if (data < 0) break;
      off_t hole = lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = size;
      for (off_t at = data; at < hole;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(x.size())));
        if (pread(fa, x.data(), n, at) != static_cast<ssize_t>(n) || pread(fb, y.data(), n, at) != static_cast<ssize_t>(n))
          return ::testing::AssertionFailure() << "read failed at " << at;
        if (std::memcmp(x.data(), y.data(), n) != 0) return ::testing::AssertionFailure() << "differ near " << at;
        at += static_cast<off_t>(n);
        compared += static_cast<int64_t>(n);
      }
      pos = hole;
    }
  }
  // Two files that are all hole would otherwise pass without one byte having been checked.
  if (compared == 0) return ::testing::AssertionFailure() << "no data compared";
  return ::testing::AssertionSuccess() << compared << " bytes compared";
}

}  // namespace

// One test, so that the card is made twice and not three times.
TEST(DemoCard, RecordingsOfTheDemoCardSameEveryRun) {
  TempDir dir;
  const std::string card = dir / "demo.img";
  const Result made = Zmcard("make-demo " + card + " --size-gib 2", dir);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "") << "no progress lines when stderr is not a terminal";
  struct stat st {};
  ASSERT_EQ(stat(card.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2LL << 30);
  // st_blocks counts units of 512 bytes, so this limits the space really allocated to under 400
  // MiB of the 2 GiB.
  EXPECT_LT(st.st_blocks * 512, 400LL << 20) << "sparse";

  const Result info = Zmcard("info " + card + " --json", dir);
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("\"resultCode\":0"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"entries\":14"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"locked\":3"), std::string::npos) << info.out;
  const Result catalog = Zmcard("catalog " + card + " --json", dir);
  ASSERT_EQ(catalog.status, 0);

  // Eleven areas hold recordings; the twelfth is read to show that what follows them is blank.
  const auto recs = ReadRecordings(card, catalog.out, 12);
  ASSERT_EQ(recs.size(), 12u);
  std::set<int> groupKeys;
  std::set<char> statuses;
  int biggestBump = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    const Recording& r = recs[i];
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.head.size(), 512u);
    // The locked group, and nothing else locked.
    EXPECT_EQ(r.lockFlags, r.name == "PICT0005" || r.name == "PICT0007" ? 0x02 : r.name == "PICT0006" ? 0x08 : 0);
    if (r.name == "PICT0012") {
      EXPECT_EQ(r.head, std::vector<uint8_t>(512, 0)) << "areas after the recordings are empty";
      continue;
    }
    ASSERT_EQ(std::string(r.head.begin(), r.head.begin() + 4), "RIFF");
    EXPECT_EQ(r.head[132], 30);
    EXPECT_EQ(get_le32(&r.head[64]), 1280u);
    EXPECT_EQ(get_le32(&r.head[68]), r.name == "PICT0008" || r.name == "PICT0009" ? 480u : 720u);
    // Byte 321 is the same for all recordings of one drive; the checks below use it to tell drives
    // apart.
    groupKeys.insert(r.head[321]);

    if (r.name == "PICT0009") {  // damaged: no frames, no index, no tracks
      EXPECT_EQ(r.Frames(), 0u);
      // A length of 4 covers just the list's own type code: no chunk follows it.
      EXPECT_EQ(get_le32(&r.head[504]), 4u);
      EXPECT_TRUE(r.gps.empty());
      EXPECT_TRUE(r.gsensor.empty());
    } else {
      const uint32_t frames = r.Frames();
      EXPECT_EQ(frames % 30, 0u);
      EXPECT_GE(frames, 10u * 30);
      EXPECT_LE(frames, 60u * 30);
      // Index: every frame, one 4096-byte sound chunk a second, and a repeated
      // entry only where the camera lost a frame.
      uint32_t video = 0, audio = 0, repeats = 0;
      uint32_t lastVideo = 0;
      // An index entry is 16 bytes: id at 0, chunk offset at 8, chunk length at 12.
      for (size_t e = 0; e + 16 <= r.index.size(); e += 16) {
        const std::string id(r.index.begin() + e, r.index.begin() + e + 4);
        if (id == "00dc") {
          // The test on video keeps the first frame from being compared with the initial zero. A
          // repeat points at the same chunk as the frame before it.
          repeats += video && get_le32(&r.index[e + 8]) == lastVideo;
          lastVideo = get_le32(&r.index[e + 8]);
          // Offsets count from byte 508 of the recording, so every frame chunk must begin on a
          // sector: an offset of 4 is byte 512.
          EXPECT_EQ((508 + lastVideo) % 512, 0u);
          ++video;
        } else if (id == "01wb") {
          EXPECT_EQ(get_le32(&r.index[e + 12]), 4096u);
          ++audio;
        }
      }
      EXPECT_EQ(video, frames);
      EXPECT_EQ(audio, frames / 30);
      EXPECT_EQ(repeats, r.name == "PICT0002" ? 1u : 0u);

      // GPS: one record a second stamped with its frame number.
      ASSERT_EQ(r.gps.size(), 32u * frames / 30);
      for (size_t g = 0; g < r.gps.size(); g += 32) {
        EXPECT_EQ(get_le16(&r.gps[g]), g / 32 * 30);
        const char status = static_cast<char>(r.gps[g + 2]);
        statuses.insert(status);
        if (r.name == "PICT0008") {
          EXPECT_EQ(status, 'B');
        } else {
          EXPECT_TRUE(status == 'A' || status == 'V') << status;
        }
      }
      // G-sensor: ten samples a second, with a clear bump in z.
      ASSERT_EQ(r.gsensor.size(), 8u * frames / 3);
      std::vector<int> z;
      for (size_t g = 0; g < r.gsensor.size(); g += 8) {
        EXPECT_EQ(get_le16(&r.gsensor[g]), g / 8 * 3);
        // The cast to 16 bits signed comes before widening, or negative readings would turn into
        // large positive ones.
        z.push_back(static_cast<int16_t>(get_le16(&r.gsensor[g + 6])));
      }
      std::vector<int> sorted = z;
      std::sort(sorted.begin(), sorted.end());
      // The median stands for the level at rest, so a constant offset in z is not taken for a
      // bump. The largest deviation is kept across all recordings, so one clear bump on the card
      // is enough.
      const int median = sorted[sorted.size() / 2];
      for (int v : z) biggestBump = std::max(biggestBump, std::abs(v - median));
    }
    // Within a drive each recording starts where the one before ended.
    if (i > 0 && recs[i - 1].head[321] == r.head[321]) {
      // Bytes 310 to 315 hold the start time. A recording of 900 frames puts the next start 30
      // seconds later.
      EXPECT_EQ(Seconds(&r.head[310]), Seconds(&recs[i - 1].head[310]) + recs[i - 1].Frames() / 30);
    } else if (i > 0) {
      EXPECT_GT(Seconds(&r.head[310]), Seconds(&recs[i - 1].head[310]) + 3600) << "another day";
    }
  }
  EXPECT_EQ(groupKeys.size(), 4u);
  EXPECT_EQ(statuses, (std::set<char>{'A', 'B', 'V'}));
  EXPECT_GT(biggestBump, 300);

  // Cut out of the image, the recordings decode without a complaint.
  for (const Recording& r : {recs[0], recs[1], recs[7]}) {
    // These three cover a plain recording, the one with a repeated index entry (PICT0002) and one
    // 480 lines high (PICT0008).
    SCOPED_TRACE(r.name);
    const std::string avi = dir / (r.name + ".avi");
    const Result cut = Command("dd if=" + card + " of=" + avi + " bs=512 skip=" + std::to_string(r.area / 512) +
                                   " count=" + std::to_string((8 + get_le32(&r.head[4]) + 511) / 512) + " status=none",
                               dir);
    ASSERT_EQ(cut.status, 0) << cut.err;
    // dd copies whole sectors, so the tail is cut to the exact RIFF length: a size field of 1000
    // means 1008 bytes, copied as 1024.
    ASSERT_EQ(truncate(avi.c_str(), 8 + get_le32(&r.head[4])), 0);
    const Result dec = Command("ffmpeg -nostdin -v error -i " + avi + " -f null -", dir);
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.err, "");
    const Result probe = Command("ffprobe -v error -select_streams v -count_packets -show_entries "
                                 "stream=width,height,nb_read_packets -of csv=p=0 " + avi, dir);
    // PICT0002 yields one packet fewer than its header's frame count, because the repeated entry
    // adds no chunk of its own.
    EXPECT_EQ(probe.out, "1280," + std::to_string(get_le32(&r.head[68])) + "," +
                             std::to_string(r.Frames() - (r.name == "PICT0002" ? 1 : 0)) + "\n");
  }

  // A second run, over an older file with --force, writes the same bytes.
  const std::string again = dir / "again.img";
  {
    std::ofstream old(again);
    old << "an older file";
  }
  const Result remade = Zmcard("make-demo " + again + " --size-gib 2 --force", dir);
  ASSERT_EQ(remade.status, 0) << remade.err;
  EXPECT_TRUE(SameSparseFiles(card, again));
  EXPECT_EQ(Command("ls " + dir.path() + " | grep -c img", dir).out, "2\n") << "no temporary files left";
}

TEST(DemoCard, RefusesBadInput) {
  TempDir dir;
  const std::string existing = dir / "mine.img";
  {
    std::ofstream f(existing);
    f << "keep me";
  }
  struct Case {
    std::string args;
    std::string message;
  };
  // The first three fail on the number itself. A size of 1 is within the range but has too few
  // recording areas, and --force replaces a file, never a directory.
  const Case cases[] = {
      {dir / "x.img" + " --size-gib 0", "--size-gib must be a whole number from 1 to 32"},
      {dir / "x.img" + " --size-gib 8G", "--size-gib must be a whole number from 1 to 32"},
      {dir / "x.img" + " --size-gib 64", "--size-gib must be a whole number from 1 to 32"},
      {dir / "x.img" + " --size-gib 1", "recording areas; the demo needs 11"},
      {dir / "no/such/dir/x.img", "No such file or directory"},
      {existing, "exists (pass --force to replace it)"},
      {dir.path() + " --force", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Zmcard("make-demo " + c.args, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("zmcard: make-demo: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Command("cat " + existing, dir).out, "keep me");
  // The shell creates stderr.txt before ls runs, so it is always listed; any other name would be a
  // leftover of a refused run.
  EXPECT_EQ(Command("ls " + dir.path(), dir).out, "mine.img\nstderr.txt\n");
}

// Ctrl-C while the image is written: the program ends as interrupted and
// leaves no half-written image behind.
TEST(DemoCard, InterruptedLeavesNothingBehind) {
  zm::test::TempDir dir;
  const std::string out = dir / "demo.img";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child only turns into the tool. If exec fails it must leave through _exit, or a second
  // copy of the test runner would carry on.
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(ZMCARD_PATH, "zmcard", "make-demo", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().string());
    return names;
  };
  // Interrupted once the temporary image exists.
  for (int i = 0; i < 400 && files().empty(); ++i) ::usleep(10000);
  // The wait above gives up after 400 steps of 10 ms, about 4 seconds.
  ASSERT_FALSE(files().empty());
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The tool must die of the signal itself; cleaning up and returning an ordinary exit code would
  // not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // The message is evaluated only on failure, when there is at least one name to index.
  EXPECT_TRUE(files().empty()) << files()[0];
}
