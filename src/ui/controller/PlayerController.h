// What sits under the main window: the player facade and its play
// controller, the open source with its recordings, playback state and the
// card job. Every call into the facade runs on one engine thread; the UI
// thread only asks, keeps the state the answers bring, and hears of it
// through signals. Nothing here touches a widget.
//
// Generations: every opening, closing and stop that ends a play thread
// starts a new source generation; notices of an older one (a position or
// next-recording notice of the playback just stopped) are dropped. Jobs
// have identities in the same way: the endings of a cancelled job, or of
// any job but the current one, are dropped.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "CardLock.h"
#include "HostStorage.h"
#include "JobTypes.h"
#include "Notices.h"
#include "SessionList.h"
#include "SourceDialog.h"
#include "ZMFileInfo.h"

namespace zm {

class EngineThread;
class MediaPlayCtrl;
class SoundDevice;
class VideoSurface;
class ZMCtrl;

enum class SourceState { None, Opening, Open };

// How a card job ended, as the window tells the user.
enum class JobEnd { Done, DiskFull, Failed, NotStarted, Cancelled };

struct JobOutcome {
  uint64_t id = 0;
  int kind = 0;            // JobKind numbers
  JobEnd end = JobEnd::Done;
  QString reason;          // Failed / NotStarted: what happened, for the user
  QString incompleteFile;  // DiskFull (or a failed backup): the file left incomplete
  bool repaired = false;   // a repair ran to its end
  bool changedCard = false;  // delete, unlock or repair: the source is listed again
};

// What an opening asks for.
struct OpenRequest {
  char kind = 'C';          // 'C' card, 'F' file, 'L' folder, 'A' the drive table's first card
  std::string volume;       // card: device node or image path
  std::string password;
  DriveEntry drive;         // the card's drive-table entry, when known
  std::string path;         // file or folder
  bool quiet = false;       // say nothing when it fails
  bool thenAutoOpen = false;  // a card that fails: try the drive table next
};

class PlayerController : public QObject {
  Q_OBJECT

 public:
  // `view0` and `view1` are the video surfaces (any thread may present).
  PlayerController(VideoSurface* view0, VideoSurface* view1, QObject* parent = nullptr);
  ~PlayerController() override;

  // Stops playback and any job, closes the source and the card and ends
  // the engine thread. At exit only: it waits for them.
  void Shutdown();

  // --- sources (UI thread; each returns at once) ---
  void Open(OpenRequest request);
  // Lists the source again as it was opened (after a job changed the card).
  void Reopen();
  // Back to no source; `released` runs (UI thread) once the engine has let
  // go of the card.
  void Close(std::function<void()> released = {});
  SourceState State() const { return m_state; }
  bool SourceActive() const { return m_state == SourceState::Open; }
  char SourceMode() const { return m_mode; }
  const SourceDescription& Source() const { return m_source; }
  SourceDescription& MutableSource() { return m_source; }
  const std::vector<ZMFileInfo>& Files() const { return m_files; }
  const SessionList& Sessions() const { return m_sessions; }
  // Clears the lock marks of records [first, first + count) as a job that
  // unlocks them starts.
  void ClearLocks(int first, int count) { m_sessions.ClearLocks(first, count); }
  // The engine thread has work queued or running (tests and benchmarks).
  bool Busy() const;
  uint64_t Generation() const { return m_generation; }

  // --- playback ---
  bool Paused() const { return m_paused; }
  int Speed() const { return m_speed; }
  // The recording the play list presents now (0-based), -1 before any.
  int PresentingFile() const { return m_presenting; }
  int FrameCount() const { return m_frameCount; }
  void SetStartSpeed(int index) { m_startSpeed = index; }
  void TogglePlay();
  void Play();
  void Pause();
  void Stop();
  void StepSpeed(int step);
  // Stops and shows the first picture of recording `file` (0-based),
  // paused; with `play` it plays from there.
  void ChooseRecording(int file, bool play);
  // A position drag: playback pauses at its start; the newest position asked
  // is the one shown (older ones not yet begun are skipped); the end plays
  // on when it played before.
  void BeginSeek();
  void Seek(int frame);
  void EndSeek(int frame);
  bool Seeking() const { return m_seeking; }
  void SetVolume(int level);
  void SetChannel(int channel);
  void Repaint();
  // Asks for the next shown frame to be written to `path`; false when a
  // snapshot is still waiting for its picture (said at once).
  void RequestSnapshot(const std::string& path, std::function<void(bool accepted)> answered);

