// Card format and remove format on sparse card images, checked field by
// field and by the independent FAT tools (fsck.fat, mtools).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "Bytes.h"
#include "CDiskSystem.h"
#include "CardImageBuilder.h"
#include "CardLayout.h"
#include "PcPartition.h"
#include "QDiskSystem.h"
#include "RunTool.h"
#include "TestHost.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// Formats sparse image files that stand in for cards, then checks the outcome three ways: raw
// bytes at fixed offsets, a reopening through QDiskSystem, and the verdict of fsck.fat and mtools.
// The Format fixture supplies the images and a TestHost, whose counters show the transfers and can
// be set to deny an open or fail a chosen read or write. An image must be registered with that
// host before a format will touch it, so the refusal test deliberately skips that step. Each test
// removes or reuses its image.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result has n bytes even when the open fails or the read comes up short, so callers can index
// it freely. The 0xEE filling then fails checks for 0x00 and for 0xFF alike, which a zero filling
// would not.
std::vector<uint8_t> ReadBytes(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> b(n, 0xEE);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    if (pread(fd, b.data(), n, at) != static_cast<ssize_t>(n)) b.assign(n, 0xEE);
    close(fd);
  }
  return b;
}

// The range is half open, from up to but not including to, and to must not exceed the vector's
// size. An empty range counts as a match.
bool AllBytes(const std::vector<uint8_t>& b, size_t from, size_t to, uint8_t v) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != v) return false;
  return true;
}

// The PC partition as a volume of its own: the first 128 MiB of the card,
// copied sparsely, with the total sector count set back to the template's.
std::string PcVolumeCopy(const std::string& card, const std::string& out) {
  const int in = open(card.c_str(), O_RDONLY);
  const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(in, 0);
  EXPECT_GE(fd, 0);
  // Stretching the empty file first makes it one 128 MiB hole. Blocks of zeros can then be skipped
  // below, since a hole reads back as zeros.
  EXPECT_EQ(ftruncate(fd, 128 * kMiB), 0);
  std::vector<uint8_t> buf(kMiB);
  for (int64_t at = 0; at < 128 * kMiB; at += kMiB) {
    EXPECT_EQ(pread(in, buf.data(), buf.size(), at), static_cast<ssize_t>(buf.size()));
    if (!AllBytes(buf, 0, buf.size(), 0)) {
      EXPECT_EQ(pwrite(fd, buf.data(), buf.size(), at), static_cast<ssize_t>(buf.size()));
    }
  }
  // Bytes 32 to 35 of a FAT boot sector hold the total sector count. The format puts the whole
  // card's count there, for example 8388608 for 4 GiB, which would run far past the end of this
  // 128 MiB copy and upset the tools.
  uint8_t total[4];
  put_le32(total, kPcTemplateSectors);
  EXPECT_EQ(pwrite(fd, total, 4, 32), 4);
  close(fd);
  close(in);
  return out;
}

// What fsck.fat -n found: its output without the banner, the closing
// summary and blank lines.
std::string FsckFindings(const std::string& out) {
  std::string found, line;
  std::istringstream in(out);
  while (std::getline(in, line)) {
    // rfind with position 0 tests for a prefix, so a finding that merely mentions fsck.fat further
    // along is kept.
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged." ||
        line.find(" files, ") != std::string::npos)
      continue;
    found += line + "\n";
  }
  return found;
}

// Compared literally with what FsckFindings returns, so the line breaks and the indent matter, and
// a different wording from the tool fails the test.
const std::string kLabelNote =
    "Volume label 'DR_DISK' stored in root directory and label 'ZMFSFATDISK' stored in boot sector and "
    "different.\n  Auto-copying volume label from root directory to boot sector.\n";

// readlink adds no terminator, so the length comes from its result. If it fails, the path is
// empty, rfind gives npos, npos + 1 wraps to 0, and the name comes out empty.
std::string OwnProgramName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string full(path, n > 0 ? static_cast<size_t>(n) : 0);
  return full.substr(full.rfind('/') + 1);
}

