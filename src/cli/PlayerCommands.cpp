/*
 * Lists the recordings of a source and plays them without a screen or loudspeaker, measuring how
 * playback went. ClassifySource() finds out what the source is and opens it if it is a card;
 * LoadSource() then fills a MediaPlayCtrl, from whose list RunList() builds session rows through
 * SessionList. RunPlay() drives the player through a ZMCtrl with an offscreen surface and a null
 * sound device, while PlayStats collects numbers from the player's callbacks under its mutex. The
 * command polls for the end, takes the player down, closes the card and only then reads the
 * totals.
 */
#include "PlayerCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "CameraRecords.h"
#include "CameraTimeFormat.h"
#include "CardMessages.h"
#include "Clock.h"
#include "HostStorage.h"
#include "Json.h"
#include "MediaPlayCtrl.h"
#include "OutputFiles.h"
#include "MessageRecorder.h"
#include "NullSoundDevice.h"
#include "OffscreenSurface.h"
#include "QDiskSystem.h"
#include "SessionList.h"
#include "ZMCtrl.h"
#include "ProcessMemory.h"

namespace zm {
namespace {

enum class SourceKind { Card, Folder, File };

// Decides what SOURCE is and opens a card; prints why not.
bool ClassifySource(const std::string& source, SourceKind* kind) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    std::fprintf(stderr, "zmcard: %s: %s\n", source.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *kind = SourceKind::Folder;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    FILE* f = std::fopen(source.c_str(), "rb");
    char head[4] = {};
    const bool riff = f && std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "RIFF", 4) == 0;
    if (f) std::fclose(f);
    if (riff) {
      *kind = SourceKind::File;
      return true;
    }
  }
  *kind = SourceKind::Card;
  std::string why;
  if (!Host().RegisterCard(source, &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return false;
  }
  // On success the card stays open in the shared QDiskSystem, and the caller has to call
  // CloseCard() after its player is done with it.
  const int result = QDiskSystem::Instance().Init(source);
  if (result != 0) {
    PrintInitFailure(source, result);
    return false;
  }
  return true;
}

// Loads SOURCE into the player's list; the number of recordings.
int LoadSource(MediaPlayCtrl& player, SourceKind kind, const std::string& source) {
  // The kind of source is chosen before loading. A card is loaded with an empty path, since it is
  // already open in QDiskSystem.
  player.SelectSource(kind == SourceKind::Card ? MediaPlayCtrl::kSourceCard : MediaPlayCtrl::kSourceFiles);
  if (kind == SourceKind::File) return player.LoadFile(source);
  return player.LoadFileList(kind == SourceKind::Folder ? source : std::string());
}

std::string Dashed(int64_t t) { return FormatCameraSeconds(t, "%Y-%m-%d %H:%M:%S"); }
// ISO 8601 in the camera's clock, which keeps no zone of its own.
std::string IsoTime(int64_t t) { return FormatCameraSeconds(t, "%Y-%m-%dT%H:%M:%S") + JsonZoneSuffix(); }

}  // namespace

