#include "JobCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CDiskSystem.h"
#include "CSourceBoxCtx.h"
#include "Clock.h"
#include "CardMessages.h"
#include "HostStorage.h"
#include "Json.h"
#include "KmlJob.h"
#include "TrackExport.h"
#include "MediaPlayCtrl.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "BackupJob.h"
#include "CameraTimeFormat.h"
#include "JobRequestBuilder.h"
#include "OutputFiles.h"
#include "RecordingSelector.h"
#include "SessionList.h"

namespace zm {
namespace {

// The recordings a command works on: play-list position of the first and
// how many follow, with the catalog index of the first.
struct Selection {
  int first = 0;
  int count = 0;
  bool byGroup = false;
  int row = 0;  // 0-based list row, with byGroup
  std::string what;  // for messages: "group 3" or "recordings 2-5"
  std::vector<ZMFileInfo> files;   // the play list
  SessionList sessions;            // its records and rows
};

int Pick(const ParsedArgs& args, std::vector<ZMFileInfo> files, bool byGroup, Selection* sel);

// Opens CARD (or, when allowed, a folder of AVI files), loads its play list
// and maps --group or --recordings onto it. 0, or the exit status: 2 for a
// selection the source does not have, 1 for a source that cannot be read.
int Select(const ParsedArgs& args, Selection* sel, bool allowFolder = false) {
  const std::string card = args.positionals[0];
  const bool byGroup = args.Has("--group"), byRange = args.Has("--recordings");
  if (byGroup == byRange) {
    std::fprintf(stderr, "zmcard: give either --group G or --recordings A-B\n");
    return 2;
  }
  struct stat st {};
  if (allowFolder && ::stat(card.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    MediaPlayCtrl player(nullptr);
    player.SelectSource(MediaPlayCtrl::kSourceFiles);
    player.LoadFileList(card);
    return Pick(args, player.Files(), byGroup, sel);
  }
  std::string why;
  if (!Host().RegisterCard(card, &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return 1;
  }
  const int result = QDiskSystem::Instance().Init(card);
  if (result != 0) {
    PrintInitFailure(card, result);
    return 1;
  }
  std::vector<ZMFileInfo> files;
  {
    MediaPlayCtrl player(nullptr);
    player.SelectSource(MediaPlayCtrl::kSourceCard);
    player.LoadFileList(std::string());
    files = player.Files();
  }
  QDiskSystem::Instance().CloseCard();
  return Pick(args, std::move(files), byGroup, sel);
}

int Pick(const ParsedArgs& args, std::vector<ZMFileInfo> files, bool byGroup, Selection* sel) {
  if (files.empty()) {
    std::fprintf(stderr, "zmcard: %s: no recordings\n", args.positionals[0].c_str());
    return 1;
  }
  SessionList& sessions = sel->sessions;
  sessions.Load(files);
  sel->byGroup = byGroup;
  if (byGroup) {
    char* end = nullptr;
    const std::string text = args.Get("--group");
    const long g = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || g < 1 || g > static_cast<long>(sessions.Rows().size())) {
      std::fprintf(stderr, "zmcard: --group %s: give a row 1 to %zu of `zmcard list`\n", text.c_str(),
                   sessions.Rows().size());
      return 2;
    }
    const SessionRow& row = sessions.Rows()[static_cast<size_t>(g - 1)];
    sel->first = row.first;
    sel->count = row.count;
    sel->row = static_cast<int>(g - 1);
    sel->what = "group " + std::to_string(g);
  } else {
    const std::string text = args.Get("--recordings");
    std::vector<std::string> names;
    for (const ZMFileInfo& f : files) names.push_back(f.path);
    RecordingRange range;
    std::string why;
    if (!ParseRecordingRange(text, names, &range, &why)) {
      std::fprintf(stderr, "zmcard: --recordings %s\n", why.c_str());
      return 2;
    }
    sel->first = range.first;
    sel->count = range.count;
    sel->what = "recordings " + text;
  }
  sel->files = std::move(files);
  return 0;
}

// The requests the main window or the backup dialog would build: one per
// group (output base "G" + the group's timeline start), or one per recording
// ("F" + its start), in DIR. Empty (with the reason on stderr) when they
// cannot be built.
std::vector<JobRequest> BuildRequests(const Selection& sel, const std::string& dir) {
  const std::string folder = dir.empty() ? std::string() : dir + "/";
  RequestTable t;
  if (sel.byGroup) {
    t = BuildGroupRequests(sel.sessions, sel.files, {sel.row}, folder);
  } else {
    std::vector<int> positions;
    for (int i = sel.first; i < sel.first + sel.count; ++i) positions.push_back(i);
    t = BuildRecordingRequests(sel.sessions, sel.files, positions, folder, false);
  }
  if (!t.ok()) std::fprintf(stderr, "zmcard: %s\n", t.error.c_str());
  return t.requests;
}

// The output folder made and nothing in it replaced without --force: the
// files each request of `table` writes are its base name followed by one
// of `suffixes`. 0, or the exit status.
int CheckOutputs(const ParsedArgs& args, const std::string& dir, const std::vector<JobRequest>& table,
                 const std::vector<std::string>& suffixes) {
  std::string why;
  if (!MakeOutputFolder(dir, &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return 1;
  }
  if (args.Has("--force")) return 0;
  for (const JobRequest& r : table) {
    const std::string base = r.outPath;
    const size_t slash = base.find_last_of('/');
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    const std::vector<std::string> there = ExistingOutputs(dir, name, suffixes);
    if (!there.empty()) {
      std::fprintf(stderr, "zmcard: %s exists (add --force to replace it)\n", there.front().c_str());
      return 1;
    }
  }
  return 0;
}

struct JobRun {
  std::map<uint32_t, int> seen;
  bool started = false;
  bool failed = true;  // an error message, or no completion message
};

// A job thread whose messages are tallied.
struct TalliedJob {
  explicit TalliedJob(const std::string& volume)
      : job(
            [this](uint32_t msg, uintptr_t, bool) {
              std::lock_guard<std::mutex> lock(mx);
              ++counts[msg];
              if (msg == UM_JOB_PROGRESS) ++progress;
            },
            volume) {}

  // Runs the prepared job to its end, showing a progress bar on a terminal
  // when `total` progress messages are expected (with `rate`, the seconds of
  // video per second as well).
  JobRun Run(const char* verb, int total, bool bar, bool rate = false) {
    JobRun run;
    if (!job.Start()) return run;
    run.started = true;
    const uint64_t t0 = NowNs();
    // The bar is redrawn every 50 ms; the job's end is seen at once.
    while (!job.WaitForExit(50)) {
      if (bar && total > 0) {
        const double s = (NowNs() - t0) / 1e9;
        std::fprintf(stderr, "\r%s: %3d%%", verb, std::min(100, progress.load() * 100 / total));
        if (rate) std::fprintf(stderr, "  %.1f s of video per second", s > 0 ? progress.load() / s : 0.0);
      }
    }
    if (bar && total > 0) std::fprintf(stderr, "\n");
    job.End(CMyThread::kInfinite);
    {
      std::lock_guard<std::mutex> lock(mx);
      run.seen = counts;
    }
    run.failed = run.seen.count(UM_JOB_ERROR) != 0 || run.seen.count(UM_JOB_DONE) == 0;
    return run;
  }

  std::mutex mx;
  std::map<uint32_t, int> counts;
  std::atomic<int> progress{0};
  CSourceBoxCtx job;  // last, so its thread has ended before the tally goes
};

void WriteMessages(JsonWriter& j, const std::map<uint32_t, int>& seen) { WriteMessageCounts(j, seen); }

// Why a job could not start: the card refuses writing, went away, or could
// not be read.
void ReportStartFailure(const std::string& card, int openResult) {
  if (openResult == kJobOpenWriteProtected)
    std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(), WriteProtectedMessage().c_str());
  else if (CardRemoved(card))
    std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(), kCardRemovedText);
  else if (::access(card.c_str(), W_OK) != 0)
    std::fprintf(stderr, "zmcard: %s: %s (writing needs the right to write the card)\n", card.c_str(),
                 std::strerror(errno));
  else
    std::fprintf(stderr, "zmcard: %s: the card could not be opened for the job (result %d)\n", card.c_str(), openResult);
}

// The recordings a group job will touch, as the prompt and --json name them.
struct Touched {
  int order = 0;
  std::string name;
  std::string start;
  bool locked = false;
  bool damaged = false;
};

std::vector<Touched> TouchedRecordings(const Selection& sel, const std::vector<int>& positions) {
  std::vector<Touched> out;
  for (int p : positions) {
    const ZMFileInfo& f = sel.files[static_cast<size_t>(p)];
    const GridFileRec& r = sel.sessions.Records()[static_cast<size_t>(p)];
    out.push_back({p, f.path, FormatCameraSeconds(r.tStart, "%Y-%m-%dT%H:%M:%S") + JsonZoneSuffix(), f.Locked(),
                   f.Damaged() != 0});
  }
  return out;
}

std::string Flags(const Touched& t) {
  std::string s = t.locked ? "locked" : "";
  if (t.damaged) s += s.empty() ? "damaged" : ", damaged";
  return s;
}

void WriteTouched(JsonWriter& j, const std::vector<Touched>& touched) {
  j.Key("recordings").BeginArray();
  for (const Touched& t : touched) {
    j.BeginObject();
    j.Key("order").Int(t.order);
    j.Key("name").String(t.name);
    j.Key("start").String(t.start);
    j.Key("locked").Bool(t.locked);
    j.Key("damaged").Bool(t.damaged);
    j.EndObject();
  }
  j.EndArray();
}

int RunGroupJob(const ParsedArgs& args, int kind, const char* verb) {
  Selection sel;
  if (int rc = Select(args, &sel); rc != 0) return rc;
  const std::string card = args.positionals[0];
  const bool repair = kind == AVI_EVENT_REPAIR_BY_GROUP;
  const bool erase = kind == AVI_EVENT_DELETE_BY_GROUP;
  std::vector<int> positions;
  if (repair) {
    positions = DamagedPositions(sel.sessions, sel.first, sel.count);
  } else {
    for (int i = sel.first; i < sel.first + sel.count; ++i) positions.push_back(i);
  }
  const std::vector<Touched> touched = TouchedRecordings(sel, positions);

  // The camera locks what it must keep (an impact, the driver's button):
  // those are deleted only when asked for by name.
  if (erase && !args.Has("--include-locked")) {
    std::string locked;
    int n = 0;
    for (const Touched& t : touched)
      if (t.locked) locked += (n++ ? ", " : "") + t.name;
    if (n > 0) {
      std::fprintf(stderr,
                   "zmcard: %s holds %d locked recording(s) (%s), which the camera protected; nothing deleted. "
                   "Add --include-locked to delete them too.\n",
                   sel.what.c_str(), n, locked.c_str());
      return 1;
    }
  }

  RequestTable t;
  if (repair) {
    // One request per damaged recording, as the backup dialog builds them.
    t = BuildRecordingRequests(sel.sessions, sel.files, positions, "", false);
  } else if (sel.byGroup) {
    t = BuildGroupRequests(sel.sessions, sel.files, {sel.row}, "");
  } else {
    t = BuildRecordingRequests(sel.sessions, sel.files, positions, "", true);
  }
  if (!t.ok()) {
    std::fprintf(stderr, "zmcard: %s\n", t.error.c_str());
    return 1;
  }
  std::vector<JobRequest>& table = t.requests;
  if (table.empty()) {
    if (args.Has("--json")) {
      JsonWriter j;
      j.BeginObject().Key("result").String("ok");
      WriteTouched(j, touched);
      j.EndObject();
      PrintJsonDocument(j);
    } else {
      std::printf("%s: no damaged recording in %s; nothing to do\n", verb, sel.what.c_str());
    }
    return 0;
  }
  const int recordings = static_cast<int>(touched.size());
  if (!args.Has("--yes") && ::isatty(0)) {
    std::fprintf(stderr, "%s would touch:\n", verb);
    for (const Touched& r : touched) {
      std::string when = r.start.substr(0, 19);
      if (when.size() > 10) when[10] = ' ';
      std::fprintf(stderr, "  %-5d %-12s %s  %s\n", r.order, r.name.c_str(), when.c_str(), Flags(r).c_str());
    }
  }
  if (!Confirmed(args, std::string(verb) + " " + std::to_string(recordings) + " recording(s) of " + sel.what +
                           " on " + card + "?")) {
    std::fprintf(stderr, "zmcard: nothing done\n");
    return 1;
  }
  // What each request names, before the job counts its fields down.
  std::vector<std::pair<std::string, int>> named;
  for (const JobRequest& r : table)
    named.emplace_back(sel.files[static_cast<size_t>(r.firstFile)].path, r.headerByte16);

  TalliedJob tallied(card);
  CSourceBoxCtx& job = tallied.job;
  job.Prepare(table.data(), static_cast<int>(table.size()), kind);
  // Delete reports each recording; repair once at the start and per recording.
  const int total = repair ? 1 + recordings : erase ? recordings : 0;
  const JobRun run = tallied.Run(verb, total, ::isatty(2) && !args.Has("--json"));
  if (!run.started) {
    ReportStartFailure(card, job.LastOpenResult());
    return 1;
  }
  auto repaired = [&](int catalogIndex) {
    for (uint8_t c : job.Repaired())
      if (c == catalogIndex) return true;
    return false;
  };
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("result").String(run.failed ? "failed" : "ok");
    WriteTouched(j, touched);
    if (repair) {
      j.Key("repaired").BeginArray();
      for (const auto& [name, index] : named)
        if (repaired(index)) j.String(name);
      j.EndArray();
    }
    WriteMessages(j, run.seen);
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    if (repair)
      for (const auto& [name, index] : named)
        std::printf("%s: %s\n", name.c_str(), repaired(index) ? "repaired" : "not repaired");
    if (run.failed) {
      std::fprintf(stderr, "zmcard: %s of %s failed: %s\n", verb, sel.what.c_str(),
                   CardRemoved(card) ? kCardRemovedText
                                     : "the card could not be read or written, or no longer holds these recordings");
    } else if (!repair) {
      std::printf("%s: %d recording(s) of %s:", verb, recordings, sel.what.c_str());
      for (const Touched& r : touched) std::printf(" %s", r.name.c_str());
      std::printf("\n");
    }
  }
  return run.failed ? 1 : 0;
}

}  // namespace

