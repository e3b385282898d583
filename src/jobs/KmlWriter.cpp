/*
 * Writes one KML document holding a single line of GPS points and gives it its final name only
 * once it is complete. Begin opens a temporary file beside the target and writes the head,
 * AddRecording and AddGpsData append coordinate lines, and Finish writes the foot, flushes and
 * renames. Abandon, or the destructor before Finish, deletes the temporary file instead. The first
 * write error stays in m_writeErrno; later writes then do nothing and Finish reports it.
 */
#include "KmlWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "CameraRecords.h"
#include "DebugTrace.h"

namespace zm {

namespace {

constexpr std::string_view kHeadBeforeName =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kml xmlns='http://www.opengis.net/kml/2.2'>\n"
    "<Placemark>\n"
    "<visibility>1</visibility>\n";

constexpr std::string_view kFoot =
    "</coordinates>\n"
    "</LineString>\n"
    "</Placemark>\n"
    "</kml>\n";

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Length of the well-formed UTF-8 sequence at s[i] when it encodes a
// character XML allows, else 0.
size_t XmlCharLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  // Control characters get length 1 here too; XmlText has already replaced or escaped those below
  // 0x20 before it calls.
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past U+10FFFF,
  // so no branch takes them.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3Fu);
  }
  // Refuses a character coded in more bytes than it needs: E0 80 AF decodes to 0x2F, below the
  // 0x800 that three bytes must reach.
  const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// Element text for any bytes: markup characters escaped, line breaks and
// tabs as character references so the element keeps to one line, and bytes
// XML cannot carry (other control characters, broken UTF-8) replaced by
// U+FFFD. The name comes from a path and may hold anything a path can.
std::string XmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '\t': out += "&#9;"; ++i; continue;
      case '\n': out += "&#10;"; ++i; continue;
      case '\r': out += "&#13;"; ++i; continue;
      default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      out += kReplacementChar;
      ++i;
      continue;
    }
    const size_t n = XmlCharLength(s, i);
    if (n == 0) {
      out += kReplacementChar;
      // Moves on by one byte only, so a good character right after a broken one is kept. Each bad
      // byte gets its own replacement.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

KmlWriter::~KmlWriter() { Abandon(); }

std::string KmlWriter::FileNameFor(const std::string& outBase) { return outBase + ".kml"; }

// The scan stops at the field's end, so a field without a NUL is handled too. A field too short to
// reach the name's offset gives an empty name.
std::string KmlWriter::GroupNameFromField(const char* field, size_t fieldSize) {
  if (!field || fieldSize <= kGroupNameOffset) return {};
  const char* start = field + kGroupNameOffset;
  size_t n = 0;
  while (kGroupNameOffset + n < fieldSize && start[n] != '\0') ++n;
  return std::string(start, n);
}

std::string KmlWriter::FormatCoordinate(double degrees) {
  // to_chars never looks at any locale: the text is the "C" locale's %.8g.
  char buf[64];
  // Keeps eight significant digits in all, not eight decimals: 13.40495412 becomes "13.404954".
  const auto res = std::to_chars(buf, buf + sizeof buf, degrees, std::chars_format::general, 8);
  return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
}

std::optional<std::string> KmlWriter::CoordinateLine(const uint8_t* rec32) {
  const _GpsValEntry v = ConvertGpsRecord(rec32);
  if (!v.valid) return std::nullopt;
  // KML puts longitude before latitude; swapping them would move the track.
  std::string line = FormatCoordinate(v.longitude);
  line += ',';
  line += FormatCoordinate(v.latitude);
  line += ',';
  line += std::to_string(kAltitude);
  return line;
}

bool KmlWriter::Begin(const std::string& path, const std::string& groupName) {
  // Drops any unfinished document, so one writer can produce several in turn.
  Abandon();
  m_error.clear();
  m_writeErrno = 0;
  m_points = 0;
  if (path.empty()) {
    Fail("no output file name");
    return false;
  }
  struct stat st {};
  // A folder would only make the rename in Finish fail, and a device node would be replaced by it,
  // so both are refused before anything is written.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Fail("cannot create " + path + ": not a regular file");
    return false;
  }
  static std::atomic<unsigned> counter{0};
  // Placed beside the target because rename cannot cross file systems. The process id and counter
  // keep concurrent writers apart, and O_EXCL fails rather than reuse an existing file.
  const std::string tmp = path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const int openErr = errno;
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    const int err = fd < 0 ? openErr : errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
    }
    Fail("cannot create " + path + ": " + ErrnoText(err));
    return false;
  }
  // Set only after the open succeeded, so a failed Begin leaves Abandon nothing to close or
  // delete.
  m_file = f;
  m_path = path;
  m_tmp = tmp;

  const std::string name = XmlText(groupName);
  Put(kHeadBeforeName);
  Put("<name>" + name + "</name>\n");
  Put("<description>" + name + "</description>\n");
  Put("<Style>\n<IconStyle>\n<Icon>\n");
  Put(std::string("<href>") + kTrackIconHref + "</href>\n");
  Put("<w>48</w>\n<h>48</h>\n</Icon>\n</IconStyle>\n");
  Put("<geomScale>10</geomScale>\n<geomColor>ff0045ff</geomColor>\n</Style>\n");
  Put("<LineString>\n<coordinates>\n");
  return true;
}

