// zmcard evidence and verify on a demo card: the pack holds the card's own
// bytes, every checksum of its manifest holds, and verify notices changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "ImageSnapshot.h"
#include "SharedDemoCard.h"
#include "TestUtil.h"

using namespace zm::test;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Sha256Of(const std::string& path) { return ShellLine("sha256sum '" + path + "' | cut -c1-64"); }

class EvidenceCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    std::string why;
    s_card = new std::string(SharedDemoCard(&why));
    s_pack = new std::string(*s_dir / "pack");
    ASSERT_FALSE(s_card->empty()) << why;
    s_cardHash = new std::string(ImageDigest(*s_card));
    s_made = new CmdResult(RunZmcard("evidence " + *s_card + " --group 2 --out " + *s_pack));
  }
  static void TearDownTestSuite() {
    delete s_made;
    delete s_cardHash;
    delete s_pack;
    delete s_card;
    delete s_dir;
  }

  static TempDir* s_dir;
  static std::string *s_card, *s_pack, *s_cardHash;
  static CmdResult* s_made;
  TempDir m_tmp;
};
TempDir* EvidenceCommand::s_dir = nullptr;
std::string* EvidenceCommand::s_card = nullptr;
std::string* EvidenceCommand::s_pack = nullptr;
std::string* EvidenceCommand::s_cardHash = nullptr;
CmdResult* EvidenceCommand::s_made = nullptr;

TEST_F(EvidenceCommand, PackHoldsTheCardsBytesWithChecksumsThatHold) {
  ASSERT_EQ(s_made->status, 0) << s_made->out;
  const std::string manifest = ReadAll(*s_pack + "/manifest.json");
  ASSERT_FALSE(manifest.empty());
  for (const char* part : {"\"recordings\":[", "\"card\":{", "\"tool\":{", "\"timeline\":[]",
                           "\"volumeLabel\":\"ZMFSFATDISK\"",
                           "\"name\":\"PICT0006\",\"file\":\"original/PICT0006.AVI\",\"catalogSlot\":5",
                           "\"locked\":true", "\"bytes\":2147483648"})
    EXPECT_TRUE(Has(manifest, part)) << part << "\n" << manifest;
  EXPECT_TRUE(std::regex_search(manifest, std::regex("\"created\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"")));

  // Every listed file is there with the checksum and size listed, computed
  // here by sha256sum; the originals, the backup, the track, the still and
  // manifest.txt are all listed.
  const std::regex entry("\\{\"path\":\"([^\"]+)\",\"sha256\":\"([0-9a-f]{64})\",\"bytes\":(\\d+)\\}");
  std::vector<std::string> paths;
  for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::string path = *s_pack + "/" + (*it)[1].str();
    paths.push_back((*it)[1].str());
    EXPECT_EQ(Sha256Of(path), (*it)[2].str()) << path;
    EXPECT_EQ(std::to_string(std::filesystem::file_size(path)), (*it)[3].str()) << path;
  }
  const std::vector<std::string> expected = {"original/PICT0005.AVI",      "original/PICT0006.AVI",
                                             "original/PICT0007.AVI",      "stills/PICT0005-frame0.jpg",
                                             "stills/PICT0006-event1-frame180.jpg", "manifest.txt"};
  for (const auto& p : expected) EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.rfind("backup/", 0) == 0; }));
  // The drive's one event, the hard brake 6 s into PICT0006, with its camera
  // time and its still, which shows the frame at that moment with its fix.
  EXPECT_TRUE(std::regex_search(
      manifest, std::regex("\"name\":\"PICT0006\".*\"events\":\\[\\{\"seconds\":6,\"frame\":180,[^}]*"
                           "\"hardBraking\":true,\"speedBeforeKmh\":62[^}]*\"time\":\"2024-05-15 17:46:46\","
                           "\"still\":\"stills/PICT0006-event1-frame180.jpg\"\\}\\]")))
      << manifest;
  EXPECT_TRUE(Has(ReadAll(*s_pack + "/manifest.txt"), "PICT0006 2024-05-15 17:46:46  +6.0 s  frame 180"));
  EXPECT_EQ(ShellLine("exiftool -s3 -n -GPS:GPSLatitude " + *s_pack + "/stills/PICT0006-event1-frame180.jpg")
                .substr(0, 4),
            "47.3");
  // Its fix is the one the camera had recorded by that frame, as the frame's
  // own text shows it (62 km/h), not the next second's that playback shows.
  EXPECT_EQ(ShellLine("exiftool -s3 -n -GPS:GPSSpeed " + *s_pack + "/stills/PICT0006-event1-frame180.jpg"), "62");
  // The timeline of the pack's recordings: the demo drive has no gap.
  EXPECT_TRUE(Has(ReadAll(*s_pack + "/manifest.txt"), "Timeline: no gaps, overlaps or clock faults"));
  EXPECT_TRUE(Has(ReadAll(*s_pack + "/manifest.json"), "\"timeline\":[]"));
  // The track as KML, GPX and CSV, with the G-sensor rows.
  for (const char* end : {".kml", ".gpx", ".csv", "-gsensor.csv"})
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [end](const std::string& p) {
      return p.rfind("track/", 0) == 0 && p.size() > std::strlen(end) &&
             p.compare(p.size() - std::strlen(end), std::string::npos, end) == 0;
    })) << end;
  // manifest.txt's checksum lines are what sha256sum -c reads.
  EXPECT_EQ(RunShell("cd " + *s_pack + " && grep -E '^[0-9a-f]{64}  ' manifest.txt | sha256sum -c --quiet").status, 0);

  // PICT0006's copy is its area's bytes up to the AVI's own RIFF length.
  const std::string catalog = RunZmcard("catalog " + *s_card + " --json", false).out;
  const size_t at = catalog.find("\"areaStart\":", catalog.find("PICT0006"));
  ASSERT_NE(at, std::string::npos);
  const long long area = std::stoll(catalog.substr(at + 12));
  const std::string copy = ReadAll(*s_pack + "/original/PICT0006.AVI");
  ASSERT_GT(copy.size(), 12u);
  EXPECT_EQ(copy.substr(0, 4), "RIFF");
  const uint32_t riff = static_cast<uint8_t>(copy[4]) | static_cast<uint8_t>(copy[5]) << 8 |
                        static_cast<uint8_t>(copy[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(copy[7])) << 24;
  EXPECT_EQ(copy.size(), riff + 8u);
  std::string onCard(copy.size(), '\0');
  const int fd = ::open(s_card->c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, onCard.data(), onCard.size(), area), static_cast<ssize_t>(onCard.size()));
  ::close(fd);
  EXPECT_TRUE(copy == onCard) << "the copy differs from the card's bytes";

  // The backup plays; the still carries the GPS fix; the card is unchanged.
  const std::string backup = ShellLine("ls " + *s_pack + "/backup/*.avi");
  EXPECT_EQ(ShellLine("ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 " + backup),
            "mjpeg");
  EXPECT_EQ(ShellLine("exiftool -s3 -n -GPS:GPSLatitude " + *s_pack + "/stills/PICT0005-frame0.jpg").substr(0, 5),
            "47.39");
  EXPECT_EQ(ImageDigest(*s_card), *s_cardHash);
}

