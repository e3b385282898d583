/*
 * Drives the player for the window from two threads. The UI thread keeps the visible state and
 * emits the signals, while calls that touch the player, the card or a job are queued to the engine
 * thread by Run or RunThen, whose answers come back as queued calls. Engine messages arrive
 * through the notice queue and end in Handle. Because answers and notices can be late, counters
 * tell the current ones from stale ones: one for openings, one for generations, one for play
 * commands and one for jobs. Members starting with m_engine belong to engine tasks, apart from the
 * thread object itself.
 */
#include "PlayerController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "CSourceBoxCtx.h"
#include "DebugTrace.h"
#include "EngineThread.h"
#include "NullSoundDevice.h"
#include "PlaybackRules.h"
#include "QDiskSystem.h"
#include "QtSoundDevice.h"
#include "UiText.h"
#include "VideoSurface.h"
#include "ZMCtrl.h"
#include "ZMFunctions.h"

namespace zm {

// What an opening found, handed from the engine thread to the UI thread.
struct PlayerController::OpenResult {
  bool ok = false;
  // Empty for a quiet request and when the search through the drives finds nothing; openFailed is
  // emitted all the same.
  QString warning;
  char mode = 'C';
  SourceDescription source;
  std::vector<ZMFileInfo> files;
  SessionList sessions;
  int speed = PlaybackRules::kNormalSpeed;
  // False when the source opened but play did not start; the window then shows it as paused.
  bool playing = false;
};

namespace {


// Whether `path` starts as an AVI file does ("RIFF" .... "AVI ").
bool LooksLikeAvi(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[12] = {};
  // Bytes 4 to 7 hold the RIFF size and are not compared. A file shorter than 12 bytes fails here.
  const bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  return whole && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

bool IsDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// These notices are matched by job id, not by generation, because a job has its own lifetime.
bool IsJobNotice(const NoticeValue& v) {
  return std::holds_alternative<note::JobProgress>(v) || std::holds_alternative<note::JobDone>(v) ||
         std::holds_alternative<note::JobError>(v) || std::holds_alternative<note::RepairDone>(v);
}

// Decides three things: whether the job needs the write lock, whether a failure is checked for
// write protection, and whether the source is listed again afterwards.
bool ChangesCard(int kind) {
  return kind == AVI_EVENT_DELETE_BY_GROUP || kind == AVI_EVENT_UNLOCK_BY_GROUP ||
         kind == AVI_EVENT_REPAIR_BY_GROUP;
}

bool WritesFolder(int kind) { return kind == AVI_EVENT_RECORD_BY_GROUP || kind == AVI_EVENT_KML_BY_GROUP; }

// What a job that failed ran into, as far as can be told afterwards.
QString JobFailureReason(int kind, const std::string& volume, const std::string& folder) {
  // The causes that can be tested come first and the first match wins; the two general sentences
  // at the end are what remains when no test hits.
  if (!volume.empty() && DeviceGone(volume)) return QCoreApplication::translate("MainWindow", "The card was removed.");
  if (WritesFolder(kind) && !folder.empty() && ::access(folder.c_str(), W_OK) != 0)
    return QCoreApplication::translate("MainWindow", "The folder %1 refused a write.").arg(QDir::toNativeSeparators(QFile::decodeName(folder.c_str())));
  if (ChangesCard(kind) && !volume.empty()) {
    int err = 0;
    // Just a probe: opening for writing shows whether the card is write-protected, and nothing is
    // written.
    auto h = Host().OpenPath(volume, Access::ReadWrite, 0, &err);
    if (!h && IsWriteProtected(err)) return UiText(328);
  }
  if (WritesFolder(kind)) return QCoreApplication::translate("MainWindow", "The card could not be read, or the folder %1 refused a write.")
                                 .arg(QDir::toNativeSeparators(QFile::decodeName(folder.c_str())));
  return QCoreApplication::translate("MainWindow", "The card could not be read or written.");
}

}  // namespace

PlayerController::PlayerController(VideoSurface* view0, VideoSurface* view1, QObject* parent)
    : QObject(parent),
      m_seekTarget(std::make_shared<std::atomic<int>>(0)),
      m_seekQueued(std::make_shared<std::atomic<bool>>(false)),
      m_view0(view0),
      m_view1(view1) {
  // Created before the facade, which is given a plain pointer to it below. Shutdown keeps it alive
  // until the facade is gone.
  m_notices = std::make_unique<NoticeQueue>([this] {
    // The posting thread only wakes the UI thread; the drain runs there.
    QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
  });
  m_facade = ZMCtrl_Create();
  // The sound output; with none at all (no sound server) play goes on
  // silently at the real-time rate of the null device.
  auto sound = std::make_unique<QtSoundDevice>();
  // A trial opening: the device is closed again at once and just the choice between it and the
  // null device stays.
  if (sound->Open() == SoundResult::Ok) {
    sound->Close();
    m_sound = std::move(sound);
  } else {
    m_sound = std::make_unique<NullSoundDevice>();
  }
  ZMCtrl_SetNotifyWindow(m_facade, m_notices.get());
  ZMCtrl_SetViewWindows(m_facade, view0, view1);
  m_facade->SetSoundDevice(m_sound.get());
  m_player = ZMCtrl_CreatePlayer(m_facade);
  // Started last, so the facade calls above run on the constructing thread with no engine task
  // beside them.
  m_engine = std::make_unique<EngineThread>();
}

PlayerController::~PlayerController() { Shutdown(); }

void PlayerController::Shutdown() {
  if (m_shutDown) return;
  // Set first, because it turns Run, RunThen, Drain and the openings into no-ops, so nothing new
  // gets queued behind the teardown.
  m_shutDown = true;
  m_notices->SetJob(0);
  m_jobId = 0;
  // Posted directly, since Run would now drop it. Tasks queued earlier still run before it and
  // find the facade and the player intact.
  m_engine->Post([this] {
    // A running job is cancelled and its thread joined; what plays stops;
    // the facade joins its threads as it is destroyed.
    if (m_facade->JobRunning()) ZMCtrl_CloseSource(m_facade);
    if (m_player) {
      ZMPlayer_Stop(m_player);
      ZMPlayer_CloseFile(m_player);
      ZMCtrl_DestroyPlayer(m_player);
      m_player = nullptr;
    }
    ZMCtrl_CloseSource(m_facade);
    if (ZMCtrl_IsCardOpen()) ZMCtrl_CloseCard();
    QDiskSystem::Instance().SetCardGoneCallback(nullptr);
    ZMCtrl_Destroy(m_facade);
    m_facade = nullptr;
    m_engineJobTable.clear();
  });
  // Blocks until the teardown task has run. The notice queue is closed after that, since threads
  // of the facade can post until it is destroyed.
  m_engine->Finish();
  m_notices->Close();
  m_state = SourceState::None;
}

// Covers queued and running tasks, but not an answer from RunThen that still waits in the UI
// thread's event loop.
bool PlayerController::Busy() const { return m_engine && !m_engine->Idle(); }

void PlayerController::Run(std::function<void()> task) {
  if (!m_shutDown) m_engine->Post(std::move(task));
}

// Runs task on the engine thread and passes its result to done on the thread of this object. The
// UI state may have changed by then, so callers whose answer can go stale capture an id or
// generation and compare it in done. R cannot be void, which is why tasks without a result return
// true.
template <class R>
void PlayerController::RunThen(std::function<R()> task, std::function<void(R)> done) {
  if (m_shutDown) return;
  m_engine->Post([this, task = std::move(task), done = std::move(done)]() mutable {
    R result = task();
    QMetaObject::invokeMethod(
        this, [result = std::move(result), done = std::move(done)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
  });
}

// The UI thread counts up at once, but notices get the new number when an engine task calls
// SetGeneration. What the old playback posts in between still carries, say, 4 while m_generation
// is 5, and Handle drops it.
uint64_t PlayerController::NextGeneration() { return ++m_generation; }

void PlayerController::SetState(SourceState state) {
  if (m_state == state) return;
  m_state = state;
  emit stateChanged(state);
}

// --- notices --------------------------------------------------------------

void PlayerController::Drain() {
  if (m_shutDown) return;
  for (const Notice& n : m_notices->Take()) {
    // Checked again for each notice, because a slot called from Handle may have shut the
    // controller down.
    if (m_shutDown) return;
    Handle(n);
  }
}

// Sorts notices by what makes them stale: job notices need the current job id, snapshot and
// source-lost notices are taken whatever their generation, and the rest must match the current
// generation.
void PlayerController::Handle(const Notice& n) {
  const NoticeValue& v = n.value;
  if (IsJobNotice(v)) {
    // Only the current job's notices; a cancelled or earlier job's are stale.
    if (n.job == 0 || n.job != m_jobId) return;
    if (std::holds_alternative<note::JobProgress>(v)) {
      // With 4 units the step is 0.25, so four notices reach 1.0 and a fifth stays there.
      m_progress = std::min(1.0, m_progress + m_progressStep);
      emit jobProgress(m_progress);
    } else if (std::holds_alternative<note::RepairDone>(v)) {
      // Just remembered; the job ends with the done or error notice, and the repair counts if that
      // one is done.
      m_jobRepairDone = true;
    } else {
      // The job's thread has ended or is about to: joined on the engine
      // thread, then the outcome is told.
      JobOutcome outcome;
      outcome.id = m_jobId;
      outcome.kind = m_jobKind;
      outcome.end = std::holds_alternative<note::JobDone>(v) ? JobEnd::Done : JobEnd::Failed;
      outcome.repaired = m_jobRepairDone && outcome.end == JobEnd::Done;
      const auto* error = std::get_if<note::JobError>(&v);
      const int code = error ? error->code : 0;
      // Notices the finishing thread still posts get job 0 and are ignored. m_jobId itself stays
      // set until the join is over, so StartJob refuses a new job until then.
      m_notices->SetJob(0);
      RunThen<JobOutcome>([this, outcome, code] { return EngineEndJob(outcome, code); },
                          [this](JobOutcome o) {
                            // A cancel or a lost card may have ended this job while its thread was
                            // being joined; the check prevents a second jobFinished.
                            if (o.id == m_jobId) JobEnded(o);
                          });
    }
    return;
  }
  if (const auto* s = std::get_if<note::SnapshotDone>(&v)) {
    // Copied now, because another request could replace m_snapshotPath before the answer is back.
    // It is used when the facade gives no path.
    const QString asked = m_snapshotPath;
    RunThen<std::pair<std::string, std::string>>(
        [this] {
          return std::make_pair(m_facade ? m_facade->LastSnapshotPath() : std::string(),
                                m_facade ? m_facade->LastSnapshotError() : std::string());
        },
        [this, written = s->written, asked](std::pair<std::string, std::string> r) {
          const QString path = r.first.empty() ? asked : QFile::decodeName(QByteArray::fromStdString(r.first));
          emit snapshotDone(written, path, QString::fromStdString(r.second));
        });
    return;
  }
  if (std::holds_alternative<note::SourceLost>(v)) {
    // Matters for an open card alone; files and folders do not depend on it, and an opening under
    // way reports its own failure.
    if (m_state != SourceState::Open || m_mode != 'C') return;
    JobOutcome lostJob;
    const bool hadJob = m_jobId != 0;
    if (hadJob) {
      lostJob.id = m_jobId;
      lostJob.kind = m_jobKind;
      lostJob.end = JobEnd::Failed;
      lostJob.reason = QCoreApplication::translate("MainWindow", "The card was removed.");
      m_notices->SetJob(0);
    }
    const uint64_t gen = NextGeneration();
    m_files.clear();
    m_sessions.Clear();
    m_paused = true;
    m_frameCount = 0;
    m_presenting = -1;
    // The generation changes after the close, so whatever the stopping player posts still has the
    // old number and is dropped.
    Run([this, gen] {
      EngineCloseSource();
      m_engineJobTable.clear();
      m_notices->SetGeneration(gen);
    });
    // The state must leave Open before JobEnded runs; otherwise a job that changes the card would
    // make it reopen a card that is gone.
    SetState(SourceState::None);
    if (hadJob) JobEnded(lostJob);
    emit playStateChanged(true);
    emit sourceLost();
    return;
  }
  if (n.generation != m_generation) return;  // from a playback that was stopped
  if (std::holds_alternative<note::PlayEnded>(v)) {
    if (m_state != SourceState::Open) return;
    m_paused = true;
    m_speed = PlaybackRules::kNormalSpeed;
    Run([this] { ZMPlayer_SetSpeed(m_player, PlaybackRules::kNormalSpeed); });
    emit playStateChanged(true);
    emit speedChanged(m_speed);
    emit playEnded();
  } else if (std::holds_alternative<note::NextFile>(v)) {
    // Held at the last recording, so m_presenting stays a valid index even if one notice too many
    // arrives.
    if (m_presenting + 1 < static_cast<int>(m_files.size())) ++m_presenting;
    emit nextRecording();
  } else if (const auto* p = std::get_if<note::Position>(&v)) {
    emit positionChanged(p->frame);
  } else if (const auto* c = std::get_if<note::FrameCount>(&v)) {
    m_frameCount = c->frames;
    emit frameCountChanged(c->frames);
  } else if (std::holds_alternative<note::SliderReset>(v)) {
    emit sliderReset(m_frameCount);
  } else if (const auto* g = std::get_if<note::GpsSample>(&v)) {
    emit gpsSample(g->sample);
  } else if (const auto* t = std::get_if<note::GpsTrack>(&v)) {
    emit gpsTrack(t->track);
  } else if (const auto* h = std::get_if<note::GSensorHeader>(&v)) {
    emit gsensorHeader(QByteArray(reinterpret_cast<const char*>(h->header), sizeof h->header));
  } else if (const auto* d = std::get_if<note::GSensorData>(&v)) {
    emit gsensorData(QByteArray(reinterpret_cast<const char*>(d->samples.data()),
                                static_cast<qsizetype>(d->samples.size())));
  } else if (std::holds_alternative<note::MapRefresh>(v)) {
    emit mapRefresh();
  }
}

// --- sources --------------------------------------------------------------

void PlayerController::EngineCloseSource() {
  // Stops reading from the top down: player, then source and job, then card. The locks go after
  // those, so another program cannot take the card while it is still in use here.
  if (m_player) {
    ZMPlayer_Stop(m_player);
    ZMPlayer_CloseFile(m_player);
  }
  ZMCtrl_CloseSource(m_facade);
  if (ZMCtrl_IsCardOpen()) ZMCtrl_CloseCard();
  m_engineVolume.clear();
  m_engineJobLock.reset();
  m_engineCardLock.reset();
  // The stop shows the recording's first picture; nothing of a closed
  // source stays on screen.
  for (VideoSurface* view : {m_view0, m_view1})
    if (view) view->Clear();
}

void PlayerController::Open(OpenRequest request) {
  if (m_shutDown) return;
  // The request number decides whether the result is applied, the generation which notices count.
  // If two openings follow quickly, both tasks run in order, the second closes what the first
  // opened, and the first result is ignored.
  const uint64_t id = ++m_openRequest;
  const uint64_t gen = NextGeneration();
  // Emptied before the engine has even begun, so the window does not act on recordings of a source
  // that is being closed.
  m_files.clear();
  m_sessions.Clear();
  m_presenting = -1;
  m_frameCount = 0;
  m_paused = true;
  m_mode = request.kind == 'A' ? 'C' : request.kind;
  const int speed = std::clamp(m_startSpeed, PlaybackRules::kSlowest, PlaybackRules::kFastest);
  m_startSpeed = PlaybackRules::kNormalSpeed;  // only the first source starts at another speed
  SetState(SourceState::Opening);
  emit playStateChanged(true);
  RunThen<std::shared_ptr<OpenResult>>(
      [this, request, gen, speed] {
        EngineCloseSource();
        // Placed between closing and opening: leftovers of the old source keep the old number, and
        // what the new source posts during loading already has the new one.
        m_notices->SetGeneration(gen);
        std::shared_ptr<OpenResult> r = EngineOpen(request);
        if (r->ok) {
          r->speed = speed;
          ZMPlayer_SetSpeed(m_player, speed);
          r->playing = ZMPlayer_Play(m_player) == 0;
        }
        return r;
      },
      [this, id](std::shared_ptr<OpenResult> r) { ApplyOpenResult(id, r); });
}

void PlayerController::ApplyOpenResult(uint64_t request, const std::shared_ptr<OpenResult>& r) {
  if (request != m_openRequest) return;  // a newer opening has been asked for since
  m_mode = r->mode;
  // On failure m_source keeps its value, so it describes the last source that did open.
  if (!r->ok) {
    SetState(SourceState::None);
    emit openFailed(r->warning);
    return;
  }
  m_source = r->source;
  m_files = std::move(r->files);
  m_sessions = std::move(r->sessions);
  m_speed = r->speed;
  m_paused = !r->playing;
  m_presenting = 0;
  // The members are filled before the state and the signals change, so a slot that reads them sees
  // the new source complete.
  SetState(SourceState::Open);
  emit opened();
  emit speedChanged(m_speed);
  emit playStateChanged(m_paused);
}

// Opens the named source or, for kind 'A', the first card that works. A named card with
// thenAutoOpen falls back to that search once; the search itself does not recurse.
std::shared_ptr<PlayerController::OpenResult> PlayerController::EngineOpen(const OpenRequest& request) {
  if (request.kind != 'A') {
    auto r = EngineOpenOne(request);
    if (r->ok || !(request.kind == 'C' && request.thenAutoOpen)) return r;
    EngineCloseSource();
    OpenRequest any = request;
    any.kind = 'A';
    auto a = EngineOpen(any);
    if (a->ok) return a;
    EngineCloseSource();
    // If the search fails too, the refusal of the card that was named is returned, as that is what
    // was asked for.
    return r;
  }
  // The drive table in order: the first card the empty password opens.
  for (const DriveEntry& drive : ListDrives()) {
    if (m_facade->Disk().CheckPassword(drive.node, std::string()) != 0) continue;
    VolumeInfo info;
    int err = 0;
    // A drive that cannot be queried is skipped like one with another password; neither ends the
    // search.
    if (!Host().QueryVolume(drive.node, &info, &err)) continue;
    OpenRequest one;
    one.kind = 'C';
    one.volume = drive.node;
    one.drive = drive;
    one.quiet = request.quiet;
    auto r = EngineOpenOne(one);
    if (r->ok) return r;
    // Undoes a half-finished opening before the next drive is tried, including the lock on this
    // card.
    EngineCloseSource();
  }
  auto none = std::make_shared<OpenResult>();
  none->mode = 'C';
  return none;
}

// Runs the checks for one source from the cheapest to the deepest, so that the warning names the
// first thing that is wrong. All three kinds end in the same steps: copy the play list's records,
// group them, and open the first recording.
std::shared_ptr<PlayerController::OpenResult> PlayerController::EngineOpenOne(const OpenRequest& request) {
  auto r = std::make_shared<OpenResult>();
  r->mode = request.kind;
  // Closes a card that a previous step has opened and blanks the warning for a quiet request.
  auto fail = [&](const QString& warning) {
    if (ZMCtrl_IsCardOpen()) ZMCtrl_CloseCard();
    r->ok = false;
    r->warning = request.quiet ? QString() : warning;
    return r;
  };
  int count = 0;
  if (request.kind == 'C') {
    const std::string& volume = request.volume;
    const QString node = QString::fromStdString(volume);
    if (volume.empty()) return fail(UiText(302));
    // The card must be in the drive table (a removable disk, a loop device
    // or a registered image) before the card layer finds it.
    std::string why;
    if (!Exists(volume)) return fail(UiText(314).replace(QStringLiteral("%c:\\"), node));
    // Other programs may read the card beside us, never write to it.
    std::string holder;
    // Taken before the card is registered or read. m_engineCardLock holds it until
    // EngineCloseSource.
    m_engineCardLock = CardLock::Take(volume, CardUse::Read, &holder);
    if (!m_engineCardLock)
      return fail(QCoreApplication::translate("MainWindow", "The card %1 is in use by %2. Open it again when that has finished.")
                      .arg(node, QString::fromStdString(holder)));
    if (!Host().RegisterCard(volume, &why)) return fail(QCoreApplication::translate("MainWindow", "%1: %2").arg(node, QString::fromStdString(why)));
    // The password first: a wrong one is said as such; any other refusal is
    // told by what the card layer finds on the card.
    int result = m_facade->Disk().CheckPassword(volume, request.password);
    if (result == -4) return fail(QCoreApplication::translate("MainWindow", "The password of the card %1 is wrong.").arg(node));
    // Card management takes only disks larger than 2 GiB.
    if (result == -8) return fail(QCoreApplication::translate("MainWindow", "The disk %1 is too small to be a camera card.").arg(node));
    if (result == 0) {
      result = ZMCtrl_CardOpen(volume, request.password);
    } else {
      // The password check failed for another reason than a wrong password or a small disk. Init
      // is tried to find out why: if it succeeds, the disk can be read, so it is closed again and
      // reported as having no tag; otherwise its own error is told.
      result = QDiskSystem::Instance().Init(volume);
      if (result == 0) {
        QDiskSystem::Instance().CloseCard();
        result = QDiskSystem::kErrNoTag;
      }
    }
    if (result != 0) {
      // The named codes are compared before the range below -3, so they keep their own texts
      // whatever their numbers are.
      if (result == QDiskSystem::kErrNoTag) return fail(UiText(302));
      if (result == QDiskSystem::kErrAccess) return fail(UiText(357));
      if (result < -3) return fail(UiText(301));
      return fail(UiText(314).replace(QStringLiteral("%c:\\"), node));
    }
    VolumeInfo info;
    int err = 0;
    const int number = Host().QueryVolume(volume, &info, &err) ? info.deviceNumber : 0;
    ZMCtrl_OpenSource(m_facade, SourceAddress(number));
    ZMPlayer_SelectSource(m_player, MediaPlayCtrl::kSourceCard);
    count = ZMPlayer_LoadFileList(m_player, std::string());
    if (count <= 0) return fail(UiText(302));
    r->source.kind = 'C';
    r->source.devicePath = volume;
    r->source.password = request.password;
    r->source.roots = {volume};
    r->source.drive = request.drive;
    ZMCtrl_SetDevicePath(m_facade, volume);
    // The engine thread's own copy of the path, for locks and error reports; m_source belongs to
    // the UI thread.
    m_engineVolume = volume;
  } else if (request.kind == 'F') {
    const std::string& path = request.path;
    const QString shown = QString::fromStdString(path);
    // The simple tests run before the player is touched, so a wrong path and a file that is no AVI
    // get their own messages.
    if (path.empty() || !Exists(path) || IsDirectory(path)) return fail(UiText(355));
    if (!LooksLikeAvi(path)) return fail(QCoreApplication::translate("MainWindow", "%1 is not an AVI recording.").arg(shown));
    ZMPlayer_SelectSource(m_player, MediaPlayCtrl::kSourceFiles);
    count = ZMPlayer_LoadFile(m_player, path);
    if (count <= 0) return fail(QCoreApplication::translate("MainWindow", "%1 is not a recording of the camera, or it cannot be read.").arg(shown));
    r->source.kind = 'F';
    r->source.filePath = path;
  } else {
    // Any kind other than 'C' and 'F' is treated as a folder and recorded as 'L'.
    const std::string& folder = request.path;
    const QString shown = QString::fromStdString(folder);
    if (folder.empty() || !IsDirectory(folder)) return fail(QCoreApplication::translate("MainWindow", "The folder %1 cannot be found.").arg(shown));
    ZMPlayer_SelectSource(m_player, MediaPlayCtrl::kSourceFiles);
    count = ZMPlayer_LoadFileList(m_player, folder);
    if (count <= 0) return fail(QCoreApplication::translate("MainWindow", "The folder %1 holds no recordings of the camera.").arg(shown));
    r->source.kind = 'L';
    r->source.folderPath = folder;
  }

  // The play list's records, grouped into the list's rows.
  int status = 0;
  const ZMFileInfo* first = ZMPlayer_FirstFile(m_player, &status);
  if (status == -7 || !first) return fail(UiText(status == -7 ? 301 : 302));
  // The records are copied, so the UI thread can read its list without reaching into the player's
  // play list.
  for (const ZMFileInfo* f = first; f; f = ZMPlayer_NextFile(m_player, f)) r->files.push_back(*f);
  if (!r->sessions.Load(r->files)) return fail(UiText(302));
  // A single file was loaded directly above and is not opened by index.
  if (request.kind != 'F' && ZMPlayer_PlayIndex(m_player, 0) != 0)
    return fail(QCoreApplication::translate("MainWindow", "The first recording cannot be opened."));
  r->ok = true;
  return r;
}

// Rebuilds the request from the source that opened last, with its password, so the user is not
// asked again after a job has changed the card.
void PlayerController::Reopen() {
  OpenRequest request;
  request.kind = m_source.kind;
  request.volume = m_source.devicePath;
  request.password = m_source.password;
  request.drive = m_source.drive;
  request.path = m_source.kind == 'F' ? m_source.filePath : m_source.folderPath;
  Open(request);
}

void PlayerController::Close(std::function<void()> released) {
  if (m_shutDown) return;
  ++m_openRequest;  // an opening under way is forgotten
  const uint64_t gen = NextGeneration();
  m_files.clear();
  m_sessions.Clear();
  m_presenting = -1;
  m_frameCount = 0;
  const bool wasPaused = m_paused;
  m_paused = true;
  // The state turns to None at once, while the closing is still queued. The callback runs on the
  // UI thread after the card and its locks are released, so a caller that needs the card free must
  // wait for it.
  RunThen<bool>(
      [this, gen] {
        EngineCloseSource();
        m_notices->SetGeneration(gen);
        return true;
      },
      [released = std::move(released)](bool) {
        if (released) released();
      });
  SetState(SourceState::None);
  if (!wasPaused) emit playStateChanged(true);
}

// --- playback -------------------------------------------------------------

void PlayerController::TogglePlay() {
  if (m_paused)
    Play();
  else
    Pause();
}

void PlayerController::Play() {
  if (m_state != SourceState::Open) return;
  m_paused = false;
  emit playStateChanged(false);
  // Each command that changes play takes a new number. If Play is 7 and a Pause makes it 8, a late
  // failure of 7 no longer changes the button.
  const uint64_t command = ++m_playCommands;
  RunThen<bool>([this] { return ZMPlayer_IsOpen(m_player) && ZMPlayer_Play(m_player) == 0; },
                [this, command](bool started) {
                  // Nothing plays after all (no recording open, no thread):
                  // the button says so.
                  if (started || command != m_playCommands || m_paused) return;
                  m_paused = true;
                  emit playStateChanged(true);
                });
}

void PlayerController::Pause() {
  if (m_state != SourceState::Open) return;
  m_paused = true;
  ++m_playCommands;
  // True when the speed has to go back to normal; at normal speed neither the call nor
  // speedChanged is needed.
  const bool normal = m_speed != PlaybackRules::kNormalSpeed;
  m_speed = PlaybackRules::kNormalSpeed;
  const uint64_t gen = m_generation;
  RunThen<bool>(
      [this, normal] {
        ZMPlayer_Pause(m_player);
        if (normal) ZMPlayer_SetSpeed(m_player, PlaybackRules::kNormalSpeed);
        ZMCtrl_RepaintVideo();
        return true;
      },
      [this, gen](bool) {
        // Emitted after the engine has really paused, and not if another recording was chosen or
        // play resumed meanwhile. The argument is false for a pause and true for a stop.
        if (gen == m_generation && m_paused) emit playbackHalted(false);
      });
  emit playStateChanged(true);
  if (normal) emit speedChanged(m_speed);
}

void PlayerController::Stop() {
  if (m_state != SourceState::Open) return;
  m_paused = true;
  ++m_playCommands;
  m_speed = PlaybackRules::kNormalSpeed;
  const uint64_t gen = m_generation;
  RunThen<bool>(
      [this] {
        ZMPlayer_SetSpeed(m_player, PlaybackRules::kNormalSpeed);
        // The speed is reset even with no recording open; just the stop needs one.
        if (ZMPlayer_IsOpen(m_player)) ZMPlayer_Stop(m_player);
        return true;
      },
      [this, gen](bool) {
        if (gen == m_generation && m_paused) emit playbackHalted(true);
      });
  emit speedChanged(m_speed);
  emit playStateChanged(true);
}

void PlayerController::StepSpeed(int step) {
  if (m_state != SourceState::Open || m_paused) return;
  const int next = PlaybackRules::SteppedSpeed(m_speed, step, false, true);
  // An unchanged speed queues no task and emits no signal.
  if (next == m_speed) return;
  m_speed = next;
  Run([this, next] { ZMPlayer_SetSpeed(m_player, next); });
  emit speedChanged(next);
}

void PlayerController::ChooseRecording(int file, bool play) {
  if (m_state != SourceState::Open || file < 0 || file >= static_cast<int>(m_files.size())) return;
  // Positions and frame counts of the previous recording may still be queued; the new generation
  // makes Handle drop them.
  const uint64_t gen = NextGeneration();
  const uint64_t command = ++m_playCommands;
  m_paused = !play;
  m_speed = PlaybackRules::kNormalSpeed;
  m_presenting = file;
  const char mode = m_mode;
  const auto& records = m_sessions.Records();
  // Looked up here because m_sessions belongs to the UI thread; the task gets just the answer.
  const bool damaged = file < static_cast<int>(records.size()) && records[static_cast<size_t>(file)].damaged;
  struct Result {
    int opened = 0;
    bool playing = false;
  };
  RunThen<Result>(
      [this, gen, file, play, mode, damaged] {
        Result r;
        ZMPlayer_SetSpeed(m_player, PlaybackRules::kNormalSpeed);
        ZMPlayer_Stop(m_player);
        // Set between stop and open, so what the stop posts is stale and what the new recording
        // posts is current.
        m_notices->SetGeneration(gen);
        if (mode == 'C' || mode == 'L') {
          r.opened = ZMPlayer_PlayIndex(m_player, file);
          // A damaged recording has no picture to show: no picture of
          // another one stays in its place.
          if (damaged) {
            for (VideoSurface* view : {m_view0, m_view1})
              if (view) view->Clear();
          }
        }
        // A single file starts playing even when play is false; the answer below then corrects the
        // button.
        if (r.opened == 0 && (play || mode == 'F')) r.playing = ZMPlayer_Play(m_player) == 0;
        return r;
      },
      [this, gen, command](Result r) {
        if (gen != m_generation) return;
        if (r.opened != 0) emit recordingFailed(QCoreApplication::translate("MainWindow", "The recording cannot be opened."));
        // Equal values contradict each other: paused and playing, or not paused and not playing.
        // With play requested but not started both are false, so m_paused becomes true and the
        // signal is repeated.
        if (command == m_playCommands && m_paused == r.playing) {
          m_paused = !r.playing;
          emit playStateChanged(m_paused);
        }
      });
  emit speedChanged(m_speed);
  emit playStateChanged(m_paused);
}

void PlayerController::BeginSeek() {
  if (m_state != SourceState::Open || m_seeking) return;
  m_seeking = true;
  // Kept for EndSeek. Unlike Pause, this leaves the speed alone and emits nothing, so the window
  // does not flicker between states during a drag.
  m_pausedBeforeSeek = m_paused;
  if (!m_paused) {
    m_paused = true;
    ++m_playCommands;
    Run([this] {
      if (ZMPlayer_IsPlaying(m_player)) ZMPlayer_Pause(m_player);
    });
  }
}

void PlayerController::Seek(int frame) {
  if (m_state != SourceState::Open) return;
  m_seekTarget->store(frame);
  // One seek task at a time; it takes the newest position when it runs.
  if (m_seekQueued->exchange(true)) return;
  Run([this, target = m_seekTarget, queued = m_seekQueued] {
    // Cleared before the target is read: a position stored after the read finds the flag down and
    // queues another task. The other way round, the last position of a drag could be lost.
    queued->store(false);
    ZMPlayer_Seek(m_player, target->load());
  });
}

void PlayerController::EndSeek(int frame) {
  if (m_state != SourceState::Open) return;
  // A click on the channel moves the thumb with no drag before it: the
  // state to return to is the one now.
  if (!m_seeking) m_pausedBeforeSeek = m_paused;
  m_seeking = false;
  Seek(frame);
  // Queued behind the seek, so play starts from the new position.
  if (!m_pausedBeforeSeek) Play();
}

// Needs no open source, so a volume set beforehand is passed on too.
void PlayerController::SetVolume(int level) {
  Run([level] { ZMCtrl_SetVolume(level); });
}

void PlayerController::SetChannel(int channel) {
  Run([channel] {
    ZMCtrl_SetView(channel);
    ZMCtrl_RepaintVideo();
  });
}

void PlayerController::Repaint() {
  Run([] { ZMCtrl_RepaintVideo(); });
}

void PlayerController::RequestSnapshot(const std::string& path, std::function<void(bool)> answered) {
  m_snapshotPath = PlaybackRules::SnapshotFileName(QFile::decodeName(QByteArray::fromStdString(path)));
  // The callback says whether the request was accepted. Whether a picture was written comes later
  // as a notice and leaves through snapshotDone.
  RunThen<bool>([path] { return ZMCtrl_RequestSnapshot(path); },
                [answered = std::move(answered)](bool accepted) {
                  if (answered) answered(accepted);
                });
}

// --- jobs -----------------------------------------------------------------

uint64_t PlayerController::StartJob(int kind, std::vector<JobRequest> table, int count, int param, double units,
                                    const std::string& folder) {
  // Limits count to the table, since the job gets a bare pointer and this number: 5 requested with
  // 3 entries runs 3.
  count = std::min(count, static_cast<int>(table.size()));
  // Returning 0 means that no signal was emitted and nothing changed. One job runs at a time, and
  // ids start at 1.
  if (m_jobId != 0 || m_state != SourceState::Open || count <= 0) return 0;
  const uint64_t id = ++m_jobSeq;
  m_jobId = id;
  m_jobKind = kind;
  m_progress = 0;
  // The share of one progress notice; without units the bar stays at 0.
  m_progressStep = units > 0 ? 1.0 / units : 0;
  m_jobRepairDone = false;
  // Nothing may play from the card while the job works on it.
  const bool wasPlaying = !m_paused;
  if (wasPlaying) {
    m_paused = true;
    ++m_playCommands;
    emit playStateChanged(true);
  }
  // Emitted before the engine has tried anything. A refusal follows as jobFinished with
  // NotStarted, so each started signal has its end.
  emit jobStarted(id, kind);
  // Shared because std::function needs a copyable lambda, and copying a pointer spares copying the
  // table.
  auto shared = std::make_shared<std::vector<JobRequest>>(std::move(table));
  RunThen<std::optional<JobOutcome>>(
      [this, id, kind, count, param, shared, wasPlaying, folder]() -> std::optional<JobOutcome> {
        m_engineJobFolder = folder;
        if (wasPlaying && ZMPlayer_IsPlaying(m_player)) ZMPlayer_Pause(m_player);
        // A job that ended by itself has left only its thread to join.
        if (GroupJobSource* job = m_facade->JobSource()) job->End(CMyThread::kInfinite);
        // The job reads the table through a pointer, so it must stay unchanged until the job's
        // thread is joined. That is why the previous job is ended first.
        m_engineJobTable = std::move(*shared);
        // A job that writes has the card to itself.
        m_engineJobLock.reset();
        if (ChangesCard(kind) && !m_engineVolume.empty()) {
          std::string holder;
          m_engineJobLock = CardLock::Take(m_engineVolume, CardUse::Write, &holder);
          if (!m_engineJobLock) {
            m_engineJobTable.clear();
            JobOutcome o;
            o.id = id;
            o.kind = kind;
            o.end = JobEnd::NotStarted;
            o.reason = QCoreApplication::translate("MainWindow", "The card is in use by %1. Nothing was changed.")
                           .arg(QString::fromStdString(holder));
            return o;
          }
        }
        // Set before the start: the job may post at once, and notices stamped with 0 would be
        // ignored.
        m_notices->SetJob(id);
        // An empty result means the job is running and its end will come as a notice; an outcome
        // is returned when it did not start.
        if (ZMCtrl_StartGroupJob(m_facade, m_engineJobTable.data(), count, kind, param)) return std::nullopt;
        // Not started: the card refused opening for the job, or it is gone.
        m_notices->SetJob(0);
        m_engineJobTable.clear();
        m_engineJobLock.reset();
        JobOutcome o;
        o.id = id;
        o.kind = kind;
        o.end = JobEnd::NotStarted;
        // Assumed unless the job can tell more; write protection gets its own text.
        int result = kJobOpenFailed;
        if (auto* j = dynamic_cast<CSourceBoxCtx*>(m_facade->JobSource())) result = j->LastOpenResult();
        if (result == kJobOpenWriteProtected)
          o.reason = UiText(328);
        else if (!m_engineVolume.empty() && DeviceGone(m_engineVolume))
          o.reason = QCoreApplication::translate("MainWindow", "The card was removed.");
        else
          o.reason = QCoreApplication::translate("MainWindow", "The card could not be opened for this task. Nothing was changed.");
        return o;
      },
      [this](std::optional<JobOutcome> o) {
        // Skipped when the job was cancelled or the card lost before this answer came.
        if (o && o->id == m_jobId) JobEnded(*o);
      });
  return id;
}

JobOutcome PlayerController::EngineEndJob(JobOutcome outcome, int code) {
  // The thread is joined before the table it reads is cleared and before the lock on the card is
  // released.
  if (GroupJobSource* job = m_facade->JobSource()) job->End(CMyThread::kInfinite);
  m_engineJobTable.clear();
  m_engineJobLock.reset();
  if (outcome.kind == AVI_EVENT_RECORD_BY_GROUP) {
    const BackupReport report = ZMCtrl_TakeBackupReport(m_facade);
    outcome.incompleteFile = QFile::decodeName(QByteArray::fromStdString(report.incompleteFile));
    // A full disk does not reach here as an error: the job reports done, and the backup report
    // turns that into DiskFull.
    if (outcome.end == JobEnd::Done && report.diskFull) outcome.end = JobEnd::DiskFull;
  }
  if (outcome.end != JobEnd::Failed) return outcome;
  // -10 the job ran out of memory, -14 the card refused writing; the jobs'
  // own failure (-9) is told by what can be found out now.
  if (code == -10)
    outcome.reason = UiText(333);
  else if (code == -14)
    outcome.reason = UiText(328);
  else if (code == -9)
    outcome.reason = JobFailureReason(outcome.kind, m_engineVolume, m_engineJobFolder);
  return outcome;
}

void PlayerController::CancelJob() {
  // Tells the user at once and lets the engine stop the job behind it. A reopening that JobEnded
  // asks for is queued after that task, so it finds the job gone. The backup report is taken and
  // discarded so that it is not mistaken for the next job's.
  if (m_jobId == 0) return;
  JobOutcome o;
  o.id = m_jobId;
  o.kind = m_jobKind;
  o.end = JobEnd::Cancelled;
  // From here on nothing the job posts is taken for the current job's.
  m_notices->SetJob(0);
  Run([this] {
    // Stops the job at its next check and waits for its thread.
    ZMCtrl_CloseSource(m_facade);
    m_engineJobTable.clear();
    m_engineJobLock.reset();
    (void)ZMCtrl_TakeBackupReport(m_facade);
  });
  JobEnded(o);
}

// The common end of all jobs: done, failed, cancelled, lost or not started. changedCard follows
// from the kind alone, so it is set even if nothing was written.
void PlayerController::JobEnded(JobOutcome outcome) {
  outcome.changedCard = ChangesCard(outcome.kind);
  // Cleared before the signal, so that a slot of jobFinished already sees the controller without a
  // job.
  m_jobId = 0;
  m_jobKind = 0;
  m_progress = 0;
  emit jobFinished(outcome);
  // The card's catalog changed (or the list shows what a failed job did not
  // do): the source is listed again as it was opened.
  if (outcome.changedCard && m_state == SourceState::Open) Reopen();
}

}  // namespace zm
