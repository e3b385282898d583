/*
 * Checks how a camera's JPEG frame becomes a snapshot file in three layouts: with an Exif GPS
 * block, with a standard header, or as raw bytes. The first two drop the frame's leading segments,
 * put their own header in front and copy the rest, so expected sizes are the new header plus the
 * frame minus what was cut. Results are compared byte by byte and also read by ffmpeg, ffprobe and
 * exiftool, which must be installed. Failures are told through return values and
 * LastSnapshotWriteError.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "Bytes.h"
#include "JpegFixture.h"
#include "SnapshotFile.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers
// compare sizes or contents.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// "WxH" as an independent decoder sees the file, or its error.
std::string Decoded(const std::string& path) {
  // The ffmpeg run prints nothing when decoding succeeds, so the result equals a bare size such as
  // 1280x720 just when the picture decoded without an error.
  return ShellLine("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1 | head -1; ffprobe -v error -select_streams v "
                   "-show_entries stream=width,height -of csv=s=x:p=0 " + path + " 2>&1 | head -1 | tr -d '\\n'");
}

// Prints the bare value in numeric form, and nothing when the tag is absent. The GPS: group keeps
// out values that exiftool derives from other tags.
std::string Exif(const std::string& path, const char* tag) {
  return ShellLine(std::string("exiftool -s3 -n -GPS:") + tag + " " + path);
}

// The frame points into the caller's vector, which must outlive it and must not be resized
// meanwhile.
_frame_t Frame(std::vector<uint8_t>& bytes, double lat, double lon, double speed) {
  _frame_t f;
  f.pData = bytes.data();
  f.fsize = static_cast<uint32_t>(bytes.size());
  f.ftype = ft_mjpeg;
  f.gpsState = kGpsValid;
  f.gps[0] = lat;
  f.gps[1] = lon;
  f.gps[2] = speed;
  return f;
}

}  // namespace

TEST(SnapshotFile, FrameDataStartsAfterItsOwnLeadingSegments) {
  const auto encoded = EncodeTestFrame(320, 240);  // starts with an 18-byte "Lavc..." comment
  ASSERT_FALSE(encoded.empty());
  ASSERT_EQ(std::string(encoded.begin() + 6, encoded.begin() + 10), "Lavc");
  auto odd = SplitJpeg(CameraFrame(encoded));  // an APP0 longer than 18 bytes, then a comment
  odd[0].bytes.insert(odd[0].bytes.end(), {1, 2, 3, 4});
  // A JPEG segment length counts its own two bytes but not the two marker bytes, hence size - 2.
  // Setting the low byte alone works while the length stays below 256.
  odd[0].bytes[3] = static_cast<uint8_t>(odd[0].bytes.size() - 2);
  odd.insert(odd.begin() + 1, {0xFE, {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}});
  // For an accepted frame, offset 0 means that the exact position is not compared; the marker
  // checks in the loop still apply.
  struct Case { const char* what; std::vector<uint8_t> frame; bool ok; uint32_t offset; };
  // The expected offsets are the 2-byte start marker plus the leading segment: 2 + 18 = 20 and 2 +
  // 15 = 17. The last case claims a length of 0x4000, or 16384, inside 7 bytes and must be
  // refused.
  const Case cases[] = {
      {"camera frame", CameraFrame(encoded), true, 20},
      {"15-byte Lavc comment first", LavcFrame(encoded), true, 17},
      {"longer Lavc comment: not cut in its middle", encoded, true, 20},
      {"longer APP0 and comment", JoinJpeg(odd), true, 0},
      {"empty", {}, false, 0},
      {"not a JPEG", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, false, 0},
      {"start-of-image only", {0xFF, 0xD8}, false, 0},
      {"segment running past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 'J'}, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t at = 0;
    EXPECT_EQ(FrameBodyOffset(c.frame.data(), static_cast<uint32_t>(c.frame.size()), &at), c.ok) << c.what;
    if (!c.ok) continue;
    if (c.offset) {
      EXPECT_EQ(at, c.offset) << c.what;
    }
    EXPECT_EQ(c.frame[at], 0xFF) << c.what;
    EXPECT_NE(c.frame[at + 1], 0xE0) << c.what;  // every leading APP0 and comment skipped
    EXPECT_NE(c.frame[at + 1], 0xFE) << c.what;
  }
}

TEST(SnapshotFile, ExifLayoutCarriesTheGpsFixAndDecodes) {
  TempDir dir;
  auto frame = CameraFrame(EncodeTestFrame(1280, 720));  // no Huffman tables
  const std::string path = dir / "e.jpg";
  ASSERT_EQ(WriteJpegWithExif(Frame(frame, -33.5, 151.2093, 57.34), path), 0);
  const auto file = ReadFile(path);
  // The 20 bytes are the start marker and an 18-byte APP0, 182 is the Exif segment (length 0xB4 =
  // 180 plus its marker) and 420 the Huffman tables (0x1A2 = 418 plus marker). The frame loses its
  // own first 20 bytes.
  ASSERT_EQ(file.size(), 20 + 182 + 420 + frame.size() - 20);
  // The literal is split because the E of Exif is a hex digit and would be taken into the \xB4
  // escape.
  EXPECT_EQ(std::memcmp(file.data() + 20, "\xFF\xE1\x00\xB4" "Exif\0\0II*\0", 14), 0);
  // Offsets inside Exif count from the TIFF header: 20 bytes before the segment, 4 of marker and
  // length, 6 of "Exif\0\0".
  const uint8_t* tiff = file.data() + 30;
  // The sign goes into the reference letter and the magnitude is stored: -33.5 becomes 33 degrees,
  // 30 minutes, 0 seconds with "S".
  EXPECT_EQ(get_le32(tiff + 116), 33u);  // degrees/1, minutes/1, seconds/1
  EXPECT_EQ(get_le32(tiff + 124), 30u);
  EXPECT_EQ(get_le32(tiff + 132), 0u);
  EXPECT_EQ(get_le32(tiff + 164), 573u);  // 57.34 km/h as 573/10
  EXPECT_EQ(get_le32(tiff + 168), 10u);
  EXPECT_EQ(Exif(path, "GPSVersionID"), "2 2 0 0");
  EXPECT_EQ(Exif(path, "GPSLatitudeRef"), "S");
  EXPECT_EQ(Exif(path, "GPSLatitude"), "33.5");
  EXPECT_EQ(Exif(path, "GPSLongitudeRef"), "E");
  // 0.2093 * 60 is 12.558 minutes and 0.558 * 60 is 33.48 seconds, of which 33 are kept.
  EXPECT_EQ(Exif(path, "GPSLongitude"), "151.209166666667");  // 151 deg 12' 33" (seconds cut)
  EXPECT_EQ(Exif(path, "GPSSpeedRef"), "K");
  EXPECT_EQ(Exif(path, "GPSSpeed"), "57.3");
  EXPECT_EQ(Decoded(path), "1280x720");

  auto zero = LavcFrame(EncodeTestFrame(640, 480));
  ASSERT_EQ(WriteJpegWithExif(Frame(zero, 0.0, -0.5, 0), dir / "z.jpg"), 0);
  EXPECT_EQ(Exif(dir / "z.jpg", "GPSLatitudeRef"), "S");  // exactly 0 counts as south
  EXPECT_EQ(Exif(dir / "z.jpg", "GPSLongitudeRef"), "W");
  // 622 is 20 + 182 + 420, the same header as above; the 17 bytes cut are the start marker and the
  // 15-byte comment.
  EXPECT_EQ(ReadFile(dir / "z.jpg").size(), 622 + zero.size() - 17);
  EXPECT_EQ(Decoded(dir / "z.jpg"), "640x480");
}

TEST(SnapshotFile, StandardAndRawLayouts) {
  TempDir dir;
  auto frame = CameraFrame(EncodeTestFrame(1280, 720));
  ASSERT_TRUE(WriteJpegWithStdHeader(frame.data(), static_cast<uint32_t>(frame.size()), dir / "s.jpg"));
  const auto s = ReadFile(dir / "s.jpg");
  // 440 is the 20-byte start with JFIF segment plus the 420 bytes of Huffman tables.
  ASSERT_EQ(s.size(), 440 + frame.size() - 20);
  EXPECT_EQ(std::memcmp(s.data() + 2, "\xFF\xE0\x00\x10JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xC4\x01\xA2", 22), 0);
  EXPECT_EQ(ShellLine("exiftool -s3 -GPSLatitude " + dir / "s.jpg"), "");
  EXPECT_EQ(Decoded(dir / "s.jpg"), "1280x720");
  const auto encoded = EncodeTestFrame(640, 480);
  ASSERT_TRUE(WriteRawFile(encoded.data(), static_cast<uint32_t>(encoded.size()), dir / "r.jpg"));
  // The raw layout keeps the encoder's leading comment too, so the file equals the input byte for
  // byte.
  EXPECT_EQ(ReadFile(dir / "r.jpg"), encoded);
}

TEST(SnapshotFile, BadFramesAndPathsLeaveNothingBehind) {
  TempDir dir;
  auto frame = CameraFrame(EncodeTestFrame(320, 240));
  std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> none;
  const std::string file = dir / "plain";
  std::fclose(std::fopen(file.c_str(), "w"));
  // The reason the writers give: none for a refused frame (the file system
  // was never asked), else the system's words.
  struct Case { const char* what; std::vector<uint8_t>* data; std::string path; const char* why; };
  // Junk and empty data must be refused by all three writers, the raw one included, and the path
  // must not have been touched by then.
  const Case cases[] = {
      {"missing folder", &frame, dir / "no/such/x.jpg", "No such file or directory"},
      {"not a JPEG", &junk, dir / "junk.jpg", ""},
      {"a file as folder", &frame, file + "/x.jpg", "Not a directory"},
      {"empty frame", &none, dir / "none.jpg", ""},
      {"a device", &frame, "/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteJpegWithExif(Frame(*c.data, 1, 1, 1), c.path), -1) << c.what;
    EXPECT_EQ(LastSnapshotWriteError(), c.why) << c.what;
    EXPECT_FALSE(WriteJpegWithStdHeader(c.data->data(), static_cast<uint32_t>(c.data->size()), c.path)) << c.what;
    EXPECT_EQ(LastSnapshotWriteError(), c.why) << c.what;
    EXPECT_FALSE(WriteRawFile(c.data->data(), static_cast<uint32_t>(c.data->size()), c.path)) << c.what;
    EXPECT_EQ(LastSnapshotWriteError(), c.why) << c.what;
  }
  // After a failure, a write that succeeds leaves no reason behind.
  EXPECT_EQ(WriteJpegWithExif(Frame(frame, 1, 1, 1), dir / "no/../ok.jpg"), -1);
  EXPECT_EQ(WriteJpegWithExif(Frame(frame, 1, 1, 1), dir / "ok.jpg"), 0);
  EXPECT_EQ(LastSnapshotWriteError(), "");
  // Removed so that the listing at the end shows just what the failed writes left.
  std::remove((dir / "ok.jpg").c_str());
  struct stat st {};
  EXPECT_EQ(::stat("/dev/null", &st), 0);
  // The device must still be a character device: a writer that cleans up by deleting its target
  // would have removed it when run as root.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // The -A option lists hidden names as well, so a leftover temporary file would show up here.
  EXPECT_EQ(ShellLine("ls -A " + dir.path() + " | tr '\\n' ' '"), "plain ");
}

TEST(SnapshotFile, NamingAppendsJpgUnlessPresentAfterTheFirstCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/me/snap", "/home/me/snap.jpg"},
      {"/home/me/snap.jpg", "/home/me/snap.jpg"},
      {"/home/me/SNAP.JPG", "/home/me/SNAP.JPG"},  // in any case
      {".jpg", ".jpg.jpg"},
      {"a.jpg.bak", "a.jpg.bak"},
  };
  // A ".jpg" anywhere past index 0 counts, not just at the end: "a.jpg.bak" has it at index 1 and
  // stays, while ".jpg" has it at index 0 and gets another.
  for (const auto& [in, out] : cases) EXPECT_EQ(SnapshotFileName(in), out) << in;
}
