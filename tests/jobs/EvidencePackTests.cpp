// The evidence pack's checksum, its manifest reader and the paths it accepts.
#include "EvidencePack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// SHA-256 of the three bytes "abc" in lower-case hex, so FinalHex must match in letter case too.
const std::string kHashAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(EvidencePack, Sha256MatchesTheStandardVectorsWhetherStreamedOrFromAFile) {
  Sha256 whole;
  whole.Update("abc", 3);
  EXPECT_EQ(whole.FinalHex(), kHashAbc);
  // Split across updates, as files are hashed in blocks.
  Sha256 split;
  split.Update("a", 1);
  // An empty update between two parts must leave the digest as it was.
  split.Update("", 0);
  split.Update("bc", 2);
  EXPECT_EQ(split.FinalHex(), kHashAbc);

  TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Sha256File opens it.
  std::ofstream(dir / "f") << std::string(3 << 20, 'a');  // more than one read block
  std::string hex, why;
  uint64_t bytes = 0;
  ASSERT_TRUE(Sha256File(dir / "f", &hex, &bytes, &why)) << why;
  EXPECT_EQ(bytes, 3u << 20);
  // The expected digest is computed here from the same 3 * 1048576 bytes in memory, so this checks
  // that file and streamed hashing agree; the "abc" checks above pin the algorithm itself.
  Sha256 same;
  const std::string block(1 << 20, 'a');
  for (int i = 0; i < 3; ++i) same.Update(block.data(), block.size());
  EXPECT_EQ(hex, same.FinalHex());
  EXPECT_FALSE(Sha256File(dir / "missing", &hex, &bytes, &why));
  EXPECT_FALSE(why.empty());
}

TEST(EvidencePack, OnlyPathsInsideThePackAreSafe) {
  // The check is on form, not only on where a path ends up: "./x" and "a//b" would stay inside the
  // pack and are still refused. In "original/../../x" the first ".." returns to the root and the
  // second leaves it.
  const struct {
    const char* path;
    bool safe;
  } cases[] = {
      {"manifest.txt", true},      {"original/PICT0001.AVI", true}, {"a/b/c.jpg", true},
      {"", false},                 {"/etc/passwd", false},          {"../x", false},
      {"original/../../x", false}, {"./x", false},                  {"a//b", false},
      {"a/", false},               {"a\\..\\b", false},              {"a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafePackPath(c.path), c.safe) << c.path;
}

TEST(EvidencePack, ManifestReaderTakesOnlyWellFormedFileLists) {
  const std::string h(64, 'a');
  // The reader must turn the escaped slash into a plain one and step over members it does not use,
  // nested values included.
  const std::string good = "{\"files\": [{\"path\": \"a\\/b.avi\", \"sha256\": \"" + h +
                           "\", \"bytes\": 12, \"note\": [1, -2.5e3, null, true, {\"x\": \"\\u00e9\"}]}],"
                           " \"recordings\": [], \"created\": \"2024-05-14T08:12:03Z\"}\n";
  std::vector<PackFile> files;
  std::string why;
  ASSERT_TRUE(ReadManifestFiles(good, &files, &why)) << why;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "a/b.avi");
  EXPECT_EQ(files[0].sha256, h);
  EXPECT_EQ(files[0].bytes, 12u);

  const auto entry = [&](const std::string& members) { return "{\"files\":[{" + members + "}]}"; };
  // Both pieces end in a comma so that another member can follow. The "no bytes" case spells out
  // its hash without one, so the missing member is its only fault.
  const std::string path = "\"path\":\"a\",", sha = "\"sha256\":\"" + h + "\",";
  // Each entry case breaks one thing. 18446744073709551616 is 2^64, one more than an unsigned
  // 64-bit integer holds.
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"not an object", "[]"},
      {"no files", "{\"recordings\":[]}"},
      {"files twice", "{\"files\":[],\"files\":[]}"},
      {"trailing text", "{\"files\":[]} x"},
      {"trailing comma", "{\"files\":[],}"},
      {"unterminated", "{\"files\":["},
      {"no bytes", entry(path + "\"sha256\":\"" + h + "\"")},
      {"bytes negative", entry(path + sha + "\"bytes\":-1")},
      {"bytes fraction", entry(path + sha + "\"bytes\":1.5")},
      {"bytes as text", entry(path + sha + "\"bytes\":\"1\"")},
      {"bytes too large", entry(path + sha + "\"bytes\":18446744073709551616")},
      {"short hash", entry(path + "\"sha256\":\"abc\",\"bytes\":1")},
      {"upper-case hash", entry(path + "\"sha256\":\"" + std::string(64, 'A') + "\",\"bytes\":1")},
      {"path not a string", entry("\"path\":1," + sha + "\"bytes\":1")},
      {"control character", entry("\"path\":\"a\tb\"," + sha + "\"bytes\":1")},
      {"lone surrogate", entry("\"path\":\"\\ud800\"," + sha + "\"bytes\":1")},
  };
  for (const auto& c : bad) {
    files.clear();
    // Cleared for each case, or the reason left by the previous one would satisfy the check below.
    why.clear();
    EXPECT_FALSE(ReadManifestFiles(c.text, &files, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

}  // namespace