int RunBackup(const ParsedArgs& args) {
  const std::string dir = args.Get("--out");
  const std::string channelText = args.Get("--channel", "3");
  if (dir.empty() || (channelText != "1" && channelText != "2" && channelText != "3")) {
    std::fprintf(stderr, "zmcard: backup needs --out DIR and takes --channel 1, 2 or 3\n");
    return 2;
  }
  Selection sel;
  if (int rc = Select(args, &sel); rc != 0) return rc;
  const std::string card = args.positionals[0];
  std::vector<JobRequest> table = BuildRequests(sel, dir);
  if (table.empty()) return 1;
  // Numbered files: "-0.avi", "-1.avi", ...
  if (int rc = CheckOutputs(args, dir, table, {".avi"}); rc != 0) return rc;

  BackupReport report;
  TalliedJob tallied(card);
  CSourceBoxCtx& job = tallied.job;
  job.SetChannel(std::atoi(channelText.c_str()));
  job.SetBackupJob([&report](JobContext& ctx) { return FATSaveByGroup(ctx, &report); });
  job.Prepare(table.data(), static_cast<int>(table.size()), AVI_EVENT_RECORD_BY_GROUP);
  int seconds = 0;
  for (int i = sel.first; i < sel.first + sel.count; ++i) {
    const ZMFileInfo& f = sel.files[static_cast<size_t>(i)];
    seconds += f.Fps() ? static_cast<int>(f.Frames() / f.Fps()) : 0;
  }
  const JobRun run = tallied.Run("backup", seconds, ::isatty(2) && !args.Has("--json"), true);
  if (!run.started) {
    ReportStartFailure(card, job.LastOpenResult());
    return 1;
  }
  const bool failed = run.failed;
  // A file the job could not finish is never listed as made; one that got
  // nothing at all is not left behind.
  std::vector<std::string> made;
  for (const auto& f : report.files)
    if (f != report.incompleteFile) made.push_back(f);
  std::string incomplete = report.incompleteFile;
  bool removed = false;
  if (!incomplete.empty()) {
    struct stat st {};
    if (::stat(incomplete.c_str(), &st) == 0 && st.st_size == 0 && ::unlink(incomplete.c_str()) == 0) removed = true;
  }
  if (!incomplete.empty())
    std::fprintf(stderr, "zmcard: %s %s\n", incomplete.c_str(),
                 removed ? "was not written and is removed" : "is incomplete: it ends where the backup stopped");
  if (report.diskFull) std::fprintf(stderr, "zmcard: the output disk is full; make room and back up again\n");
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("files").BeginArray();
    for (const auto& f : made) j.String(f);
    j.EndArray();
    j.Key("incompleteFile");
    if (incomplete.empty() || removed) j.Null(); else j.String(incomplete);
    j.Key("frames").Int(static_cast<int64_t>(report.frames));
    j.Key("seconds").Int(static_cast<int64_t>(report.seconds));
    WriteMessages(j, run.seen);
    j.Key("result").String(failed ? "failed" : report.diskFull ? "disk full" : "ok");
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    if (failed)
      std::fprintf(stderr, "zmcard: backup of %s failed%s%s\n", sel.what.c_str(), CardRemoved(card) ? ": " : "",
                   CardRemoved(card) ? kCardRemovedText : "");
    for (const auto& f : made) std::printf("%s\n", f.c_str());
  }
  return failed || report.diskFull ? 1 : 0;
}