// Collects the reported percentages; Fn gets the object back through its void pointer, so it must
// outlive the operation. Rising accepts equal neighbours, as in 5, 5, 10, and also an empty list,
// which is why callers check the count separately.
struct Progress {
  std::vector<int> seen;
  static void Fn(void* arg, int percent) { static_cast<Progress*>(arg)->seen.push_back(percent); }
  bool Rising() const {
    for (size_t i = 1; i < seen.size(); ++i)
      if (seen[i] < seen[i - 1]) return false;
    return true;
  }
};

class Format : public ::testing::Test {
 protected:
  // The variable goes into this process's environment, where the mtools programs started later
  // inherit it. It makes them skip most of their sanity checks on the boot sector.
  Format() : m_scope(&m_host) { setenv("MTOOLS_SKIP_CHECK", "1", 1); }

  // A blank (sparse) card image of `bytes`.
  std::string Sparse(int64_t bytes, const std::string& name) {
    const std::string path = m_dir / name;
    EXPECT_TRUE(MakeSparseFile(path, bytes)) << path;
    return path;
  }
  // The same, registered as an explicitly given card.
  std::string Blank(int64_t bytes, const std::string& name = "card.img") {
    const std::string path = Sparse(bytes, name);
    std::string why;
    EXPECT_TRUE(m_host.RegisterCard(path, &why)) << why;
    return path;
  }

  // Each call uses a new CDiskSystem, so no state carries over from one format to the next. The
  // device must be closed again on success and on failure alike.
  bool DoFormat(const std::string& path, int* error, Progress* p = nullptr) {
    CDiskSystem disk;
    const bool ok = disk.FormatCard(path, m_tmpl.data(), static_cast<uint32_t>(m_tmpl.size()),
                                    p ? Progress::Fn : nullptr, p, error);
    m_areas = disk.AreaCount();
    EXPECT_FALSE(disk.IsDeviceOpen());
    return ok;
  }

  int Writes() const { return const_cast<TestHost&>(m_host).counters().writes.load(); }

  TempDir m_dir;
  // Must stay declared before m_scope, which is constructed with its address and, as members are
  // destroyed in reverse order, goes away first.
  TestHost m_host;
  ScopedHost m_scope;
  std::vector<uint8_t> m_tmpl = BuildPcTemplate();
  uint32_t m_areas = 0;
};

}  // namespace

TEST(PcTemplate, FieldsOfTheBuiltTemplate) {
  const std::vector<uint8_t> t = BuildPcTemplate();
  ASSERT_EQ(t.size(), 49152u);
  // The fields that fix the layout are 512 bytes per sector, 4 reserved sectors, 2 FATs of 30
  // sectors each and 512 root entries. The last four bytes are 0x0003C000, or 245760 sectors.
  const uint8_t head[] = {0xEB, 0x3C, 0x90, 'Z', 'M', ' ', 'W', 'O', 'R', 'K', 'S', 0x00, 0x02, 32, 4, 0, 2,
                          0x00, 0x02, 0, 0, 0xF8, 30, 0, 63, 0, 255, 0, 0, 0, 0, 0, 0x00, 0xC0, 0x03, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + sizeof head), std::vector<uint8_t>(head, head + sizeof head));
  EXPECT_EQ(t[38], 0x29);
  EXPECT_EQ(std::string(t.begin() + 43, t.begin() + 62), "ZMFSFATDISKFAT16   ");
  EXPECT_EQ(get_le16(t.data() + 510), 0xAA55);
  // The offsets follow from the header: the first FAT is at 4 * 512 = 2048, the second at (4 + 30)
  // * 512 = 17408 and the root directory at (4 + 60) * 512 = 32768. Its 512 entries of 32 bytes
  // end at 49152, the template's size.
  EXPECT_EQ(get_le32(t.data() + 2048), 0xFFFFFFF8u);
  EXPECT_EQ(get_le32(t.data() + 17408), 0xFFFFFFF8u);
  EXPECT_EQ(std::string(t.begin() + 32768, t.begin() + 32779), "DR_DISK    ");
  EXPECT_EQ(t[32779], 0x08);
  // Everything else is zero.
  std::vector<uint8_t> rest = t;
  // Pairs of offset and length for the fields checked above. Blanking them in a copy lets one zero
  // check cover the remaining bytes, so a new template field needs an entry here as well.
  for (auto [at, n] : {std::pair<size_t, size_t>{0, sizeof head}, {38, 1}, {43, 19}, {510, 2}, {2048, 4}, {17408, 4},
                       {32768, 12}})
    std::memset(rest.data() + at, 0, n);
  EXPECT_TRUE(AllBytes(rest, 0, rest.size(), 0));
}

