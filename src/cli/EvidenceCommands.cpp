#include "EvidenceCommands.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "CameraRecords.h"
#include "CameraTimeFormat.h"
#include "EventCommands.h"
#include "EvidencePack.h"
#include "GpsMatcher.h"
#include "HostStorage.h"
#include "JobCommands.h"
#include "Json.h"
#include "MediaCommands.h"
#include "QDiskFileIO.h"
#include "QDiskSystem.h"
#include "TimelineCheck.h"
#include "ZMCardAVICodec.h"

#ifndef ZMCARD_VERSION
#define ZMCARD_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace zm {
namespace {

struct RecordingFacts {
  std::string name;        // catalog name
  std::string file;        // pack path of its original bytes
  int catalogSlot = 0;
  int lockFlags = 0;
  bool locked = false;
  bool damaged = false;
  std::string start, end;  // camera clock, "YYYY-MM-DD HH:MM:SS"
  int64_t startSeconds = 0;  // the start as CameraTimeToSeconds gives it
  uint32_t frames = 0;
  int fps = 0;
  int64_t areaStart = 0;   // byte address of its area on the card
  uint64_t areaBytes = 0;
  uint64_t copyBytes = 0;  // how much of the area the pack holds
  bool riff = false;       // the area starts with a RIFF header
  bool wholeArea = false;  // the copy is the whole area, not the AVI cut at its RIFF length
  uint32_t fixFrames = 0;  // frames with a GPS fix
  uint32_t seconds = 0, fixSeconds = 0;
  // Jolts and hard braking found in its G-sensor samples and GPS speeds,
  // each with the pack path of its still ("" when none could be saved).
  std::vector<RecordingEvent> events;
  std::vector<std::string> eventStills;
  bool eventsRead = true;  // the samples and the track were read whole
};

struct CardFacts {
  std::string path;
  int64_t bytes = 0;
  char pcKind = '0', cameraKind = '0';
  int partition = 0;
  int64_t catalogAddress = 0;
  std::string label, model, serial;
};

// What the pack holds; written into manifest.json and manifest.txt.
struct Pack {
  std::string dir;
  std::string what;  // "group 3"
  CardFacts card;
  std::vector<RecordingFacts> recordings;
  std::vector<PackFile> files;
  std::vector<std::string> stills;  // pack paths of the stills saved, in order
  // JSON values of the findings of the timeline check.
  std::vector<std::string> timeline;
  std::vector<std::string> notes;  // what the pack lacks, and why
  std::vector<std::string> timelineTexts;  // the timeline findings for people
};

// Keeps what the bundled commands print on stdout out of this command's
// output; their errors (stderr) still show.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    m_saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (m_saved >= 0) {
      ::dup2(m_saved, 1);
      ::close(m_saved);
    }
  }

 private:
  int m_saved = -1;
};

std::string IsoUtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file name made of a card's catalog name: the card is outside input, so
// only letters, digits, '-' and '_' are kept.
std::string SafeName(const std::string& name, int slot) {
  std::string out;
  for (char c : name)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return out.empty() || out.find_first_not_of('_') == std::string::npos ? "slot" + std::to_string(slot) : out;
}

ParsedArgs Args(const std::string& source, std::initializer_list<std::pair<const char*, std::string>> options) {
  ParsedArgs a;
  a.positionals = {source};
  for (const auto& [k, v] : options) a.options[k] = {v};
  return a;
}

void Step(const char* text, const std::string& what = "") {
  std::fprintf(stderr, "evidence: %s%s%s\n", text, what.empty() ? "" : " ", what.c_str());
}

// Adds the file at pack path `rel` with a checksum computed from disk.
bool AddFile(Pack& pack, const std::string& rel) {
  PackFile f;
  f.path = rel;
  std::string why;
  if (!Sha256File((fs::path(pack.dir) / rel).string(), &f.sha256, &f.bytes, &why)) {
    std::fprintf(stderr, "zmcard: %s/%s: %s\n", pack.dir.c_str(), rel.c_str(), why.c_str());
    return false;
  }
  pack.files.push_back(f);
  return true;
}