// What the track exports (KML, GPX, CSV) start from: the requests of the
// selection and the recordings they were built from, the card open again
// when the source is one. 0, or the command's exit status.
int PrepareTrackExport(const ParsedArgs& args, const char* verb, std::vector<JobRequest>* table,
                       KmlSource* from) {
  const std::string dir = args.Get("--out");
  if (dir.empty()) {
    std::fprintf(stderr, "zmcard: %s needs --out DIR\n", verb);
    return 2;
  }
  Selection sel;
  if (int rc = Select(args, &sel, true); rc != 0) return rc;
  const std::string source = args.positionals[0];
  struct stat st {};
  const bool folder = ::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  *table = BuildRequests(sel, dir);
  if (table->empty()) return 1;
  const std::string format = verb;
  if (int rc = CheckOutputs(args, dir, *table,
                            format == "kml" ? std::vector<std::string>{".kml"}
                            : format == "gpx" ? std::vector<std::string>{".gpx"}
                                              : std::vector<std::string>{".csv"});
      rc != 0)
    return rc;

  // The export reads the recordings the requests were built from with a
  // reader of its own; card recordings are opened through the card.
  if (!folder && QDiskSystem::Instance().Init(source) != 0) {
    std::fprintf(stderr, "zmcard: %s: the card could not be opened again\n", source.c_str());
    return 1;
  }
  from->files = sel.files;
  from->card = !folder;
  if (!folder) from->zoneHours = CardZoneHours(source);
  return 0;
}