TEST_F(EvidenceCommand, VerifyNamesEachChangedMissingOrRefusedFile) {
  ASSERT_EQ(s_made->status, 0) << s_made->out;
  struct Case {
    const char* what;
    std::string change;  // shell commands run in the copy
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"untouched", "true", 0, "all 11 file(s) intact"},
      {"one byte flipped",
       "perl -e 'open(F, \"+<\", \"original/PICT0007.AVI\") or die; seek(F, 5000, 0); read(F, $c, 1); "
       "seek(F, 5000, 0); print F chr(ord($c) ^ 1); close(F) or die'",
       1, "original/PICT0007.AVI: changed"},
      {"truncated", "truncate -s -1 manifest.txt", 1, "manifest.txt: changed"},
      {"missing", "rm stills/PICT0005-frame0.jpg", 1, "stills/PICT0005-frame0.jpg: missing"},
      {"added file", "echo x > notes.txt", 0, "notes.txt: not in the manifest"},
      {"path out of the pack", "sed -i 's#\"manifest.txt\"#\"../pack/manifest.txt\"#' manifest.json", 1,
       "../pack/manifest.txt: refused"},
      {"broken manifest", "truncate -s -3 manifest.json", 2, "manifest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string copy = tmp / "pack";
    ASSERT_EQ(std::system(("cp -a " + *s_pack + " " + copy).c_str()), 0);
    ASSERT_EQ(RunShell("cd " + copy + " && " + c.change).status, 0);
    const CmdResult r = RunZmcard("verify " + copy);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }
}

TEST_F(EvidenceCommand, NeverWritesIntoAFolderThatHoldsFiles) {
  ASSERT_EQ(s_made->status, 0) << s_made->out;
  const std::string before = ReadAll(*s_pack + "/manifest.json");
  const CmdResult again = RunZmcard("evidence " + *s_card + " --group 1 --out " + *s_pack);
  EXPECT_EQ(again.status, 2) << again.out;
  EXPECT_TRUE(Has(again.out, "not empty")) << again.out;
  EXPECT_EQ(ReadAll(*s_pack + "/manifest.json"), before);
  EXPECT_EQ(RunZmcard("verify " + *s_pack).status, 0);

  const CmdResult bad = RunZmcard("evidence " + *s_card + " --group 99 --out " + (m_tmp / "p"));
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Has(bad.out, "give a row 1 to")) << bad.out;
  EXPECT_FALSE(std::filesystem::exists(m_tmp / "p"));
}

// A damaged recording's RIFF length covers its headers only: the pack keeps
// its whole area (where the frames are), and lacks only the still.
TEST_F(EvidenceCommand, DamagedRecordingKeepsItsWholeArea) {
  const std::string pack = m_tmp / "damaged";
  const CmdResult r = RunZmcard("evidence " + *s_card + " --group 4 --out " + pack);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string manifest = ReadAll(pack + "/manifest.json");
  EXPECT_TRUE(Has(manifest, "\"damaged\":true")) << manifest;
  EXPECT_TRUE(Has(manifest, "\"copied\":\"area\"")) << manifest;
  EXPECT_TRUE(Has(manifest, "no still")) << manifest;
  const std::string catalog = RunZmcard("catalog " + *s_card + " --json", false).out;
  const size_t at = catalog.find("\"areaStart\":", catalog.find("PICT0009"));
  ASSERT_NE(at, std::string::npos);
  const long long area = std::stoll(catalog.substr(at + 12));
  EXPECT_EQ(std::filesystem::file_size(pack + "/original/PICT0009.AVI"), 134217728u);
  EXPECT_EQ(RunShell("cmp -s -n 134217728 " + pack + "/original/PICT0009.AVI " + *s_card + " 0 " +
                     std::to_string(area)).status,
            0);
  EXPECT_EQ(RunZmcard("verify " + pack).status, 0);
}

}  // namespace