// Adds every file below pack folder `sub`, in name order.
bool AddFolder(Pack& pack, const std::string& sub) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(pack.dir) / sub, ec))
    if (e.is_regular_file()) names.push_back(sub + "/" + e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    if (!AddFile(pack, n)) return false;
  return !ec;
}

// Where a recording's bytes as the card holds them end: its area up to the
// end of the AVI the area holds (RIFF length + 8). The whole area when it
// starts with no RIFF header, or when the recording is damaged: its RIFF
// length was never brought up to date (often it covers the headers only)
// and the movie chunks behind it are what a repair or a recovery works from.
bool PlanCopy(QDiskSystem& disk, RecordingFacts& r) {
  QDiskFileIO view(&disk);
  if (!view.Open(r.name.c_str(), "r")) {
    std::fprintf(stderr, "zmcard: recording %s is no longer on the card\n", r.name.c_str());
    return false;
  }
  r.areaStart = view.Base();
  r.areaBytes = view.Size();
  uint64_t length = view.Size();
  uint8_t head[12] = {};
  if (view.Size() >= sizeof head && view.Read(head, sizeof head) == sizeof head &&
      std::memcmp(head, "RIFF", 4) == 0) {
    r.riff = true;
    if (!r.damaged) length = std::min<uint64_t>(length, static_cast<uint64_t>(get_le32(head + 4)) + 8);
  }
  r.copyBytes = length;
  r.wholeArea = length == view.Size();
  view.Close();
  return true;
}

// Copies the planned bytes of each recording from the card through a
// read-only handle of its own (so that it can run beside the backup job),
// hashing while copying. Fills `files` in recording order; false with
// *error at the first failure.
bool CopyOriginals(RawHandle& card, const std::string& dir, const std::vector<RecordingFacts>& recordings,
                   std::vector<PackFile>* files, std::string* error) {
  std::vector<uint8_t> buf(4u << 20);
  for (const RecordingFacts& r : recordings) {
    const std::string path = (fs::path(dir) / r.file).string();
    FILE* out = std::fopen(path.c_str(), "wbx");
    if (!out) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    Sha256 sha;
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < r.copyBytes) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), r.copyBytes - done));
      int err = 0;
      if (!card.ReadAt(r.areaStart + static_cast<int64_t>(done), buf.data(), n, &err)) {
        *error = "recording " + r.name + ": the card could not be read at byte " + std::to_string(done) + ": " +
                 std::strerror(err);
        std::fclose(out);
        return false;
      }
      sha.Update(buf.data(), n);
      ok = std::fwrite(buf.data(), 1, n, out) == n;
      done += n;
    }
    ok = std::fflush(out) == 0 && ok;
    if (std::fclose(out) != 0 || !ok) {
      *error = path + ": could not be written completely";
      return false;
    }
    files->push_back({r.file, sha.FinalHex(), r.copyBytes});
  }
  return true;
}

// Frames (and seconds) of a recording with a GPS fix, as playback matches
// the GPS records to the frames, and the events in it.
void MeasureRecording(QDiskSystem& disk, RecordingFacts& r) {
  ZMCardAVICodec rec(&disk);
  if (rec.Open(r.name.c_str(), true) != 0) {
    r.eventsRead = false;
    return;
  }
  EventOptions options;
  if (rec.GetFrameRate() > 0) options.fps = rec.GetFrameRate();
  r.events = FindRecordingEvents(rec, options, &r.eventsRead);
  uint32_t size = 0;
  GpsMatcher gps;
  if (auto raw = rec.ReadGPSData(&size)) gps.Load(raw.get(), size);
  // A frame without a decision of its own shows the fix of the frame
  // before it, as playback does.
  uint8_t state = 0, shown = 2;
  double values[4] = {};
  const uint32_t fps = r.fps > 0 ? static_cast<uint32_t>(r.fps) : 1;
  std::set<uint32_t> fixSeconds;
  for (uint32_t f = 0; f < r.frames; ++f) {
    gps.Match(f, &state, values);
    if (state != 0) shown = state;
    if (shown == 1) {
      ++r.fixFrames;
      fixSeconds.insert(f / fps);
    }
  }
  r.seconds = (r.frames + fps - 1) / fps;
  r.fixSeconds = static_cast<uint32_t>(fixSeconds.size());
  rec.Close();
}