int RunKml(const ParsedArgs& args) {
  std::vector<JobRequest> table;
  KmlSource kml;
  if (int rc = PrepareTrackExport(args, "kml", &table, &kml); rc != 0) return rc;
  const std::string source = args.positionals[0];

  std::vector<std::string> written, failedFiles;
  TalliedJob tallied(source);
  CSourceBoxCtx& job = tallied.job;
  job.SetKmlJob([&](JobContext& ctx) { return KMLByGroup(ctx, kml, &written, &failedFiles); });
  job.Prepare(table.data(), static_cast<int>(table.size()), AVI_EVENT_KML_BY_GROUP);
  const JobRun run = tallied.Run("kml", 0, false);
  QDiskSystem::Instance().CloseCard();
  if (!run.started) {
    std::fprintf(stderr, "zmcard: the export could not be started\n");
    return 1;
  }
  const bool failed = run.failed || !failedFiles.empty();
  for (const auto& f : failedFiles) std::fprintf(stderr, "zmcard: %s could not be written\n", f.c_str());
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("files").BeginArray();
    for (const auto& f : written) j.String(f);
    j.EndArray();
    WriteMessages(j, run.seen);
    j.Key("result").String(failed ? "failed" : "ok");
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    if (failed && failedFiles.empty()) std::fprintf(stderr, "zmcard: the export failed\n");
    for (const auto& f : written) std::printf("%s\n", f.c_str());
  }
  return failed ? 1 : 0;
}

