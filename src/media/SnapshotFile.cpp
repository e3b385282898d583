/*
 * Builds complete JPEG files from camera frames by replacing the frame's leading segments with a
 * fixed JFIF header, optional Exif GPS data and the standard Huffman tables. FrameBodyOffset finds
 * where the frame's own data start, and WritePieces joins the parts on disk without first copying
 * them into one buffer. The writers clear a per-thread error text before checking the frame, so an
 * empty text after a failure means that the frame was refused, and a filled one that the file
 * system failed.
 */
#include "SnapshotFile.h"

#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "Bytes.h"
#include "DebugTrace.h"

namespace zm {
namespace {

// Luminance and chrominance DC and AC tables of the JPEG standard: class
// and id byte, 16 code counts, then the symbols.
const uint8_t kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChrBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChrBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChrVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Puts all four tables into one DHT segment. The length counts its own two bytes: 2 + 2 * (1 + 16
// + 12) + 2 * (1 + 16 + 162) = 418, or 0x01A2. With the two marker bytes that makes 420, which
// must equal kStdHuffmanSegmentSize, because the writers take the size from that constant. Both DC
// tables share kDcVals.
std::vector<uint8_t> BuildHuffmanSegment() {
  std::vector<uint8_t> s = {0xFF, 0xC4, 0x01, 0xA2};  // length 418
  auto table = [&](uint8_t classId, const uint8_t* bits, const uint8_t* vals, size_t n) {
    s.push_back(classId);
    s.insert(s.end(), bits, bits + 16);
    s.insert(s.end(), vals, vals + n);
  };
  table(0x00, kDcLumBits, kDcVals, 12);
  table(0x10, kAcLumBits, kAcLumVals, 162);
  table(0x01, kDcChrBits, kDcVals, 12);
  table(0x11, kAcChrBits, kAcChrVals, 162);
  return s;
}

// Start-of-image marker and APP0 together: 2 + 2 + 16 bytes. The frame's own start-of-image is cut
// off, so this one opens the file.
const uint8_t kJfif102[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                              0x01, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t kJfif101[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                              0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

// Why the last write on this thread failed (LastSnapshotWriteError).
thread_local std::string t_writeError;

std::string SystemText(int code) { return std::error_code(code, std::generic_category()).message(); }

// Writes the pieces into a temporary file beside `path` and renames it into
// place, so a failed write never leaves a truncated JPEG behind and never
// replaces what was there. Only a regular file (or nothing) is replaced.
// 0 written, -1 failed.
int WritePieces(const std::string& path, std::initializer_list<std::pair<const uint8_t*, size_t>> pieces) {
  t_writeError.clear();
  struct stat st {};
  // A path that doesn't exist yet makes stat fail and passes; a directory or device stops here.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    t_writeError = "not a regular file";
    DebugTrace("Error creating file %s\n", path.c_str());
    return -1;
  }
  // Process id and counter keep the temporary names of parallel saves apart, and O_EXCL refuses a
  // name that already exists. Staying in the same directory keeps the rename within one file
  // system.
  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    // errno is taken before close, which could overwrite it.
    t_writeError = SystemText(errno);
    if (fd >= 0) ::close(fd);
    DebugTrace("Error creating file %s\n", path.c_str());
    return -1;
  }
  bool ok = true;
  int failure = 0;
  // fwrite with a count of 1 returns 1 only for a whole piece. Empty pieces are skipped because it
  // returns 0 for them, and after the first failure the rest are skipped so that its errno is
  // kept.
  for (const auto& [p, n] : pieces)
    if (ok && n && std::fwrite(p, n, 1, f) != 1) {
      ok = false;
      failure = errno;
    }
  // A full disk may only show when the stream is flushed and closed.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  // rename swaps the name in one step, so a reader of path sees the old file or the whole new one.
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    t_writeError = failure ? SystemText(failure) : "write failed";
    DebugTrace("Error writing to file %s\n", path.c_str());
    std::remove(tmp.c_str());
    return -1;
  }
  DebugTrace("Wrote file %s\n", path.c_str());
  return 0;
}

void Rational(uint8_t* p, uint32_t num, uint32_t den) {
  put_le32(p, num);
  put_le32(p + 4, den);
}

// Splits degrees into three rationals of 8 bytes each, all over 1. 48.5127 gives 48 degrees,
// floor(30.762) = 30 minutes and floor(45.72) = 45 seconds. The sign is dropped here; the N/S and
// E/W entries carry it. Rounding can leave the seconds just below zero, and a negative double must
// not be converted to uint32_t, hence the max.
void Dms(uint8_t* p, double value) {
  const double a = std::fabs(value);
  const double d = std::floor(a);
  const double m = std::floor((a - d) * 60);
  const double s = std::floor((a - d - m / 60) * 3600);
  Rational(p, static_cast<uint32_t>(d), 1);
  Rational(p + 8, static_cast<uint32_t>(m), 1);
  Rational(p + 16, static_cast<uint32_t>(std::max(0.0, s)), 1);
}

// One 12-byte TIFF directory entry. A value of up to four bytes sits in the last field itself; a
// longer one is stored elsewhere and the field holds its offset from the TIFF header.
void Entry(uint8_t* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  put_le16(p, tag);
  put_le16(p + 2, type);
  put_le32(p + 4, count);
  put_le32(p + 8, value);
}

}  // namespace

// Built once on first use, which C++ makes thread-safe; the pointer stays valid until the program
// ends.
const uint8_t* StandardHuffmanSegment() {
  static const std::vector<uint8_t> segment = BuildHuffmanSegment();
  return segment.data();
}

bool FrameBodyOffset(const uint8_t* data, uint32_t size, uint32_t* offset) {
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  // A segment's length field counts itself but not the marker, so its end is at + 2 + length. This
  // reads up to data[at + 3], so the size tests below must come first in their conditions.
  auto segmentEnd = [&](uint32_t at) -> uint32_t { return at + 2 + ((data[at + 2] << 8) | data[at + 3]); };
  uint32_t at = 2;
  // A comment of length 13 ends at 2 + 2 + 13 = 17, and an APP0 of length 16 at 20. These two
  // cases stop after that one segment; only the last branch walks over several.
  if (size >= 17 && std::memcmp(data + 6, "Lavc", 4) == 0 && data[2] == 0xFF && data[3] == 0xFE &&
      segmentEnd(2) == 17) {
    at = 17;
  } else if (size >= 20 && data[2] == 0xFF && data[3] == 0xE0 && segmentEnd(2) == 20) {
    at = 20;
  } else {
    while (at + 4 <= size && data[at] == 0xFF && (data[at + 1] == 0xE0 || data[at + 1] == 0xFE)) {
      const uint32_t len = (data[at + 2] << 8) | data[at + 3];
      // A length below 2 can't even cover its own field.
      if (len < 2) return false;
      at += 2 + len;
    }
  }
  // This also catches a last segment whose stated length runs past the end of the data.
  if (at + 2 > size || data[at] != 0xFF) return false;  // the next thing must be a marker
  *offset = at;
  return true;
}

// Offsets from the TIFF header: IFD0 at 8 takes 2 + 12 + 4 bytes, so the GPS directory starts at
// 26. Its 7 entries take 2 + 84 + 4 bytes and end at 116, where latitude (24 bytes), longitude at
// 140 and speed at 164 follow, ending at 172. With the 10 bytes before the header that is
// kExifSegmentSize, 182. Adding an entry moves every later offset.
std::vector<uint8_t> ExifGpsSegment(double latitude, double longitude, double speedKmh) {
  std::vector<uint8_t> s(kExifSegmentSize, 0);
  uint8_t* p = s.data();
  p[0] = 0xFF;
  p[1] = 0xE1;
  p[2] = 0;
  // The segment length leaves out the two marker bytes: 182 - 2 = 180.
  p[3] = 180;
  std::memcpy(p + 4, "Exif\0\0", 6);
  uint8_t* t = p + 10;  // TIFF header; offsets below count from here
  t[0] = 'I';
  t[1] = 'I';
  put_le16(t + 2, 42);
  put_le32(t + 4, 8);
  put_le16(t + 8, 1);  // IFD0: the GPS directory pointer
  Entry(t + 10, 0x8825, 4, 1, 26);
  put_le32(t + 22, 0);
  put_le16(t + 26, 7);  // GPS directory
  uint8_t* e = t + 28;
  Entry(e, 0x0000, 1, 4, 0);
  // Short values are written over the entry's value field, which Entry has just set to zero; that
  // zero also ends the one-letter strings.
  e[8] = 2;
  e[9] = 2;
  Entry(e + 12, 0x0001, 2, 2, 0);
  e[12 + 8] = latitude > 0 ? 'N' : 'S';
  Entry(e + 24, 0x0002, 5, 3, 116);
  Entry(e + 36, 0x0003, 2, 2, 0);
  e[36 + 8] = longitude > 0 ? 'E' : 'W';
  Entry(e + 48, 0x0004, 5, 3, 140);
  Entry(e + 60, 0x000C, 2, 2, 0);
  e[60 + 8] = 'K';
  Entry(e + 72, 0x000D, 5, 1, 164);
  put_le32(t + 112, 0);
  Dms(t + 116, latitude);
  Dms(t + 140, longitude);
  // Speed is kept in tenths, rounded down: 57.38 becomes 573/10. Negative speeds become 0.
  Rational(t + 164, static_cast<uint32_t>(std::max(0.0, std::floor(speedKmh * 10))), 10);
  return s;
}

std::string LastSnapshotWriteError() { return t_writeError; }

std::string SnapshotFileName(const std::string& requested) {
  // ".jpg" in any case: "snap.JPG" stays as the user wrote it.
  std::string lower = requested;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The text may stand anywhere after the first character: "a.jpg.bak" is kept, while ".jpg" alone
  // becomes ".jpg.jpg".
  if (lower.size() > 1 && lower.find(".jpg", 1) != std::string::npos) return requested;
  return requested + ".jpg";
}

int WriteJpegWithExif(const _frame_t& frame, const std::string& path) {
  t_writeError.clear();
  uint32_t body = 0;
  if (!FrameBodyOffset(frame.pData, frame.fsize, &body)) {
    DebugTrace("Error writing to file %s\n", path.c_str());
    return -1;
  }
  const auto exif = ExifGpsSegment(frame.gps[0], frame.gps[1], frame.gps[2]);
  return WritePieces(path, {{kJfif102, sizeof kJfif102},
                            {exif.data(), exif.size()},
                            {StandardHuffmanSegment(), kStdHuffmanSegmentSize},
                            {frame.pData + body, frame.fsize - body}});
}

bool WriteJpegWithStdHeader(const uint8_t* frame, uint32_t size, const std::string& path) {
  t_writeError.clear();
  uint32_t body = 0;
  if (!FrameBodyOffset(frame, size, &body)) return false;
  return WritePieces(path, {{kJfif101, sizeof kJfif101},
                            {StandardHuffmanSegment(), kStdHuffmanSegmentSize},
                            {frame + body, size - body}}) == 0;
}

bool WriteRawFile(const uint8_t* data, uint32_t size, const std::string& path) {
  t_writeError.clear();
  // Only the start-of-image marker is checked, since the bytes are stored unchanged.
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  return WritePieces(path, {{data, size}}) == 0;
}

}  // namespace zm