// Saves one still, through a reader of its own; false when the frame could
// not be read or the file not written (said on stderr).
bool SaveStill(QDiskSystem& disk, const std::string& name, uint32_t frame, const std::string& path) {
  ZMCardAVICodec rec(&disk);
  if (rec.Open(name.c_str(), true) != 0) return false;
  FrameStill still;
  // The fix the camera had recorded by that frame: what the frame's own
  // text shows, not playback's, which runs up to a second ahead.
  const bool saved = SaveFrameStill(rec, rec, frame, 0, path, &still, StillFix::kRecorded);
  rec.Close();
  if (!saved && !still.frameMissing)
    std::fprintf(stderr, "zmcard: %s: %s\n", still.outcome.path.c_str(), still.outcome.error.c_str());
  return saved;
}

// The stills: the selection's first frame (that of the first recording
// holding frames: a damaged one may hold none) and each event's frame.
// What could not be saved becomes a note.
void SaveStills(QDiskSystem& disk, Pack& pack) {
  auto save = [&](const RecordingFacts& r, uint32_t frame, const std::string& rel) {
    if (SaveStill(disk, r.name, frame, (fs::path(pack.dir) / rel).string())) {
      pack.stills.push_back(rel);
      return true;
    }
    pack.notes.push_back("no still: frame " + std::to_string(frame) + " of " + r.name + " could not be read");
    return false;
  };
  bool first = false;
  for (const RecordingFacts& r : pack.recordings)
    if (r.frames > 0) {
      Step("saving the still of the first frame of", r.name);
      save(r, 0, "stills/" + fs::path(r.file).stem().string() + "-frame0.jpg");
      first = true;
      break;
    }
  if (!first) pack.notes.push_back("no still: no recording of the selection holds a frame");
  for (RecordingFacts& r : pack.recordings) {
    for (size_t i = 0; i < r.events.size(); ++i) {
      const uint32_t frame = r.events[i].frame;
      Step(("saving the still of event " + std::to_string(i + 1) + " of").c_str(), r.name);
      const std::string rel = "stills/" + fs::path(r.file).stem().string() + "-event" + std::to_string(i + 1) +
                              "-frame" + std::to_string(frame) + ".jpg";
      r.eventStills.push_back(save(r, frame, rel) ? rel : "");
    }
    if (!r.eventsRead)
      pack.notes.push_back("the G-sensor samples or the GPS track of " + r.name +
                           " could not be read whole: its events may be incomplete");
  }
}

// Opens the card in `disk` (left open for the caller) and reads what the
// pack tells of it and its recordings, saves the stills, plans the copies
// and opens *device (the whole card, read only) for them.
bool ReadCard(QDiskSystem& disk, const std::string& card, const std::vector<ZMFileInfo>& selected, Pack& pack,
              std::unique_ptr<RawHandle>* device) {
  if (disk.Init(card) != 0) {
    std::fprintf(stderr, "zmcard: %s: the card could not be opened again\n", card.c_str());
    return false;
  }
  CardFacts& c = pack.card;
  c.path = card;
  c.bytes = disk.DiskSectors() * 512;
  c.pcKind = disk.FsType1();
  c.cameraKind = disk.FsType2();
  c.partition = disk.PartitionId();
  c.catalogAddress = disk.CatalogAddr();
  c.label = disk.PcLabel();
  VolumeInfo vi;
  int err = 0;
  if (Host().QueryVolume(card, &vi, &err)) {
    for (const DriveEntry& d : Host().Drives())
      if (d.number == vi.deviceNumber) {
        c.model = d.model;
        c.serial = d.serial;
      }
    *device = Host().OpenDrive(vi.deviceNumber, Access::Read, kOpenNormal, &err);
  }
  if (!*device) {
    std::fprintf(stderr, "zmcard: %s: the card could not be opened for reading\n", card.c_str());
    disk.CloseCard();
    return false;
  }

  const auto entries = disk.GetFileEntries();
  std::set<std::string> used;
  bool ok = true;
  for (size_t i = 0; ok && i < selected.size(); ++i) {
    const ZMFileInfo& f = selected[i];
    RecordingFacts r;
    r.name = f.path;
    r.catalogSlot = f.CatalogIndex();
    r.lockFlags = f.LockFlags();
    std::string ext = "AVI";
    for (const auto& e : entries)
      if (e.Name() == f.path) {
        r.catalogSlot = e.Index();
        r.lockFlags = e.LockFlags();
        if (!e.Ext().empty()) ext = SafeName(e.Ext(), 0);
      }
    r.locked = (r.lockFlags & 0x0A) != 0;
    r.damaged = f.Damaged() != 0;
    r.frames = f.Frames();
    r.fps = f.Fps();
    const int64_t start = CameraTimeToSeconds(f.Start());
    r.start = CameraTimeText(f.Start());
    r.startSeconds = start;
    r.end = FormatCameraSeconds(start + (r.fps ? r.frames / static_cast<uint32_t>(r.fps) : 0), "%Y-%m-%d %H:%M:%S");
    std::string base = SafeName(r.name, r.catalogSlot);
    if (!used.insert(base).second) base += "-slot" + std::to_string(r.catalogSlot);
    r.file = "original/" + base + "." + ext;
    ok = PlanCopy(disk, r);
    if (ok) MeasureRecording(disk, r);
    pack.recordings.push_back(r);
  }
  if (ok) SaveStills(disk, pack);
  return ok;
}