// GPX or CSV files of the selection, read as the KML export reads it.
int RunTrackExport(const ParsedArgs& args, TrackFormat format) {
  std::vector<JobRequest> table;
  KmlSource from;
  if (int rc = PrepareTrackExport(args, format == TrackFormat::kGpx ? "gpx" : "csv", &table, &from); rc != 0)
    return rc;
  std::vector<std::string> written, failedFiles;
  const bool ok = ExportTracks(table, from, format, &written, &failedFiles);
  QDiskSystem::Instance().CloseCard();
  for (const auto& f : failedFiles) std::fprintf(stderr, "zmcard: %s could not be written\n", f.c_str());
  if (!ok && failedFiles.empty()) std::fprintf(stderr, "zmcard: the export failed\n");
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("files").BeginArray();
    for (const auto& f : written) j.String(f);
    j.EndArray();
    j.Key("result").String(ok ? "ok" : "failed");
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    for (const auto& f : written) std::printf("%s\n", f.c_str());
  }
  return ok ? 0 : 1;
}

int RunGpx(const ParsedArgs& args) { return RunTrackExport(args, TrackFormat::kGpx); }
int RunCsv(const ParsedArgs& args) { return RunTrackExport(args, TrackFormat::kCsv); }

int RunDelete(const ParsedArgs& args) { return RunGroupJob(args, AVI_EVENT_DELETE_BY_GROUP, "delete"); }
int RunUnlock(const ParsedArgs& args) { return RunGroupJob(args, AVI_EVENT_UNLOCK_BY_GROUP, "unlock"); }
int RunRepair(const ParsedArgs& args) { return RunGroupJob(args, AVI_EVENT_REPAIR_BY_GROUP, "repair"); }

}  // namespace zm