TEST(PcTemplate, ShortNamesForProgramFiles) {
  struct Case {
    const char* name;
    const char* shortName;  // 11 bytes
    bool longName;
  };
  // A name that only loses its case keeps its short form but needs a long name: zmcard. One that
  // is too long or has unsuitable characters is cut to at most six and given ~1: card_tests
  // becomes CARD_T~1. Only the last dot starts an extension, so a.b.c.d gives ABC~1 with D, and a
  // leading dot starts none. Each non-ASCII letter becomes one underscore, however many bytes it
  // takes.
  const Case cases[] = {
      {"ZMCARD", "ZMCARD     ", false}, {"zmcard", "ZMCARD     ", true},  {"PLAYER.EXE", "PLAYER  EXE", false},
      {"card_tests", "CARD_T~1   ", true}, {"Zm Player.exe", "ZMPLAY~1EXE", true}, {"a.b.c.d", "ABC~1   D  ", true},
      {".hidden", "HIDDEN~1   ", true},   {"ünï", "_N_~1      ", true},
  };
  for (const Case& c : cases) {
    uint8_t sn[11];
    bool lfn = false;
    ASSERT_TRUE(ShortNameFor(c.name, sn, &lfn)) << c.name;
    // The short name is 11 padded bytes without a terminator, hence the explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sn), 11), c.shortName) << c.name;
    EXPECT_EQ(lfn, c.longName) << c.name;
  }
  uint8_t sn[11];
  bool lfn;
  // Refused are the empty name, characters FAT forbids, and 256 characters, one more than a long
  // FAT name can have.
  for (const std::string& bad : {std::string(), std::string("a/b"), std::string("a:b"), std::string("x?"),
                                std::string(256, 'a')})
    EXPECT_FALSE(ShortNameFor(bad, sn, &lfn)) << bad;
}