// The checksums of the track files and the stills.
bool AddTrackAndStills(Pack& pack) {
  if (!AddFolder(pack, "track")) return false;
  for (const std::string& still : pack.stills)
    if (!AddFile(pack, still)) return false;
  return true;
}

// The camera clock at an event's moment (whole seconds).
std::string EventTime(const RecordingFacts& r, const RecordingEvent& e) {
  return FormatCameraSeconds(r.startSeconds + static_cast<int64_t>(e.seconds), "%Y-%m-%d %H:%M:%S");
}

const char* KindName(char k) { return k == '1' ? "FAT12/FAT16" : k == '3' ? "FAT32/ZMFS" : "unknown"; }

void WriteCard(JsonWriter& j, const CardFacts& c) {
  j.BeginObject();
  j.Key("bytes").Int(c.bytes);
  j.Key("layout").BeginObject();
  j.Key("pcPartition").String(KindName(c.pcKind));
  j.Key("cameraPartition").String(KindName(c.cameraKind));
  j.Key("partition").Int(c.partition);
  j.Key("catalogAddress").Int(c.catalogAddress);
  j.EndObject();
  j.Key("volumeLabel").String(c.label);
  j.Key("model");
  if (c.model.empty()) j.Raw("null"); else j.String(c.model);
  j.Key("serial");
  if (c.serial.empty()) j.Raw("null"); else j.String(c.serial);
  j.EndObject();
}