namespace zm {

bool WriteTrackFiles(TrackFilesPlan& plan, QDiskSystem* disk) {
  plan.from.disk = disk;
  std::vector<std::string> written, failed;
  JobContext ctx;
  ctx.table = plan.table.data();
  ctx.count = static_cast<int>(plan.table.size());
  bool ok = KMLByGroup(ctx, plan.from, &written, &failed);
  for (TrackFormat format : {TrackFormat::kGpx, TrackFormat::kCsv})
    ok = ExportTracks(plan.table, plan.from, format, &written, &failed) && ok;
  for (const auto& f : failed) std::fprintf(stderr, "zmcard: %s could not be written\n", f.c_str());
  return ok && failed.empty();
}

int SelectRecordings(const ParsedArgs& args, std::vector<ZMFileInfo>* files, std::string* what,
                     const std::string& trackDir, TrackFilesPlan* track) {
  Selection sel;
  if (int rc = Select(args, &sel); rc != 0) return rc;
  files->assign(sel.files.begin() + sel.first, sel.files.begin() + sel.first + sel.count);
  *what = sel.what;
  if (track) {
    track->table = BuildRequests(sel, trackDir);
    track->from.files = sel.files;
    track->from.card = true;
    track->from.zoneHours = CardZoneHours(args.positionals[0]);
    if (track->table.empty()) return 1;
  }
  return 0;
}

}  // namespace zm