// The layout a format gives cards of each size, to the byte.
TEST_F(Format, CameraPartitionLayoutByCardSize) {
  struct Case {
    int gib;
    uint16_t spt, heads, cylinders;
    uint32_t total, fatSize, reserved, dataStart, areas;
  };
  // For 4 GiB, the 8388608 sectors less the first 262144 leave 8126464, rounded down to whole
  // cylinders: 63 * 132 * 977 = 8124732. The data starts after the reserved sectors and the single
  // FAT, 32 + 992 = 1024. Each area takes 4096 clusters of 64 sectors, 128 MiB, and 30 of them fit
  // beside cluster 2.
  const Case cases[] = {
      {4, 63, 132, 977, 8124732, 992, 32, 1024, 30},
      {8, 32, 128, 4032, 16515072, 2017, 31, 2048, 62},
      {16, 32, 128, 8128, 33292288, 4065, 31, 4096, 126},
      {32, 32, 128, 16320, 66846720, 8161, 31, 8192, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gib) + " GiB");
    const int64_t size = c.gib * kGiB;
    const std::string path = Blank(size, std::to_string(c.gib) + ".img");
    // A nonzero start value shows that the zero checked below was stored by FormatCard.
    int error = 5;
    CDiskSystem disk;
    ASSERT_TRUE(disk.FormatCard(path, m_tmpl.data(), static_cast<uint32_t>(m_tmpl.size()), nullptr, nullptr, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(disk.AreaCount(), c.areas);
    EXPECT_EQ(disk.SectorsPerTrack(), c.spt);
    EXPECT_EQ(disk.Heads(), c.heads);
    EXPECT_EQ(disk.Cylinders(), c.cylinders);
    EXPECT_EQ(disk.DataStart(), c.dataStart);

    // PC partition boot sector: the template with the card's sector count.
    std::vector<uint8_t> pc = ReadBytes(path, 0, 512);
    EXPECT_EQ(get_le32(pc.data() + 32), static_cast<uint32_t>(size / 512));
    // With the one changed field put back, the whole sector can be compared with the template.
    put_le32(pc.data() + 32, kPcTemplateSectors);
    EXPECT_EQ(pc, std::vector<uint8_t>(m_tmpl.begin(), m_tmpl.begin() + 512));

    // Camera boot sector, FSInfo and the copies at 6 and 7.
    const std::vector<uint8_t> r = ReadBytes(path, kCameraPartitionByte, 8 * 512);
    const uint8_t* b = r.data();
    // The first 90 bytes as expected, with fields not set here staying zero. Clusters have 64
    // sectors, 32 KiB, and there is one FAT; the root directory is cluster 2, FSInfo is in sector
    // 1 and the backup boot sector in sector 6.
    uint8_t want[90] = {0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 64};
    put_le16(want + 14, static_cast<uint16_t>(c.reserved));
    want[16] = 1;
    want[21] = 0xF8;
    put_le16(want + 24, c.spt);
    put_le16(want + 26, c.heads);
    put_le32(want + 32, c.total);
    put_le32(want + 36, c.fatSize);
    want[44] = 2;
    want[48] = 1;
    want[50] = 6;
    want[66] = 0x29;
    put_le32(want + 67, 0x12345678);
    // The label is padded with zero bytes, not spaces, so the length of 19 has to be given: a
    // string copy would stop at the first zero.
    std::memcpy(want + 71, "NO NAME\0\0\0\0ZMFS  \xB2\x02", 19);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 90), std::vector<uint8_t>(want, want + 90));
    EXPECT_TRUE(AllBytes(r, 90, 510, 0));
    EXPECT_EQ(get_le16(b + 510), 0xAA55);
    EXPECT_EQ(get_le32(b + 512), 0x41615252u);
    EXPECT_EQ(get_le32(b + 512 + 484), 0x61417272u);
    // All ones in the free count means unknown, so a reader has to count for itself; the next
    // field is the hint where to look for a free cluster.
    EXPECT_EQ(get_le32(b + 512 + 488), 0xFFFFFFFFu);
    EXPECT_EQ(get_le32(b + 512 + 492), 2u);
    EXPECT_TRUE(AllBytes(r, 1024, 3072, 0));
    // The backup boot sector is compared only from the reserved count at byte 14 to the end of the
    // label at byte 81. The FSInfo copy in the sector after it must match in full.
    EXPECT_EQ(std::vector<uint8_t>(b + 3072 + 14, b + 3072 + 82), std::vector<uint8_t>(b + 14, b + 82));
    EXPECT_EQ(std::vector<uint8_t>(b + 3584, b + 4096), std::vector<uint8_t>(b + 512, b + 1024));

    // Catalog, partition record and settings sector in cluster 2.
    const int64_t cat = kCameraPartitionByte + int64_t(c.dataStart) * 512;
    const std::vector<uint8_t> cl = ReadBytes(path, cat, 32768);
    for (uint32_t k = 1; k <= c.areas; ++k) {
      const uint8_t* e = cl.data() + (k - 1) * 32;
      char name[12];
      std::snprintf(name, sizeof name, "PICT%04uAVI", k);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(e), 11), name);
      EXPECT_EQ(e[11], 0x20);
      // FAT32 splits the first cluster number, with the high half at byte 20 and the low half at
      // 26. The high half matters from area 17 on: 3 + 4096 * 16 = 65539 is stored as 1 and 3.
      EXPECT_EQ((uint32_t(get_le16(e + 20)) << 16) | get_le16(e + 26), 3 + 4096 * (k - 1));
      // 0x8000000 bytes are 128 MiB, the full 4096 clusters of 32 KiB, so an entry has its final
      // size from the start.
      EXPECT_EQ(get_le32(e + 28), 0x8000000u);
      EXPECT_TRUE(AllBytes(cl, (k - 1) * 32 + 12, (k - 1) * 32 + 20, 0));
    }
    EXPECT_TRUE(AllBytes(cl, c.areas * 32, 8704, 0));  // rest of the catalog, lock map
    EXPECT_EQ(cl[8704], 'Z');
    EXPECT_EQ(cl[8705], 'M');
    // This count is not rounded to cylinders, unlike the boot sector's total: on a 4 GiB card it
    // is 8126464 here and 8124732 there.
    EXPECT_EQ(get_le32(cl.data() + 8706), static_cast<uint32_t>(size / 512 - 0x40000));
    EXPECT_EQ(cl[8710], 0xAA);
    EXPECT_EQ(cl[8711], 0x55);
    EXPECT_TRUE(AllBytes(cl, 8712, 9216 + 40, 0));
    EXPECT_EQ(cl[9216 + 40], 'U');
    // The hour offset is a signed byte, so zones west of Greenwich need the cast: -5 is stored as
    // 0xFB.
    EXPECT_EQ(static_cast<int8_t>(cl[9216 + 41]), GetTimeZoneHours());
    EXPECT_TRUE(AllBytes(cl, 9216 + 42, 32768, 0));

    // FAT: entries 0-2, then each area's chain of 4096 clusters.
    const int64_t fatAt = kCameraPartitionByte + int64_t(c.reserved) * 512;
    const std::vector<uint8_t> fat = ReadBytes(path, fatAt, size_t(c.fatSize) * 512);
    EXPECT_EQ(get_le32(fat.data()), 0x0FFFFFF8u);
    EXPECT_EQ(get_le32(fat.data() + 4), 0x0FFFFFFFu);
    EXPECT_EQ(get_le32(fat.data() + 8), 0x0FFFFFFFu);
    // Area 1 owns clusters 3 to 4098: entry 3 points to 4, and entry 4098, where (4098 - 3) % 4096
    // is 4095, ends the chain. Cluster 2 has its own end mark above. The assertion stops at the
    // first wrong entry instead of reporting thousands.
    for (uint32_t cl2 = 3; cl2 < 3 + 4096 * c.areas; ++cl2) {
      const uint32_t want2 = (cl2 - 3) % 4096 == 4095 ? 0x0FFFFFFF : cl2 + 1;
      ASSERT_EQ(get_le32(fat.data() + cl2 * 4), want2) << "FAT entry " << cl2;
    }
    // Clusters too few to make up another area stay marked free.
    EXPECT_TRUE(AllBytes(fat, (3 + 4096 * c.areas) * 4, fat.size(), 0));

    // Firmware areas start with a sector of 0xFF.
    for (int64_t fw : {kFirmwareArea120, kFirmwareArea125})
      EXPECT_TRUE(AllBytes(ReadBytes(path, fw, 512), 0, 512, 0xFF));

    // The card layer opens it: tag, both boot sectors, label, catalog.
    QDiskSystem q;
    ASSERT_EQ(q.Init(path), 0);
    const auto list = q.GetFileEntries();
    EXPECT_EQ(list.size(), c.areas);
    for (const auto& e : list) EXPECT_FALSE(e.IsLocked()) << e.Name();
    q.CloseCard();
    unlink(path.c_str());
  }
}

