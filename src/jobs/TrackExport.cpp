/*
 * Turns the raw GPS and G-sensor records of recordings into GPX or CSV text and puts each text on
 * disk as a whole file. ExportTracks drives it: for each request it opens the recordings through
 * one decoder, copies their tracks into TrackRecording values, passes these to the document
 * builders and hands the texts to WriteFile. The builders touch no file or decoder, so they depend
 * only on their arguments. Records carry a frame number rather than a time, and TimeAt derives the
 * time from the recording's start and frame rate.
 */
#include "TrackExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "AVIDec.h"
#include "CameraRecords.h"
#include "DebugTrace.h"
#include "ZMAVICodec.h"
#include "ZMCardAVICodec.h"

namespace zm {
namespace {

// std::to_chars ignores the locale, so the decimal separator is a point in both formats; a comma
// would split a CSV field. A value too long for the buffer comes out as "0".
std::string Fixed(double v, int digits) {
  char buf[48];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

// Works byte by byte, so the result is pure ASCII and fits the UTF-8 declaration whatever bytes
// the name holds: 0xE9 becomes "&#233;". Control characters other than tab and line feed become
// '?', as XML 1.0 forbids most of them even when escaped.
std::string Xml(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n') out += '?';
        else if (c >= 0x80) out += "&#" + std::to_string(c) + ";";  // card bytes read as Latin-1
        else out += static_cast<char>(c);
    }
  }
  return out;
}

// Quotes a field only when it holds a comma, quote or line break, and doubles inner quotes: a"b
// becomes "a""b".
std::string Csv(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The camera time of frame `frame` of a recording; `iso` puts a 'T' between
// date and time. Plain calendar arithmetic on the camera's fields: its clock
// keeps no zone, so no zone or daylight saving rule may shift it.
std::string TimeAt(const uint8_t* start, double fps, uint32_t frame, bool iso,
                   std::optional<int> zoneHours = std::nullopt) {
  std::tm tm{};
  // The year byte counts from 2000 and tm_year from 1900, so 24 gives 124, which is 2024.
  tm.tm_year = start[0] + 100;
  tm.tm_mon = start[1] - 1;
  tm.tm_mday = start[2];
  tm.tm_hour = start[3];
  tm.tm_min = start[4];
  tm.tm_sec = start[5];
  // With a zone the camera's clock is taken as local time and shifted to UTC: 10:00 at zone 2
  // becomes 08:00, marked with a closing 'Z'. Without one the camera's own time is kept and
  // carries no mark.
  const int64_t base = static_cast<int64_t>(::timegm(&tm)) - (zoneHours ? *zoneHours * 3600 : 0);
  const double offset = fps > 0 ? frame / fps : 0.0;
  // Rounding to whole milliseconds before splitting lets a carry reach the seconds. Frame 100 at
  // 30 fps gives 3333, so 3 seconds are added and ".333" is printed.
  const int64_t millisTotal = static_cast<int64_t>(std::llround(offset * 1000));
  const std::time_t t = static_cast<std::time_t>(base + millisTotal / 1000);
  std::tm out{};
  ::gmtime_r(&t, &out);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", out.tm_year + 1900, out.tm_mon + 1,
                out.tm_mday, iso ? 'T' : ' ', out.tm_hour, out.tm_min, out.tm_sec,
                static_cast<int>(millisTotal % 1000));
  return zoneHours ? std::string(buf) + "Z" : std::string(buf);
}

// Writes to a temporary name beside the target and renames it at the end, so a reader of `path`
// finds the old file or the complete new one. `error` is set only on failure.
bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // O_EXCL refuses a name that already exists. This failure returns before the unlink below, so a
  // file that this call did not create is not removed.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from `done`; an interrupted call
    // is repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // EINVAL and ENOTSUP mean the target cannot be synced at all, which is no loss of data. Other
  // errors stop the rename.
  if (!err && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
  // The descriptor is closed even after an error, but the first error is the one reported.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    *error = std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace

std::string GpxDocument(const std::string& trackName, const std::vector<TrackRecording>& recordings,
                        std::optional<int> zoneHours) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"zmcard\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
      "     xmlns:zm=\"" + std::string(kGpxExtensionNs) + "\"\n"
      "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
      "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
      "<trk>\n<name>" + Xml(trackName) + "</name>\n";
  for (const TrackRecording& r : recordings) {
    // Each recording gets its own segment, even an empty one, so no line is drawn across the gap
    // between two recordings.
    out += "<trkseg>\n";
    // Only whole records are taken; a shorter tail is ignored.
    for (size_t at = 0; at + kGpsRawRecordSize <= r.gps.size(); at += kGpsRawRecordSize) {
      const _GpsValEntry g = ConvertGpsRecord(r.gps.data() + at);
      // A record without a fix has no position; one whose position is out
      // of range is damaged. Neither becomes a point.
      if (!g.valid || !std::isfinite(g.latitude) || !std::isfinite(g.longitude) || std::fabs(g.latitude) > 90 ||
          std::fabs(g.longitude) > 180)
        continue;
      out += "<trkpt lat=\"" + Fixed(g.latitude, 7) + "\" lon=\"" + Fixed(g.longitude, 7) + "\">";
      out += "<time>" + TimeAt(r.start, r.fps, g.timeStamp, true, zoneHours) + "</time>";
      out += "<fix>2d</fix>";
      out += "<extensions><zm:speedKmh>" + Fixed(g.speedKmh, 1) + "</zm:speedKmh><zm:course>" + Fixed(g.aux, 0) +
             "</zm:course></extensions></trkpt>\n";
    }
    out += "</trkseg>\n";
  }
  out += "</trk>\n</gpx>\n";
  return out;
}

// Unlike the GPX document this keeps records without a fix, and its times are the camera's own,
// with no zone applied.
std::string GpsCsv(const std::vector<TrackRecording>& recordings) {
  std::string out = "recording,frame,time,status,latitude,longitude,speed_kmh,course\n";
  for (const TrackRecording& r : recordings) {
    for (size_t at = 0; at + kGpsRawRecordSize <= r.gps.size(); at += kGpsRawRecordSize) {
      const uint8_t* rec = r.gps.data() + at;
      const _GpsValEntry g = ConvertGpsRecord(rec);
      const char status = static_cast<char>(rec[2]);
      // The status byte is written unquoted, so anything that is not printable, or would break the
      // row, becomes '?'.
      out += Csv(r.name) + "," + std::to_string(g.timeStamp) + "," + TimeAt(r.start, r.fps, g.timeStamp, false) +
             "," + (status >= 0x21 && status < 0x7F && status != ',' && status != '"' ? std::string(1, status) : "?");
      if (g.valid)
        out += "," + Fixed(g.latitude, 7) + "," + Fixed(g.longitude, 7) + "," + Fixed(g.speedKmh, 1) + "," +
               Fixed(g.aux, 0) + "\n";
      else
        out += ",,,,\n";
    }
  }
  return out;
}

std::string GSensorCsv(const std::vector<TrackRecording>& recordings) {
  std::string out = "recording,frame,time,x_raw,y_raw,z_raw,x_g,y_g,z_g\n";
  for (const TrackRecording& r : recordings) {
    for (size_t at = 0; at + kGSensorSampleSize <= r.gsensor.size(); at += kGSensorSampleSize) {
      const GSensorSample s = ParseGSensorSample(r.gsensor.data() + at);
      // The raw values are kept beside the scaled ones, which are raw / 504: 252 gives 0.500.
      out += Csv(r.name) + "," + std::to_string(s.timeStamp) + "," + TimeAt(r.start, r.fps, s.timeStamp, false) +
             "," + std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.z) + "," +
             Fixed(s.x / 504.0, 3) + "," + Fixed(s.y / 504.0, 3) + "," + Fixed(s.z / 504.0, 3) + "\n";
    }
  }
  return out;
}