  // --- card jobs ---
  // Starts job `kind` over the first `count` requests of `table` with
  // `param` (backup channel), `units` progress notices making 100 %.
  // `folder` is where a backup or export writes (for what a failure says).
  uint64_t StartJob(int kind, std::vector<JobRequest> table, int count, int param, double units,
                    const std::string& folder);
  void CancelJob();
  bool JobRunning() const { return m_jobId != 0; }
  int JobKind() const { return m_jobKind; }
  double Progress() const { return m_progress; }

  // The facade and player, for tests that look at the engine directly.
  ZMCtrl* Facade() const { return m_facade; }
  MediaPlayCtrl* Player() const { return m_player; }

  // Handles one notice (the drain runs it for each; tests feed their own).
  void Handle(const Notice& notice);
  // The sink the engine posts to (tests post engine messages through it).
  NoticeQueue* Notices() const { return m_notices.get(); }

 signals:
  void stateChanged(SourceState state);
  // A source opened: files and sessions are in place.
  void opened();
  // An opening failed (`warning` empty: nothing to say).
  void openFailed(const QString& warning);
  // The card was pulled while it was the source.
  void sourceLost();
  void playStateChanged(bool paused);
  void speedChanged(int index);
  void recordingFailed(const QString& warning);
  void nextRecording();
  void playEnded();
  // A pause or stop has taken effect in the engine: every notice of what
  // played before it has been handled.
  void playbackHalted(bool stopped);
  void positionChanged(int frame);
  void frameCountChanged(int frames);
  void sliderReset(int frames);
  void gpsSample(const _GpsValEntry& sample);
  void gpsTrack(const std::vector<_GpsValEntry>& track);
  void gsensorHeader(const QByteArray& header);
  void gsensorData(const QByteArray& samples);
  void mapRefresh();
  void snapshotDone(bool written, const QString& path, const QString& error);
  void jobStarted(uint64_t id, int kind);
  void jobProgress(double fraction);
  void jobFinished(const JobOutcome& outcome);

 private:
  struct OpenResult;
  void Drain();
  void SetState(SourceState state);
  // Engine thread.
  void EngineCloseSource();
  std::shared_ptr<OpenResult> EngineOpen(const OpenRequest& request);
  std::shared_ptr<OpenResult> EngineOpenOne(const OpenRequest& request);
  JobOutcome EngineEndJob(JobOutcome outcome, int code);
  // Posts `task` to the engine thread and `done` back to the UI thread.
  void Run(std::function<void()> task);
  template <class R>
  void RunThen(std::function<R()> task, std::function<void(R)> done);
  void JobEnded(JobOutcome outcome);
  void ApplyOpenResult(uint64_t request, const std::shared_ptr<OpenResult>& result);
  uint64_t NextGeneration();

  // Engine side (engine thread after construction).
  ZMCtrl* m_facade = nullptr;
  MediaPlayCtrl* m_player = nullptr;
  std::unique_ptr<SoundDevice> m_sound;
  std::vector<JobRequest> m_engineJobTable;  // alive until the job's thread is joined
  std::string m_engineVolume;                // the card the engine has open
  std::unique_ptr<CardLock> m_engineCardLock;  // shared while the card is open
  std::unique_ptr<CardLock> m_engineJobLock;   // exclusive while a job writes to it
  std::string m_engineJobFolder;             // where the running job writes

  std::unique_ptr<NoticeQueue> m_notices;
  std::unique_ptr<EngineThread> m_engine;

  // UI side.
  SourceState m_state = SourceState::None;
  char m_mode = 'C';
  SourceDescription m_source;
  std::vector<ZMFileInfo> m_files;
  SessionList m_sessions;
  uint64_t m_openRequest = 0;  // the newest opening asked for
  uint64_t m_generation = 0;
  bool m_paused = true;
  uint64_t m_playCommands = 0;  // counts play, pause, stop and choices: an answer to an older one is stale
  int m_speed = 4;
  int m_startSpeed = 4;
  int m_presenting = -1;
  int m_frameCount = 0;
  bool m_seeking = false;
  bool m_pausedBeforeSeek = true;
  std::shared_ptr<std::atomic<int>> m_seekTarget;
  std::shared_ptr<std::atomic<bool>> m_seekQueued;
  VideoSurface* m_view0 = nullptr;
  VideoSurface* m_view1 = nullptr;
  uint64_t m_jobSeq = 0;
  uint64_t m_jobId = 0;
  int m_jobKind = 0;
  double m_progress = 0, m_progressStep = 0;
  bool m_jobRepairDone = false;
  QString m_snapshotPath;
  bool m_shutDown = false;
};

}  // namespace zm