// The program file on the PC partition as the FAT tools see it.
TEST_F(Format, ProgramFileOnThePcPartitionReadsBackIdentical) {
  // The format puts the running program on the PC partition, which here is the test binary itself.
  const std::string self = ReadFile("/proc/self/exe");
  ASSERT_FALSE(self.empty());
  const std::string name = OwnProgramName();
  for (int gib : {4, 8, 16, 32}) {
    SCOPED_TRACE(std::to_string(gib) + " GiB");
    const std::string path = Blank(gib * kGiB, std::to_string(gib) + ".img");
    // Old content under the fresh directory and FATs must not show through.
    const std::vector<uint8_t> junk(64 * 1024, 0x5A);
    const int fd = open(path.c_str(), O_RDWR);
    // The first two ranges overlap and cover the first 96 KiB, which includes all 49152 bytes of
    // the template; the third lies among the data clusters. These writes go straight to the file,
    // not through the host.
    for (int64_t at : {int64_t(0), int64_t(32768), int64_t(1 * kMiB)}) ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), at), 65536);
    close(fd);
    int error = -5;
    ASSERT_TRUE(DoFormat(path, &error));
    const std::string pc = PcVolumeCopy(path, m_dir / "pc.img");
    // The template's two labels differ ("DR_DISK" in the root directory,
    // "ZMFSFATDISK" in the boot sector, which the card check reads):
    // fsck.fat notes that, and must find nothing else.
    const ToolResult fsck = RunTool({"fsck.fat", "-n", pc});
    EXPECT_EQ(FsckFindings(fsck.out), kLabelNote) << fsck.out;
    // Status 1 is allowed because the label difference counts as something to repair; a higher one
    // means the tool could not do its work.
    EXPECT_LE(fsck.status, 1) << fsck.out;
    const ToolResult dir = RunTool({"mdir", "-b", "-i", pc, "::"});
    EXPECT_EQ(dir.status, 0) << dir.out;
    // With -b, mdir prints bare paths, so this one line also proves that no other visible entry
    // exists.
    EXPECT_EQ(dir.out, "::/" + name + "\n");
    const std::string back = m_dir / "back.bin";
    const ToolResult copy = RunTool({"mcopy", "-n", "-i", pc, "::/" + name, back});
    ASSERT_EQ(copy.status, 0) << copy.out;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
    EXPECT_TRUE(ReadFile(back) == self) << "the copy differs from the program file";
    const ToolResult label = RunTool({"mlabel", "-s", "-i", pc, "::"});
    EXPECT_NE(label.out.find("DR_DISK"), std::string::npos) << label.out;
    unlink(back.c_str());
    unlink(path.c_str());
  }
}

