// zmcard format / unformat on sparse card images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "RunTool.h"
#include "TestUtil.h"

using namespace zm::test;

namespace {

// 64-bit on purpose: sizes such as 33 * kGiB do not fit in a 32-bit int.
constexpr int64_t kGiB = 1024ll * 1024 * 1024;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FormatCommands : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need a
  // void function.
  std::string Sparse(int64_t bytes, const std::string& name) {
    const std::string path = m_dir / name;
    EXPECT_TRUE(MakeSparseFile(path, bytes)) << path;
    return path;
  }
  // Counts the blocks the file system has allocated, not the file's length, so a sparse image with
  // nothing written to it gives 0 whatever its size. A failed stat gives -1, which cannot pass for
  // an untouched card.
  static int64_t Blocks(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_blocks : -1;
  }

  TempDir m_dir;
};

}  // namespace

TEST_F(FormatCommands, FormatThenUnformat) {
  const std::string card = Sparse(4 * kGiB, "card.img");
  const CmdResult f = RunZmcard("format " + card + " --yes --json", false);
  ASSERT_EQ(f.status, 0) << f.out;
  EXPECT_TRUE(Has(f.out, "\"result\":\"ok\"")) << f.out;
  EXPECT_TRUE(Has(f.out, "\"errorCode\":0,\"areas\":30,\"programFile\":\"zmcard\"")) << f.out;
  const CmdResult info = RunZmcard("catalog " + card + " --json");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_TRUE(Has(info.out, "PICT0030")) << info.out;

  // The copy on the PC partition is this zmcard, byte for byte. The card's
  // own boot sector carries the card's size, so read a copy of the
  // partition with the volume's own size put back.
  const std::string pc = m_dir / "pc.img";
  {
    std::ifstream in(card, std::ios::binary);
    std::vector<char> head(120 * 1024 * 1024);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // In 512-byte sectors: 245760 * 512 is 125829120 bytes, the 120 MiB read above. Offset 32 of a
    // FAT boot sector holds the 32-bit total sector count, so the two sizes must change together.
    const uint32_t total = 245760;
    std::memcpy(head.data() + 32, &total, 4);
    // The temporary stream closes at the end of this statement, so the image is complete before
    // mcopy opens it.
    std::ofstream(pc, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  const std::string back = m_dir / "back";
  const ToolResult copy = RunTool({"mcopy", "-n", "-i", pc, "::/zmcard", back});
  ASSERT_EQ(copy.status, 0) << copy.out;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
  EXPECT_TRUE(ReadFile(back) == ReadFile(ZMCARD_PATH));

  const CmdResult u = RunZmcard("unformat " + card + " --yes");
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_TRUE(Has(u.out, "Remove format finished: " + card + " is now one FAT32 volume.")) << u.out;
  const ToolResult fsck = RunTool({"fsck.fat", "-n", card});
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_NE(RunZmcard("info " + card).status, 0);
}

TEST_F(FormatCommands, RefusalsLeaveTheCardUntouched) {
  const std::string four = Sparse(4 * kGiB, "four.img");
  const std::string two = Sparse(2 * kGiB, "two.img");
  const std::string big = Sparse(33 * kGiB, "big.img");
  struct Case {
    std::string args;
    std::string card;
    int status;
    const char* says;
  };
  // The /dev/null rows leave the command no answer to read. The last two rows name no image of
  // their own, so they check four.img, which must stay unwritten throughout.
  const Case cases[] = {
      {"format " + four + " < /dev/null", four, 1, "add --yes"},
      {"unformat " + four + " < /dev/null", four, 1, "add --yes"},
      {"format " + two + " --yes", two, 1, "larger than 2 GiB"},
      {"format " + two + " --yes --json", two, 1, "\"errorCode\":-8"},
      {"format " + big + " --yes", big, 1, "holds at most 32.1 GiB"},
      {"unformat " + big + " --yes", big, 1, "holds at most 32.0 GiB"},
      {"format " + (m_dir / "missing.img") + " --yes", four, 1, "missing.img"},
      {"format " + m_dir.path() + " --yes", four, 1, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CmdResult r = RunZmcard(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
    // The rows share their images, so a write in one row also fails later rows that check the same
    // card.
    EXPECT_EQ(Blocks(c.card), 0) << "the card was written";
  }
}