size_t KmlWriter::AddGpsData(const uint8_t* data, size_t size) {
  if (!m_file || m_writeErrno || !data) return 0;
  size_t added = 0;
  std::string lines;
  // Trailing bytes too few for a whole record are ignored, and records that are not valid add no
  // line and no point.
  for (size_t off = 0; off + kGpsRawRecordSize <= size; off += kGpsRawRecordSize) {
    if (auto line = CoordinateLine(data + off)) {
      lines += *line;
      lines += '\n';
      ++added;
    }
  }
  Put(lines);
  if (m_writeErrno) return 0;
  m_points += added;
  return added;
}

size_t KmlWriter::AddRecording(ZMAVICodecInstance* reader) {
  if (!reader || !m_file) return 0;
  uint32_t size = 0;
  const std::unique_ptr<uint8_t[]> data = reader->ReadGPSData(&size);
  return data ? AddGpsData(data.get(), size) : 0;
}

bool KmlWriter::Finish() {
  if (!m_file) {
    m_error = "no KML document was begun";
    return false;
  }
  Put(kFoot);
  // Buffered writes fail late: a full disk may only show when flushing.
  if (std::fflush(m_file) != 0 && !m_writeErrno) m_writeErrno = errno;
  // Syncing before the rename keeps a crash from leaving the final name on incomplete data. The
  // three excepted errors mean that the target does not support syncing, which is no write
  // failure.
  if (!m_writeErrno && ::fsync(::fileno(m_file)) != 0 && errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
    m_writeErrno = errno;
  // Closed even after an earlier error, since the stream must be released; the first error is the
  // one kept.
  if (std::fclose(m_file) != 0 && !m_writeErrno) m_writeErrno = errno;
  m_file = nullptr;
  // Replaces an existing document in one step; until then the old one stays as it was.
  if (!m_writeErrno && std::rename(m_tmp.c_str(), m_path.c_str()) != 0) m_writeErrno = errno;
  if (m_writeErrno) {
    ::unlink(m_tmp.c_str());
    Fail("cannot write " + m_path + ": " + ErrnoText(m_writeErrno));
    m_tmp.clear();
    return false;
  }
  m_tmp.clear();
  m_error.clear();
  DebugTrace("KmlWriter: wrote %s (%zu points)\n", m_path.c_str(), m_points);
  return true;
}

// Does nothing when no document is open, so it may be called repeatedly or after Finish.
void KmlWriter::Abandon() {
  if (m_file) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  if (!m_tmp.empty()) {
    ::unlink(m_tmp.c_str());
    m_tmp.clear();
  }
}

void KmlWriter::Put(std::string_view text) {
  if (!m_file || m_writeErrno || text.empty()) return;
  // A short fwrite need not set errno. Clearing it first avoids reporting a stale error, and EIO
  // stands in when none was set, so the failure is never recorded as 0.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) m_writeErrno = errno ? errno : EIO;
}

void KmlWriter::Fail(const std::string& why) {
  m_error = why;
  DebugTrace("KmlWriter: %s\n", why.c_str());
}

}  // namespace zm