std::string ManifestJson(const Pack& pack, const std::string& created) {
  JsonWriter j;
  j.BeginObject();
  j.Key("files").BeginArray();
  for (const PackFile& f : pack.files) {
    j.BeginObject();
    j.Key("path").String(f.path);
    j.Key("sha256").String(f.sha256);
    j.Key("bytes").Int(static_cast<int64_t>(f.bytes));
    j.EndObject();
  }
  j.EndArray();
  j.Key("recordings").BeginArray();
  for (const RecordingFacts& r : pack.recordings) {
    j.BeginObject();
    j.Key("name").String(r.name);
    j.Key("file").String(r.file);
    j.Key("catalogSlot").Int(r.catalogSlot);
    j.Key("lockFlags").Int(r.lockFlags);
    j.Key("locked").Bool(r.locked);
    j.Key("damaged").Bool(r.damaged);
    j.Key("start").String(r.start);
    j.Key("end").String(r.end);
    j.Key("frames").Int(r.frames);
    j.Key("fps").Int(r.fps);
    j.Key("areaBytes").Int(static_cast<int64_t>(r.areaBytes));
    j.Key("riff").Bool(r.riff);
    j.Key("copied").String(r.wholeArea ? "area" : "riff");
    j.Key("gps").BeginObject();
    j.Key("fixFrames").Int(r.fixFrames);
    j.Key("frameCoverage").Double(r.frames ? static_cast<double>(r.fixFrames) / r.frames : 0.0);
    j.Key("fixSeconds").Int(r.fixSeconds);
    j.Key("seconds").Int(r.seconds);
    j.EndObject();
    j.Key("events").BeginArray();
    for (size_t i = 0; i < r.events.size(); ++i) {
      j.BeginObject();
      WriteEventFields(j, r.events[i]);
      j.Key("time").String(EventTime(r, r.events[i]));
      j.Key("still");
      if (r.eventStills[i].empty()) j.Raw("null"); else j.String(r.eventStills[i]);
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
  }
  j.EndArray();
  j.Key("timeline").BeginArray();
  for (const auto& t : pack.timeline) j.Raw(t);
  j.EndArray();
  j.Key("notes").BeginArray();
  for (const auto& n : pack.notes) j.String(n);
  j.EndArray();
  j.Key("card");
  WriteCard(j, pack.card);
  j.Key("tool").BeginObject().Key("name").String("zmcard").Key("version").String(ZMCARD_VERSION).EndObject();
  j.Key("selection").String(pack.what);
  j.Key("created").String(created);
  j.EndObject();
  return j.str() + "\n";
}

std::string ManifestText(const Pack& pack, const std::string& created) {
  std::string t;
  char line[512];
  auto add = [&](const char* fmt, auto... v) {
    std::snprintf(line, sizeof line, fmt, v...);
    t += line;
  };
  add("Evidence pack: %s of %s\n", pack.what.c_str(), pack.card.path.c_str());
  add("Made:          %s (UTC) by zmcard %s\n\n", created.c_str(), ZMCARD_VERSION);
  const CardFacts& c = pack.card;
  add("Card:          %" PRId64 " bytes (%.2f GiB), PC partition %s, camera partition %s\n", c.bytes,
      c.bytes / 1073741824.0, KindName(c.pcKind), KindName(c.cameraKind));
  add("Volume label:  %s\n", c.label.empty() ? "(none)" : c.label.c_str());
  add("Device:        %s, serial number %s\n\n", c.model.empty() ? "(not reported)" : c.model.c_str(),
      c.serial.empty() ? "not reported by the host" : c.serial.c_str());
  add("Recordings (camera clock):\n");
  for (const RecordingFacts& r : pack.recordings)
    add("  %-8s slot %3d  %-8s  %s to %s  %6u frames  GPS fix %5.1f %% of frames%s\n", r.name.c_str(), r.catalogSlot,
        r.locked ? "locked" : "unlocked", r.start.c_str(), r.end.c_str(), r.frames,
        r.frames ? 100.0 * r.fixFrames / r.frames : 0.0,
        r.damaged ? "  (damaged: the whole area copied)" : r.wholeArea ? "  (the whole area copied)" : "");
  size_t events = 0;
  for (const RecordingFacts& r : pack.recordings) events += r.events.size();
  if (events == 0) add("\nEvents: no jolt over %.2f G and no hard braking found\n", EventOptions().thresholdG);
  else add("\nEvents (jolts over %.2f G, hard braking): %zu\n", EventOptions().thresholdG, events);
  for (const RecordingFacts& r : pack.recordings)
    for (size_t i = 0; i < r.events.size(); ++i) {
      const RecordingEvent& e = r.events[i];
      add("  %-8s %s  +%.1f s  frame %-6u %.2f G (X %+.2f Y %+.2f Z %+.2f)", r.name.c_str(), EventTime(r, e).c_str(),
          e.seconds, e.frame, e.deviationG, e.peakG[0], e.peakG[1], e.peakG[2]);
      if (e.hasSpeed) add("  %.0f -> %.0f km/h", e.speedBeforeKmh, e.speedAfterKmh);
      if (e.hardBraking) add("  hard braking");
      add("\n           still: %s\n", r.eventStills[i].empty() ? "(none)" : r.eventStills[i].c_str());
    }
  if (pack.timelineTexts.empty())
    add("\nTimeline: no gaps, overlaps or clock faults among these recordings\n");
  else
    add("\nTimeline: %zu finding(s)\n", pack.timelineTexts.size());
  for (const auto& t : pack.timelineTexts) add("  %s\n", t.c_str());
  for (const auto& n : pack.notes) add("\nNote: %s\n", n.c_str());
  add("\nFiles (size in bytes, path):\n");
  for (const PackFile& f : pack.files) add("  %12" PRIu64 "  %s\n", f.bytes, f.path.c_str());
  t += "\nSHA-256 of the files (check with: sha256sum -c, in the pack folder, or zmcard verify):\n";
  for (const PackFile& f : pack.files) t += f.sha256 + "  " + f.path + "\n";
  t += "\nmanifest.json lists the same files with these checksums; it also lists this file.\n";
  return t;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  return std::fclose(f) == 0 && ok;
}

// The pack goes only into a new or empty folder: evidence is never
// overwritten or mixed with other files.
bool PrepareFolder(const std::string& dir) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) {
      std::fprintf(stderr, "zmcard: %s exists and is not a folder\n", dir.c_str());
      return false;
    }
    if (!fs::is_empty(dir, ec) || ec) {
      std::fprintf(stderr, "zmcard: %s is not empty; an evidence pack goes into a new or empty folder\n", dir.c_str());
      return false;
    }
  }
  for (const char* sub : {"", "/original", "/backup", "/stills", "/track"}) {
    fs::create_directories(dir + sub, ec);
    if (ec) {
      std::fprintf(stderr, "zmcard: %s%s: %s\n", dir.c_str(), sub, ec.message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int RunEvidence(const ParsedArgs& args) {
  const std::string dir = args.Get("--out");
  if (dir.empty()) {
    std::fprintf(stderr, "zmcard: evidence needs --out DIR (a new or empty folder)\n");
    return 2;
  }
  std::vector<ZMFileInfo> selected;
  Pack pack;
  TrackFilesPlan track;
  if (int rc = SelectRecordings(args, &selected, &pack.what, dir + "/track", &track); rc != 0) return rc;
  // Gaps, overlaps and clock faults among the pack's recordings.
  for (const TimelineFinding& f : CheckTimeline(TimelineRecordingsOf(selected), TimelineNow())) {
    JsonWriter j;
    WriteFinding(j, f);
    pack.timeline.push_back(j.str());
    pack.timelineTexts.push_back(f.text);
  }
  if (!PrepareFolder(dir)) return 2;
  pack.dir = dir;
  const std::string card = args.positionals[0];
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "zmcard: %s failed; the pack in %s is incomplete and has no manifest\n", what, dir.c_str());
    return 1;
  };
  const std::string selector = args.Has("--group") ? "--group" : "--recordings";

  // From here on the program's card is the backup's: the backup runs on a
  // thread of its own and hashes its files as soon as they are made, while
  // the rest reads the card through a card and a device handle of its own:
  // the facts, the events and stills, the copies of the originals (on one
  // more thread) and the track files. All of them only read the card.
  Step("making the backup of", pack.what);
  int backup = -1;
  bool hashed = false;
  Pack backupFiles;
  backupFiles.dir = dir;
  std::thread backupThread([&] {
    {
      QuietStdout quiet;
      backup = RunBackup(Args(card, {{selector.c_str(), args.Get(selector)}, {"--out", dir + "/backup"}}));
    }
    hashed = backup == 0 && AddFolder(backupFiles, "backup");
  });
  QDiskSystem own;
  std::unique_ptr<RawHandle> device;
  Step("reading the catalog, the GPS and the events of", pack.what);
  if (!ReadCard(own, card, selected, pack, &device)) {
    backupThread.join();
    return fail("reading the card");
  }
  std::vector<PackFile> originals;
  std::string copyError;
  bool copied = false;
  Step("copying the original bytes and exporting the GPS track of", pack.what);
  std::thread copier([&] {
    // The backup and its checksums are the longer way to the end: the
    // copies take the processor time they leave.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    copied = CopyOriginals(*device, dir, pack.recordings, &originals, &copyError);
  });
  const bool exported = WriteTrackFiles(track, &own);
  own.CloseCard();
  copier.join();
  device.reset();
  backupThread.join();
  if (!copied) {
    std::fprintf(stderr, "zmcard: %s\n", copyError.c_str());
    return fail("copying the recordings");
  }
  pack.files = originals;
  if (backup != 0 || !hashed) return fail("the backup");
  if (!exported) return fail("exporting the GPS track");
  if (!AddTrackAndStills(pack)) return fail("the track or the stills");
  pack.files.insert(pack.files.begin() + static_cast<std::ptrdiff_t>(originals.size()), backupFiles.files.begin(),
                    backupFiles.files.end());

  const std::string created = IsoUtcNow();
  if (!WriteText(dir + "/manifest.txt", ManifestText(pack, created)) || !AddFile(pack, "manifest.txt"))
    return fail("writing manifest.txt");
  const std::string json = ManifestJson(pack, created);
  if (!WriteText(dir + "/manifest.json", json)) return fail("writing manifest.json");

  if (args.Has("--json")) {
    // The manifest as it was written, beside where the pack is.
    JsonWriter j;
    j.BeginObject().Key("directory").String(dir).Key("manifest").Raw(json.substr(0, json.find_last_not_of('\n') + 1));
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    for (const PackFile& f : pack.files) std::printf("%s  %s\n", f.sha256.c_str(), f.path.c_str());
    std::printf("evidence pack of %s in %s: %zu files listed in manifest.json\n", pack.what.c_str(), dir.c_str(),
                pack.files.size());
  }
  return 0;
}

namespace {
void ShowVerifyProgress(size_t index, size_t count, void*) {
  std::fprintf(stderr, "\rverify: %zu of %zu", index + 1, count);
}
}  // namespace

int RunVerify(const ParsedArgs& args) {
  const std::string dir = args.positionals[0];
  const bool json = args.Has("--json");
  const bool bar = ::isatty(2) && !json;
  const PackReport r = VerifyPack(dir, bar ? ShowVerifyProgress : nullptr);
  if (bar) std::fprintf(stderr, "\n");
  if (!r.readable) {
    std::fprintf(stderr, "zmcard: %s\n", r.error.c_str());
    return 2;
  }
  if (json) {
    JsonWriter j;
    j.BeginObject().Key("files").BeginArray();
    for (const PackCheck& c : r.files) {
      j.BeginObject().Key("path").String(c.path);
      j.Key("state").String(c.state == PackFileState::Unsafe ? "refused" : PackFileStateText(c.state));
      j.EndObject();
    }
    j.EndArray().Key("unlisted").BeginArray();
    for (const auto& u : r.unlisted) j.String(u);
    j.EndArray().Key("intact").Bool(r.Intact()).Key("result").String(r.Intact() ? "intact" : "changed").EndObject();
    PrintJsonDocument(j);
  } else {
    for (const PackCheck& c : r.files) std::printf("%s: %s\n", c.path.c_str(), PackFileStateText(c.state));
    for (const auto& u : r.unlisted) std::printf("%s: not in the manifest (not checked)\n", u.c_str());
    size_t bad = 0;
    for (const PackCheck& c : r.files) bad += c.state != PackFileState::Intact;
    if (bad)
      std::printf("%zu of %zu file(s) changed, missing or refused: the pack is NOT intact\n", bad, r.files.size());
    else
      std::printf("all %zu file(s) intact\n", r.files.size());
  }
  return r.Intact() ? 0 : 1;
}

void AddEvidenceCommands(std::vector<CommandSpec>* commands) {
  const OptionSpec json{"--json", "", "print machine-readable JSON"};
  commands->push_back(
      {"evidence", "CARD (--group G | --recordings A-B) --out DIR [--json]",
       "Makes an evidence pack in DIR (a new or empty folder), reading the card only: each recording's original "
       "bytes as the card holds them, the backup AVI, a JPEG still with its GPS fix at the first frame and at "
       "each G-sensor event or hard braking (see zmcard events), the GPS track as KML, GPX and CSV, and "
       "manifest.json and manifest.txt listing every file with its SHA-256 and size, the recordings (catalog slot, "
       "lock flags, camera start and end, frames, GPS coverage, events), the timeline check, the card and the time "
       "the pack was made.",
       {"CARD"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name instead: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--out", "DIR", "new or empty folder for the pack"},
        json},
       RunEvidence});
  commands->push_back(
      {"verify", "DIR [--json]",
       "Recomputes the SHA-256 of every file manifest.json of the evidence pack in DIR lists and reports each as "
       "intact, changed or missing; files the manifest does not list are named but not checked. Exit status 0 "
       "when every listed file is intact, 1 when one is changed or missing, 2 when the manifest cannot be read.",
       {"DIR"},
       {json},
       RunVerify});
}

}  // namespace zm
