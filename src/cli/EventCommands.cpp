/*
 * Searches recordings for jolts and hard braking and reports them as text or JSON, and also prints
 * and serialises timeline findings. RunEvents accepts an AVI file, a folder or a card image; each
 * route opens its recordings, passes them through FindIn and collects the results in one list, so
 * reporting is the same for all three. A recording that cannot be read stays in the list and makes
 * the exit code 1. The card route works on the shared QDiskSystem instance, which has to be
 * initialised before listing and closed after the last read.
 */
#include "EventCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AVIDec.h"
#include "CameraRecords.h"
#include "CardMessages.h"
#include "EventFinder.h"
#include "HostStorage.h"
#include "MediaCommands.h"
#include "MediaPlayCtrl.h"
#include "QDiskSystem.h"
#include "ZMAVICodec.h"
#include "ZMCardAVICodec.h"

namespace zm {
namespace {

// read stays false until FindIn has run, so a recording that would not open is reported as unread
// rather than as free of events.
struct Found {
  std::string name;
  std::string start;
  bool read = false;
  std::vector<RecordingEvent> events;
};

// Reads one recording's samples and track through `dec`/`data` (already
// open) and finds its events.
void FindIn(const AVIDec* dec, ZMAVICodecInstance* data, double threshold, Found* out) {
  // dec and data are two interfaces of the same open reader. The frame rate comes from the
  // recording when it gives one above zero; otherwise the default in EventOptions stands.
  EventOptions o;
  o.thresholdG = threshold;
  if (dec->GetFrameRate() > 0) o.fps = dec->GetFrameRate();
  out->events = FindRecordingEvents(*data, o, &out->read);
}

// Minutes and seconds with one decimal: 75.5 becomes 01:15.5. Minutes run on past 59, as there is
// no hour field.
std::string Offset(double seconds) {
  char buf[32];
  const int whole = static_cast<int>(seconds);
  std::snprintf(buf, sizeof buf, "%02d:%04.1f", whole / 60, seconds - (whole / 60) * 60);
  return buf;
}

}  // namespace

// Writes a complete object. WriteEventFields is separate so that a caller can open the object
// itself and add keys of its own.
void WriteEvent(JsonWriter& j, const RecordingEvent& e) {
  j.BeginObject();
  WriteEventFields(j, e);
  j.EndObject();
}

void WriteEventFields(JsonWriter& j, const RecordingEvent& e) {
  // Rounded to milliseconds so the JSON does not carry meaningless digits; g values below get
  // three decimals and speeds one.
  j.Key("seconds").Double(std::round(e.seconds * 1000) / 1000);
  j.Key("frame").Int(e.frame);
  j.Key("peakG").BeginArray();
  for (double g : e.peakG) j.Double(std::round(g * 1000) / 1000);
  j.EndArray();
  j.Key("deviationG").Double(std::round(e.deviationG * 1000) / 1000);
  j.Key("jolt").Bool(e.jolt);
  j.Key("hardBraking").Bool(e.hardBraking);
  // Without speed data the three keys are left out altogether, so readers must test for their
  // presence.
  if (e.hasSpeed) {
    j.Key("speedBeforeKmh").Double(std::round(e.speedBeforeKmh * 10) / 10);
    j.Key("speedAfterKmh").Double(std::round(e.speedAfterKmh * 10) / 10);
    j.Key("speedDropKmh").Double(std::round(e.DropKmh() * 10) / 10);
  }
}

int RunEvents(const ParsedArgs& args) {
  const std::string source = args.positionals[0];
  double threshold = 0.5;
  if (args.Has("--threshold")) {
    const std::string text = args.Get("--threshold");
    char* end = nullptr;
    threshold = std::strtod(text.c_str(), &end);
    // *end catches trailing text such as 0.5g. The isfinite test is needed because strtod accepts
    // nan, which would slip through both range comparisons.
    if (text.empty() || *end || !std::isfinite(threshold) || threshold <= 0 || threshold > 16) {
      std::fprintf(stderr, "zmcard: --threshold %s: give G above 0 and at most 16 (e.g. 0.5)\n", text.c_str());
      return 2;
    }
  }
  const std::string only = args.Get("--recording");
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    std::fprintf(stderr, "zmcard: %s: %s\n", source.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<Found> found;
  bool card = false;
  if (S_ISREG(st.st_mode) && LooksLikeAvi(source)) {
    if (!only.empty()) {
      std::fprintf(stderr, "zmcard: --recording names a recording of a card or folder; %s is an AVI file\n",
                   source.c_str());
      return 2;
    }
    ZMAVICodec file;
    if (file.Open(source.c_str(), true) != 0) {
      std::fprintf(stderr, "zmcard: %s: not a readable AVI recording\n", source.c_str());
      return 1;
    }
    Found f;
    f.name = source;
    uint32_t size = 0;
    // The start time comes from the recording header if there is one of at least the full size;
    // the size test guards the read at kStart. Otherwise it is taken from the camera info block.
    // Both are read before the file is closed.
    if (auto h = file.ReadHeader(&size); h && size >= kRecordingHeaderSize)
      f.start = CameraTimeText(h.get() + rec_header::kStart);
    else
      f.start = CameraTimeText(file.CameraInfoBlock() + 90);
    FindIn(&file, &file, threshold, &f);
    file.Close();
    found.push_back(std::move(f));
  } else {
    std::vector<ZMFileInfo> files;
    if (S_ISDIR(st.st_mode)) {
      MediaPlayCtrl player(nullptr);
      player.SelectSource(MediaPlayCtrl::kSourceFiles);
      player.LoadFileList(source);
      // The list is copied because the player goes out of scope at the end of this block.
      files = player.Files();
    } else {
      std::string what;
      if (!LooksLikeCardImage(source, &what)) {
        std::fprintf(stderr, "zmcard: %s: %s\n", source.c_str(), what.c_str());
        return 1;
      }
      std::string why;
      // Registration comes before Init, which is then given the same path. Each step that fails
      // ends the command before anything is listed.
      if (!Host().RegisterCard(source, &why)) {
        std::fprintf(stderr, "zmcard: %s\n", why.c_str());
        return 1;
      }
      if (const int result = QDiskSystem::Instance().Init(source); result != 0) {
        PrintInitFailure(source, result);
        return 1;
      }
      card = true;
      MediaPlayCtrl player(nullptr);
      player.SelectSource(MediaPlayCtrl::kSourceCard);
      player.LoadFileList(std::string());
      files = player.Files();
    }
    // An empty filter accepts everything. Otherwise either the whole path or its last component
    // must match: a/b.avi is found as a/b.avi or as b.avi. Files of the same name in different
    // folders all match.
    auto named = [&](const ZMFileInfo& f) {
      if (only.empty() || f.path == only) return true;
      const size_t slash = f.path.find_last_of('/');
      return slash != std::string::npos && f.path.compare(slash + 1, std::string::npos, only) == 0;
    };
    std::unique_ptr<ZMCardAVICodec> cardReader;
    // One reader is reused for all recordings, opened and closed in turn.
    if (card) cardReader = std::make_unique<ZMCardAVICodec>(&QDiskSystem::Instance());
    ZMAVICodec fileReader;
    for (const ZMFileInfo& info : files) {
      if (!named(info)) continue;
      Found f;
      f.name = info.path;
      f.start = CameraTimeText(info.Start());
      AVIDec* dec = card ? static_cast<AVIDec*>(cardReader.get()) : &fileReader;
      // Each interface pointer is cast from the concrete reader, because the two bases can lie at
      // different addresses within the object.
      ZMAVICodecInstance* data =
          card ? static_cast<ZMAVICodecInstance*>(cardReader.get()) : static_cast<ZMAVICodecInstance*>(&fileReader);
      if (dec->Open(info.path.c_str(), true) == 0) {
        FindIn(dec, data, threshold, &f);
        dec->Close();
      }
      // Added even when Open failed, so the recording shows up with read false.
      found.push_back(std::move(f));
    }
    // Comes after the loop, since the reader works through this instance.
    if (card) QDiskSystem::Instance().CloseCard();
    if (found.empty()) {
      if (only.empty()) std::fprintf(stderr, "zmcard: %s: no recordings\n", source.c_str());
      else std::fprintf(stderr, "zmcard: %s: no recording %s\n", source.c_str(), only.c_str());
      return 1;
    }
  }

  // One unreadable recording is enough for exit code 1, though the events of the others are still
  // printed.
  bool allRead = true;
  for (const Found& f : found) allRead = allRead && f.read;
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("threshold").Double(threshold).Key("recordings").BeginArray();
    for (const Found& f : found) {
      j.BeginObject().Key("name").String(f.name).Key("start").String(IsoTime(f.start)).Key("read").Bool(f.read);
      j.Key("events").BeginArray();
      for (const RecordingEvent& e : f.events) {
        WriteEvent(j, e);
      }
      j.EndArray().EndObject();
    }
    j.EndArray().EndObject();
    PrintJsonDocument(j);
  } else {
    size_t total = 0;
    for (const Found& f : found) {
      // Goes to stderr, so the event list on stdout stays clean for further processing; JSON
      // carries the same fact in its read key.
      if (!f.read) std::fprintf(stderr, "zmcard: %s could not be read completely\n", f.name.c_str());
      for (const RecordingEvent& e : f.events) {
        ++total;
        std::printf("%-10s %s  +%s  frame %-6u %.2f G  X %+.2f Y %+.2f Z %+.2f", f.name.c_str(), f.start.c_str(),
                    Offset(e.seconds).c_str(), e.frame, e.deviationG, e.peakG[0], e.peakG[1], e.peakG[2]);
        if (e.hasSpeed) std::printf("  %.0f -> %.0f km/h", e.speedBeforeKmh, e.speedAfterKmh);
        if (e.hardBraking) std::printf("  hard braking");
        std::printf("\n");
      }
    }
    std::printf("%zu event(s) in %zu recording(s), threshold %.2f G\n", total, found.size(), threshold);
  }
  return allRead ? 0 : 1;
}

// Does not open a card itself: the shared card must already be initialised, as RunEvents does
// before it makes these same listing calls.
std::vector<TimelineFinding> OpenCardTimeline() {
  MediaPlayCtrl player(nullptr);
  player.SelectSource(MediaPlayCtrl::kSourceCard);
  player.LoadFileList(std::string());
  return CheckTimeline(TimelineRecordingsOf(player.Files()), TimelineNow());
}

// An empty list still prints a line, so the user can see that the check took place.
void PrintTimeline(const std::vector<TimelineFinding>& findings) {
  if (findings.empty()) std::printf("\nTimeline: no gaps, overlaps or clock faults\n");
  else std::printf("\nTimeline: %zu finding(s)\n", findings.size());
  for (const TimelineFinding& f : findings) std::printf("  %-16s %s\n", TimelineKindName(f.kind), f.text.c_str());
}

// Writes one complete object and leaves the enclosing array to the caller.
void WriteFinding(JsonWriter& j, const TimelineFinding& f) {
  j.BeginObject().Key("kind").String(TimelineKindName(f.kind)).Key("recordings").BeginArray();
  for (const auto& r : f.recordings) j.String(r);
  j.EndArray().Key("seconds").Double(f.seconds).Key("text").String(f.text).EndObject();
}

}  // namespace zm