TEST_F(Format, RemoveFormatGivesACleanEmptyFat32Volume) {
  // 2 GiB is too small for a camera format, 4 GiB plus 7 sectors does not divide into clusters of
  // 8 sectors, and 32 GiB is the largest card the remove format takes.
  for (int64_t size : {2 * kGiB, 4 * kGiB + 7 * 512, 32 * kGiB}) {
    SCOPED_TRACE(size);
    const std::string path = Blank(size);
    int error = 0;
    // FormatCard refuses exactly 2 GiB with -8, so that size starts from a blank card.
    if (size > 2 * kGiB) {
      ASSERT_TRUE(DoFormat(path, &error));  // a camera card first
    }
    Progress p;
    CDiskSystem disk;
    ASSERT_TRUE(disk.RemoveFormat(path, Progress::Fn, &p));
    EXPECT_FALSE(disk.IsDeviceOpen());
    ASSERT_FALSE(p.seen.empty());
    EXPECT_TRUE(p.Rising());
    EXPECT_EQ(p.seen.back(), 100);
    const std::vector<uint8_t> b = ReadBytes(path, 0, 512);
    // 8 sectors per cluster and two FATs, against 64 and one on the camera partition, show that
    // the boot sector was replaced.
    EXPECT_EQ(b[13], 8);
    EXPECT_EQ(b[16], 2);
    EXPECT_EQ(std::string(b.begin() + 71, b.begin() + 90), "NO NAME    FAT32   ");
    const ToolResult fsck = RunTool({"fsck.fat", "-n", path});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // The free count is left unknown (0xFFFFFFFF), which fsck.fat only notes.
    EXPECT_EQ(FsckFindings(fsck.out).rfind("Free cluster summary uninitialized", 0), 0u) << fsck.out;
    // The three lines are the banner, the note and the closing summary. The prefix check above
    // would let further findings through; this count does not.
    EXPECT_EQ(std::count(fsck.out.begin(), fsck.out.end(), '\n'), 3) << fsck.out;
    const ToolResult dir = RunTool({"mdir", "-b", "-i", path, "::"});
    EXPECT_EQ(dir.status, 0) << dir.out;
    EXPECT_EQ(dir.out, "");
    // No longer a camera card.
    QDiskSystem q;
    EXPECT_NE(q.Init(path), 0);
    q.CloseCard();
    unlink(path.c_str());
  }
}