int RunList(const ParsedArgs& args) {
  const std::string source = args.positionals[0];
  SourceKind kind;
  if (!ClassifySource(source, &kind)) return 1;
  int count = 0;
  std::vector<ZMFileInfo> files;
  {
    // The list is copied out because the player goes at the end of the block, before the card it
    // may read from is closed.
    MediaPlayCtrl player(nullptr);
    count = LoadSource(player, kind, source);
    files = player.Files();
  }
  QDiskSystem::Instance().CloseCard();
  if (count == 0) {
    // A card without recordings (a freshly formatted one) is no failure.
    if (kind == SourceKind::Card && !args.Has("--json")) {
      std::printf("%s: no recordings\n", source.c_str());
      return 0;
    }
    // A card gets here only with --json: it still prints both arrays, empty, and returns 0. A
    // folder or file without recordings is an error.
    if (kind == SourceKind::Card) {
      JsonWriter j;
      j.BeginObject().Key("recordings").BeginArray().EndArray().Key("rows").BeginArray().EndArray().EndObject();
      PrintJsonDocument(j);
      return 0;
    }
    std::fprintf(stderr, "zmcard: %s: no recording of the camera\n", source.c_str());
    return 1;
  }
  SessionList sessions;
  sessions.Load(files);
  // Records() runs parallel to `files`: entry i describes file i, in both outputs below.
  const auto& recs = sessions.Records();
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("recordings").BeginArray();
    for (size_t i = 0; i < files.size(); ++i) {
      const ZMFileInfo& f = files[i];
      const GridFileRec& r = recs[i];
      j.BeginObject();
      j.Key("order").Int(static_cast<int64_t>(i));
      j.Key("name").String(f.path);
      j.Key("catalogSlot");
      if (kind == SourceKind::Card) j.Int(f.CatalogIndex()); else j.Null();
      j.Key("row").Int(r.group + 1);
      j.Key("start").String(IsoTime(r.tStart));
      j.Key("end").String(IsoTime(r.tEnd ? r.tEnd : r.tStart));
      j.Key("frames").Int(f.Frames());
      j.Key("fps").Int(f.Fps());
      j.Key("resolution").String(ResolutionName(f.Resolution()));
      j.Key("sizeMiB").Int(f.SizeMiB());
      j.Key("lockFlags").Int(f.LockFlags());
      j.Key("locked").Bool(f.Locked());
      j.Key("damaged").Bool(f.Damaged() != 0);
      j.EndObject();
    }
    j.EndArray().Key("rows").BeginArray();
    for (size_t i = 0; i < sessions.Rows().size(); ++i) {
      const SessionRow& row = sessions.Rows()[i];
      j.BeginObject();
      j.Key("row").Int(static_cast<int64_t>(i + 1));
      j.Key("id").String(row.id);
      j.Key("resolution").String(row.resolution);
      j.Key("start").String(IsoTime(recs[static_cast<size_t>(row.first)].tStart));
      j.Key("lengthSeconds");
      if (row.lengthSeconds >= 0) j.Int(row.lengthSeconds); else j.Null();
      j.Key("sizeMiB");
      if (row.sizeMiB >= 0) j.Int(row.sizeMiB); else j.Null();
      j.Key("locked").Bool(row.image == SessionRow::kImageLocked);
      j.Key("damaged").Bool(row.image == SessionRow::kImageDamaged);
      j.Key("first").Int(row.first);
      j.Key("count").Int(row.count);
      j.EndObject();
    }
    j.EndArray().EndObject();
    PrintJsonDocument(j);
    return 0;
  }
  std::printf("%-14s %-10s %-20s %-9s %s\n", "ID", "Resolution", "StartTime", "Length", "Estimate Size");
  for (const SessionRow& row : sessions.Rows())
    std::printf("%-14s %-10s %-20s %-9s %s\n", row.id.c_str(), row.resolution.c_str(), row.start.c_str(),
                row.length.c_str(), row.size.c_str());
  std::printf("\n%-5s %-40s %-20s %6s %-5s %s\n", "ORDER", "NAME", "START", "FRAMES", "RES", "");
  for (size_t i = 0; i < files.size(); ++i) {
    const ZMFileInfo& f = files[i];
    std::printf("%5zu %-40s %-20s %6u %-5s %s%s\n", i, f.path.c_str(), Dashed(recs[i].tStart).c_str(), f.Frames(),
                ResolutionName(f.Resolution()), f.Locked() ? "locked " : "", f.Damaged() ? "damaged" : "");
  }
  return 0;
}

namespace {

// Measures playback as it happens: frames shown, gaps across a change of
// recording, and how far the picture is from the sound being heard.
class PlayStats : public PlaybackObserver {
 public:
  void OnPresented(const PlayFrame& frame) override {
    // Both callbacks and the final report take this mutex, so picture and sound may come from
    // different threads.
    std::lock_guard<std::mutex> lock(m_mx);
    const int64_t now = static_cast<int64_t>(SteadyNs());
    ++presented;
    files.insert(frame.fileIndex);
    // The gap runs from the last picture of one recording to the first of the next. Before the
    // first picture `m_lastFile` is -1, so the start counts as no change.
    if (m_lastFile >= 0 && frame.fileIndex != static_cast<uint32_t>(m_lastFile)) {
      ++switches;
      maxSwitchGapMs = std::max(maxSwitchGapMs, (now - m_lastAt) / 1e6);
    }
    m_lastFile = frame.fileIndex;
    m_lastAt = now;
    m_lastPts = frame.pts;
    // The sound heard now: the last chunk handed over starts playing once the
    // sound queued before it has played.
    if (m_soundFile == static_cast<int64_t>(frame.fileIndex) && m_soundAt > 0 && frame.pts >= 1000000000) {
      // Works in milliseconds. With a chunk of pts 5 s handed over 300 ms ago and a latency of 200
      // ms, the sound heard is at 5000 + 300 - 200 = 5100 ms; a picture at 5066 ms is 34 ms off.
      // The condition leaves out the first second of each recording and pictures whose recording
      // differs from the last chunk's.
      const double heard = m_soundPts / 1e6 + (now - (m_soundAt + m_soundLatency * 1000000LL)) / 1e6;
      const double drift = std::fabs(frame.pts / 1e6 - heard);
      maxDriftMs = std::max(maxDriftMs, drift);
      driftSum += drift;
      ++driftSamples;
    }
  }
  void OnSound(const PlayAudio& chunk, int latencyMs) override {
    std::lock_guard<std::mutex> lock(m_mx);
    ++audioChunks;
    m_chunks.emplace_back(chunk.fileIndex, chunk.pts);
    m_soundFile = chunk.fileIndex;
    m_soundPts = chunk.pts;
    m_soundAt = static_cast<int64_t>(SteadyNs());
    m_soundLatency = latencyMs;
  }
  // Seconds of sound played up to the last frame shown: chunks are handed
  // to the device ahead of the picture, so not every one was heard.
  int HeardSeconds() const {
    // The caller must hold `m_mx`: this does not lock, and RunPlay() calls it while holding the
    // lock, so locking here would lock twice. Each chunk counts as one second. With the last
    // picture at 2.5 s of file 1, the chunks of file 1 at 0, 1 and 2 s count but not the one at 3
    // s; chunks of file 0 all count if a picture of it was shown, and those of file 2 do not.
    int n = 0;
    for (const auto& [file, pts] : m_chunks)
      if (m_lastFile >= 0 && (static_cast<int64_t>(file) != m_lastFile ? files.count(file) != 0 && file < m_lastFile
                                                                        : pts <= m_lastPts))
        ++n;
    return n;
  }
  static uint64_t SteadyNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }

  std::mutex m_mx;
  int presented = 0, switches = 0, audioChunks = 0, driftSamples = 0;
  double maxSwitchGapMs = 0, maxDriftMs = 0, driftSum = 0;
  std::set<uint32_t> files;

 private:
  // -1 marks that no picture, or no sound, has come yet; the `At` times are steady-clock
  // nanoseconds and the pts values nanoseconds within a recording.
  int64_t m_lastFile = -1, m_lastAt = 0, m_lastPts = 0;
  std::vector<std::pair<uint32_t, int64_t>> m_chunks;  // file and pts of each chunk handed over
  int64_t m_soundFile = -1, m_soundPts = 0, m_soundAt = 0;
  int m_soundLatency = 0;
};

bool ParseInt(const std::string& text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // `*out` keeps its default when the text is refused. strtol() caps an overflowing number at the
  // end of long, which lies outside the ranges asked for, so it is refused too.
  if (text.empty() || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int RunPlay(const ParsedArgs& args) {
  // -1 for `seek` means no seek, as 0 is a real frame; 0 for `seconds` means no time limit, and
  // the option itself starts at 1.
  long from = 0, speed = 4, seek = -1, seconds = 0;
  if ((args.Has("--from") && !ParseInt(args.Get("--from"), 0, 1 << 20, &from)) ||
      (args.Has("--speed") && !ParseInt(args.Get("--speed"), 0, 8, &speed)) ||
      (args.Has("--seek") && !ParseInt(args.Get("--seek"), 0, 1 << 30, &seek)) ||
      (args.Has("--seconds") && !ParseInt(args.Get("--seconds"), 1, 86400, &seconds))) {
    std::fprintf(stderr, "zmcard: play: --from ORDER, --speed 0..8, --seek FRAME, --seconds S (whole numbers)\n");
    return 2;
  }
  const std::string source = args.positionals[0];
  if (std::string why; args.Has("--png") && !MayWriteFile(args.Get("--png"), args.Has("--force"), &why)) {
    std::fprintf(stderr, "zmcard: %s\n", why.c_str());
    return 1;
  }
  SourceKind kind;
  if (!ClassifySource(source, &kind)) return 1;

  // Declared outside the block below so that they outlive the ZMCtrl and player that hold pointers
  // to them.
  MessageRecorder sink;
  OffscreenSurface surface(848, 480);
  NullSoundDevice sound;
  PlayStats stats;
  // The card watcher tells a pulled card; playback of it cannot go on.
  std::atomic<bool> cardGone{false};
  if (kind == SourceKind::Card) QDiskSystem::Instance().SetCardGoneCallback([&cardGone](int) { cardGone = true; });
  int endedAt = 0, dropped = 0;
  double wallMs = 0;
  {
    ZMCtrl facade;
    facade.SetNotifySink(&sink);
    facade.SetViewSurfaces(&surface, nullptr);
    facade.SetSoundDevice(&sound);
    MediaPlayCtrl* player = facade.CreatePlayer();
    player->SetObserver(&stats);
    const int count = LoadSource(*player, kind, source);
    if (count == 0) {
      std::fprintf(stderr, "zmcard: %s: nothing to play\n", source.c_str());
      QDiskSystem::Instance().CloseCard();
      return 1;
    }
    // A single file is already the whole list, so --from is not used for it. For a list the order
    // counts from 0: with 5 recordings, 4 is the last one accepted.
    if (kind != SourceKind::File) {
      if (from >= count) {
        std::fprintf(stderr, "zmcard: --from %ld: the list has %d recordings\n", from, count);
        QDiskSystem::Instance().CloseCard();
        return 2;
      }
      if (player->PlayIndex(static_cast<int>(from)) != 0)
        std::fprintf(stderr, "zmcard: recording %ld cannot be opened\n", from);
    }
    if (seek >= 0) player->Seek(static_cast<int>(seek));
    player->SetSpeed(static_cast<int>(speed));
    facade.SetSpeedIndex(static_cast<int>(speed));
    // Messages from loading and choosing a recording are dropped here, so the counts and the wait
    // for UM_PLAY_ENDED begin with this playback.
    sink.Clear();
    const uint64_t t0 = NowNs();
    facade.SetPlayState(1);
    player->Play();
    const uint64_t limit = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000000000ull : UINT64_MAX;
    // Any of these ends the wait: the end message, the time limit, a player that left state 1, or
    // a card or source that is gone. The poll every 10 ms means `wallMs` can run past the limit by
    // about that much.
    while (sink.Count(UM_PLAY_ENDED) == 0 && NowNs() - t0 < limit && player->PlayState() == 1 && !cardGone &&
           sink.Count(UM_SOURCE_LOST) == 0)
      SleepMs(10);
    wallMs = (NowNs() - t0) / 1e6;
    if (args.Has("--png")) {
      // What the view shows now, before stopping rewinds to the first picture.
      std::string why;
      if (!surface.SavePng(args.Get("--png"), &why)) std::fprintf(stderr, "zmcard: --png: %s\n", why.c_str());
    }
    if (player->IsPlaying()) player->Stop();
    endedAt = player->PlayState();
    dropped = player->DroppedTotal();
    player->SetObserver(nullptr);
  }
  QDiskSystem::Instance().CloseCard();
  QDiskSystem::Instance().SetCardGoneCallback(nullptr);
  // Three signs are taken together, since the watcher, the player and a direct check need not
  // notice a pulled card at the same moment.
  const bool removed =
      kind == SourceKind::Card && (cardGone || sink.Count(UM_SOURCE_LOST) != 0 || CardRemoved(source));

  std::lock_guard<std::mutex> lock(stats.m_mx);
  // No drift samples, as with a recording under a second or one without sound, gives a mean of 0,
  // not a division by zero.
  const double meanDrift = stats.driftSamples ? stats.driftSum / stats.driftSamples : 0;
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject();
    j.Key("presented").Int(stats.presented);
    j.Key("dropped").Int(dropped);
    j.Key("recordings").Int(static_cast<int64_t>(stats.files.size()));
    j.Key("switches").Int(stats.switches);
    // Rounded to one decimal: 33.367 becomes 33.4.
    j.Key("maxSwitchGapMs").Double(std::round(stats.maxSwitchGapMs * 10) / 10);
    j.Key("maxDriftMs").Double(std::round(stats.maxDriftMs * 10) / 10);
    j.Key("meanDriftMs").Double(std::round(meanDrift * 10) / 10);
    j.Key("audioChunks").Int(stats.audioChunks);
    j.Key("soundSeconds").Int(stats.HeardSeconds());
    j.Key("wallMs").Int(static_cast<int64_t>(wallMs));
    j.Key("peakRssMiB").Int(static_cast<int64_t>(PeakRssMiB()));
    WriteMessageCounts(j, sink.Counts());
    j.Key("endedAt").Int(endedAt);
    // A pulled card ends the command as failed: never the envelope's "ok".
    j.Key("result").String(removed ? "failed" : "ok");
    if (removed) j.Key("error").String(kCardRemovedText);
    j.EndObject();
    PrintJsonDocument(j);
  } else {
    std::printf("Presented %d frames (%d dropped) from %zu recording(s), %d change(s) of recording, %d s of sound\n",
                stats.presented, dropped, stats.files.size(), stats.switches, stats.HeardSeconds());
    std::printf("Largest gap at a change: %.1f ms; A/V drift: max %.1f ms, mean %.1f ms; wall time %.0f ms; "
                "peak memory %.0f MiB\n",
                stats.maxSwitchGapMs, stats.maxDriftMs, meanDrift, wallMs, PeakRssMiB());
  }
  if (removed) {
    std::fprintf(stderr, "zmcard: %s: %s\n", source.c_str(), kCardRemovedText);
    return 1;
  }
  return 0;
}

}  // namespace zm