bool ExportTracks(const std::vector<JobRequest>& table, const KmlSource& source, TrackFormat format,
                  std::vector<std::string>* written, std::vector<std::string>* failed) {
  // The file indexes used below are not checked again, so this must come before any access to
  // source.files.
  if (source.files.empty() || !RequestsNameRecordings(table.data(), static_cast<int>(table.size()), source.files)) {
    DebugTrace("ExportTracks - a request does not name recordings of the list\n");
    return false;
  }
  std::unique_ptr<ZMCardAVICodec> card;
  std::unique_ptr<ZMAVICodec> file;
  if (source.card) card = std::make_unique<ZMCardAVICodec>(source.disk);
  else file = std::make_unique<ZMAVICodec>();
  // `dec` and `data` are two base views of the same codec object: what `dec` opens, `data` reads.
  // The unique_ptr keeps ownership.
  AVIDec* dec = card ? static_cast<AVIDec*>(card.get()) : static_cast<AVIDec*>(file.get());
  ZMAVICodecInstance* data =
      card ? static_cast<ZMAVICodecInstance*>(card.get()) : static_cast<ZMAVICodecInstance*>(file.get());

  bool ok = true;
  for (const JobRequest& req : table) {
    // strnlen stops at the end of the field, which may be filled without a NUL.
    const std::string base(req.outPath, strnlen(req.outPath, sizeof req.outPath));
    std::vector<std::string> paths;
    if (format == TrackFormat::kGpx) paths = {base + ".gpx"};
    else paths = {base + ".csv", base + "-gsensor.csv"};
    std::vector<TrackRecording> recs;
    bool readError = false;
    for (int i = 0; i < req.fileCount && !readError; ++i) {
      const ZMFileInfo& f = source.files[static_cast<size_t>(req.firstFile + i)];
      TrackRecording r;
      r.name = f.path;
      std::memcpy(r.start, f.Start(), 6);
      // A recording that does not open is still added, with empty tracks, unless the codec reports
      // a read error.
      if (dec->Open(f.path.c_str(), true) == 0) {
        uint32_t size = 0;
        auto header = data->ReadHeader(&size);
        // On a card the header must match the request's identity, so the tracks of another
        // recording now in that place are not exported under this name.
        if (source.card && (!header || size < kRecordingHeaderSize ||
                            !SameRecording(req.ids[i], req.ids[i].catalogIndex, header.get() + rec_header::kStart))) {
          readError = true;
        } else {
          if (dec->GetFrameRate() > 0) r.fps = dec->GetFrameRate();
          if (auto gps = data->ReadGPSData(&size)) r.gps.assign(gps.get(), gps.get() + size);
          uint8_t gsHeader[kGSensorHeaderSize] = {};
          if (auto gs = data->ReadGSensorData(&size, gsHeader)) r.gsensor.assign(gs.get(), gs.get() + size);
        }
      }
      readError = readError || data->ReadError();
      dec->Close();
      recs.push_back(std::move(r));
    }
    // One unreadable recording fails the whole request: none of its files is written and all its
    // paths are listed as failed. Later requests still run.
    if (readError) {
      ok = false;
      if (failed) failed->insert(failed->end(), paths.begin(), paths.end());
      continue;
    }
    std::vector<std::string> texts;
    if (format == TrackFormat::kGpx) {
      const size_t slash = base.find_last_of('/');
      texts = {GpxDocument(slash == std::string::npos ? base : base.substr(slash + 1), recs, source.zoneHours)};
    } else {
      texts = {GpsCsv(recs), GSensorCsv(recs)};
    }
    // Files succeed or fail singly, so one CSV can be in `written` and its partner in `failed`;
    // the result is then false.
    for (size_t k = 0; k < paths.size(); ++k) {
      std::string why;
      if (WriteFile(paths[k], texts[k], &why)) {
        if (written) written->push_back(paths[k]);
      } else {
        DebugTrace("ExportTracks - cannot write %s: %s\n", paths[k].c_str(), why.c_str());
        ok = false;
        if (failed) failed->push_back(paths[k]);
      }
    }
  }
  return ok;
}

}  // namespace zm