TEST_F(Format, ProgressRisesFromFiveToAHundred) {
  const std::string path = Blank(4 * kGiB);
  Progress p;
  int error = 0;
  ASSERT_TRUE(DoFormat(path, &error, &p));
  // Has to be an assertion, since the checks below index the list from its end.
  ASSERT_GE(p.seen.size(), 3u);
  EXPECT_EQ(p.seen.front(), 5);
  EXPECT_TRUE(p.Rising());
  EXPECT_EQ(p.seen.back(), 100);
  // The last step before 100 must be at least 90, so the report cannot jump to the end from early
  // on.
  EXPECT_GE(p.seen[p.seen.size() - 2], 90);
}

// Capacity limits, bad input and refusals: nothing is written to the card.
TEST_F(Format, RefusalsLeaveTheCardUntouched) {
  struct Case {
    const char* what;
    int64_t size;
    bool registered;
    int denyOpen;
    bool removeFormat;
    int wantError;  // FormatCard only
  };
  // The limits are met from just outside. A format leaves out the first 128 MiB, so 32 GiB + 128
  // MiB + 512 bytes makes a camera partition one sector too large. The remove format uses the
  // whole card, so 32 GiB + 512 is already too much.
  const Case cases[] = {
      {"exactly 2 GiB", 2 * kGiB, true, 0, false, -8},
      {"1 GiB", 1 * kGiB, true, 0, false, -8},
      {"camera partition above 32 GiB", 32 * kGiB + 128 * kMiB + 512, true, 0, false, -1},
      {"whole card above 32 GiB", 32 * kGiB + 512, true, 0, true, 0},
      {"not in the drive table", 4 * kGiB, false, 0, false, -1},
      {"not in the drive table", 4 * kGiB, false, 0, true, 0},
      {"access denied", 4 * kGiB, true, EACCES, false, -13},
      {"access denied", 4 * kGiB, true, EACCES, true, 0},
      {"open fails", 4 * kGiB, true, EIO, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.removeFormat ? " (remove format)" : " (format)"));
    const std::string path = c.registered ? Blank(c.size, "refused.img") : Sparse(c.size, "unknown.img");
    m_host.counters().denyOpen = c.denyOpen;
    // The counter runs on through all the cases, so only the difference matters.
    const int before = Writes();
    if (c.removeFormat) {
      CDiskSystem disk;
      EXPECT_FALSE(disk.RemoveFormat(path, nullptr, nullptr));
    } else {
      int error = 7;
      EXPECT_FALSE(DoFormat(path, &error));
      EXPECT_EQ(error, c.wantError);
    }
    m_host.counters().denyOpen = 0;
    EXPECT_EQ(Writes(), before);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A sparse file owns no blocks until something is written, so this also catches writes that
    // bypass the host's counter.
    EXPECT_EQ(st.st_blocks, 0) << "something was written";
    unlink(path.c_str());
  }
}

// Without rights on the card the host itself refuses the open: an image we
// may not read, or may read but not write while its owner may, is out of
// reach (access denied: the user lacks the right); one nobody may write is
// a write-protected card.
TEST_F(Format, CardWithoutPermissionIsAccessDeniedOrWriteProtected) {
  const std::string path = Blank(4 * kGiB);
  // The child below runs under another user and must be able to pass through the directory to the
  // image.
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
  // An ordinary user cannot switch to another one, so only the write-protected case is tried. Root
  // needs the detour below because permission bits do not hold it back.
  if (!IsRoot()) {
    int error = 0;
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(DoFormat(path, &error));
    EXPECT_EQ(error, kErrWriteProtected);
    return;
  }
  struct Case {
    mode_t mode;
    int error;
  };
  for (const Case c : {Case{0600, -13}, Case{0644, -13}, Case{0444, kErrWriteProtected}}) {
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // The child inherits the registered card and the installed host. It answers through its exit
    // status, as a failed expectation there would not reach this process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first: once the user is changed, the right to change the group is gone.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      CDiskSystem disk;
      int error = 0;
      const bool formatted = disk.FormatCard(path, m_tmpl.data(), static_cast<uint32_t>(m_tmpl.size()), nullptr,
                                             nullptr, &error);
      const bool removed = disk.RemoveFormat(path, nullptr, nullptr);
      // RemoveFormat has no error argument, so write protection has to be asked for separately;
      // for -13 nothing more is checked.
      const bool told = c.error == -13 || disk.WriteProtectedError();
      // _exit skips destructors and exit handlers, which belong to the parent's run of the test.
      _exit(!formatted && error == c.error && !removed && told ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0) << std::oct << c.mode;
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_blocks, 0);
}

// Every transfer of both operations failed in turn: each failure is
// reported, never a success, and the device is closed again.
TEST_F(Format, EveryFailedTransferIsReported) {
  InjectionTally tally;
  const std::string path = Blank(4 * kGiB);
  for (bool remove : {false, true}) {
    // One complete operation with a new CDiskSystem, so that a failure injected into one run
    // leaves no object state for the next.
    auto run = [&] {
      if (remove) {
        CDiskSystem disk;
        const bool ok = disk.RemoveFormat(path, nullptr, nullptr);
        EXPECT_FALSE(disk.IsDeviceOpen());
        return ok;
      }
      int error = 0;
      return DoFormat(path, &error);
    };
    auto& c = m_host.counters();
    c.reads = 0;
    c.writes = 0;
    // A run without failures comes first, to count the transfers that the loops below then fail
    // one by one.
    ASSERT_TRUE(run());
    const int reads = c.reads, writes = c.writes;
    // Guards against an empty sweep: with hardly any transfers counted, the loops would prove
    // nothing.
    ASSERT_GT(writes, remove ? 10 : 50);
    for (int kind = 0; kind < 2; ++kind) {
      const int n = kind == 0 ? writes : reads;
      // Positions count from 1, since 0 turns the injection off. A run must reach transfer k each
      // time, or it would succeed and fail the test, so the number of transfers may not vary
      // between runs.
      for (int k = 1; k <= n; ++k) {
        c.reads = 0;
        c.writes = 0;
        // Alternates the setting, so the sweep meets both without running every position twice.
        c.shortTransfers = k % 2 == 0;
        (kind == 0 ? c.failWriteAt : c.failReadAt) = k;
        EXPECT_FALSE(run()) << (remove ? "remove format" : "format") << (kind == 0 ? ": write " : ": read ") << k;
        (kind == 0 ? c.failWriteAt : c.failReadAt) = 0;
      }
    }
    c.shortTransfers = false;
  }
}
