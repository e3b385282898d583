// The player facade: what the main window drives everything through. It
// owns the per-view video outputs and the sound output,
// keeps the playback state the outputs need (speed code, view selection,
// picture size, snapshot request), draws the on-screen text, and posts the
// engine's news to the main window's sink. User-interface thread, except
// the VideoOwner operations, which the play thread calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CAudioCtx.h"
#include "CDiskSystem.h"
#include "GroupJobSource.h"
#include "VideoOwner.h"

namespace zm {

class CVideoCtx;
class NotifySink;
class SoundDevice;
class VideoSurface;
class MediaPlayCtrl;

class ZMCtrl : public VideoOwner {
 public:
  static constexpr int kViews = 2;
  // Speed index 0..8 to the speed code carried by every frame.
  static int SpeedCode(int index);
  // Volume level 0..10 to hundredths of a decibel.
  static int VolumeOf(int level);

  ZMCtrl();
  ~ZMCtrl() override;
  ZMCtrl(const ZMCtrl&) = delete;
  ZMCtrl& operator=(const ZMCtrl&) = delete;

  void SetNotifySink(NotifySink* sink) { m_pSink = sink; }
  // The card-lost callback for the program's card layer, which outlives
  // any facade: it posts 8043 while this facade lives and does nothing
  // once it is destroyed. Called on the card watcher's thread.
  std::function<void(int)> CardGoneNotice() const;
  void SetViewSurfaces(VideoSurface* view0, VideoSurface* view1);
  // The device the program's sound output plays through (not owned).
  void SetSoundDevice(SoundDevice* device) { m_pSoundDevice = device; }

  // Video outputs of both views and the sound output. False when an
  // allocation failed (what was made stays).
  bool CreateOutputs();
  // Creates the play controller once and hands out the same one.
  MediaPlayCtrl* CreatePlayer();
  MediaPlayCtrl* Player() const { return m_pPlayer.get(); }
  // Ends a KML export first (it reads through the controller).
  void DestroyPlayer();

  // The background job thread (owned); the facade ends its job whenever the
  // source is opened or closed.
  void SetJobSource(std::unique_ptr<GroupJobSource> job) { m_job = std::move(job); }
  GroupJobSource* JobSource() const { return m_job.get(); }
  // The card's volume the jobs open (handed over after a card is opened).
  void SetDevicePath(const std::string& path);
  // Starts a job of `kind` over `count` requests of `table` (owned by the
  // caller until the job has ended); `extra` is the backup channel. True
  // while the job runs; false for an empty table or when it cannot start.
  bool StartGroupJob(JobRequest* table, int count, int kind, int extra);
  bool JobRunning() const { return m_bJobRunning.load(); }
  // Card management (password check before a card is opened, settings).
  CDiskSystem& Disk() { return m_disk; }
  int JobChannel() const { return m_nJobChannel.load(); }

  // "car2://N" for a card, a path for files. Returns whether it is a card.
  bool OpenSource(const std::string& address);
  void CloseSource();
  const std::string& SourceName() const { return m_strSource; }
  const std::string& SourcePath() const { return m_szSourcePath; }
  bool IsCar2() const { return m_bIsCar2; }

  // Speed index 0..8 (the play controller's speed is set by the caller).
  void SetSpeedIndex(int index);
  int SpeedCodeNow() const { return m_nSpeedCode.load(); }
  void SetView(int selection) { m_nView = selection; }
  void SetVolume(int level);
  // False while both views still have one pending, or for an empty path.
  // An accepted request is answered exactly once with UM_SNAPSHOT_DONE
  // (1 written, 0 not), when the next picture is drawn, or at once when the
  // video output shows no picture and none is coming.
  bool RequestSnapshot(const std::string& path);
  // Path of the last snapshot written (empty when the last one failed); a
  // copy, since the play thread writes it.
  std::string LastSnapshotPath() const {
    std::lock_guard<std::mutex> lock(m_mxSnap);
    return m_strLastSnapshot;
  }
  // Why the last requested snapshot was not written; empty after one that was.
  std::string LastSnapshotError() const {
    std::lock_guard<std::mutex> lock(m_mxSnap);
    return m_strSnapError;
  }

  void SetPlayState(int state) { m_nPlayState = state; }
  int PlayStateMirror() const { return m_nPlayState; }
  void SetStopRequest(bool on) { m_bStopRequest = on; }
  bool StopRequest() const { return m_bStopRequest.load(); }
  void SetPal(bool on) { m_bPal = on; }
  bool Pal() const { return m_bPal.load(); }
  void ClearSnapshotState();

  CVideoCtx* Video(int view) { return m_pVideo[view].get(); }
  CAudioCtx* Audio() { return m_pAudio.get(); }
  void RepaintVideo();

  // Posts to the main window (first parameter: this facade). The end of a
  // job (8025, 8032) also clears the job-running flag.
  void Post(uint32_t msg, uintptr_t value);
  // The same, delivered before returning (the job thread's messages).
  void Send(uint32_t msg, uintptr_t value);

  // VideoOwner.
  NotifySink* Notify() override { return m_pSink.load(); }
  uintptr_t NotifyTag() const override { return reinterpret_cast<uintptr_t>(this); }
  int View() const override { return m_nView.load(); }
  int ViewIndex(const CVideoCtx* video) const override;
  bool SnapshotPending(int viewIndex) const override;
  int SnapshotCountdown() const override { return m_nSnapCountdown.load(); }
  void SetSnapshotCountdown(int n) override { m_nSnapCountdown = n; }
  void SetPictureSize(int w, int h) override;
  void SetDrawSize(int w, int h) override;
  void DrawOverlay(int viewIndex, PictureCanvas& canvas, const _frame_t& frame) override;
  PictureRect SourceRect() const override;

 private:
  // What the card layer's callback reaches the facade through; the facade
  // clears it, under the lock, before anything of it is torn down.
  struct CardLink {
    std::mutex mx;
    ZMCtrl* owner = nullptr;
  };

  // Takes the pending request of `viewIndex` (and with it the other view's
  // flag): true and its path when there was one. Under m_mxSnap, so that a
  // request is taken once and never mixed with a newer one.
  bool TakeSnapshotRequest(int viewIndex, std::string* path);
  void AnswerSnapshot(bool written, const std::string& path, const std::string& error);

  std::atomic<NotifySink*> m_pSink{nullptr};
  std::shared_ptr<CardLink> m_cardLink = std::make_shared<CardLink>();
  VideoSurface* m_pViewSurface[kViews] = {};
  SoundDevice* m_pSoundDevice = nullptr;
  std::unique_ptr<CVideoCtx> m_pVideo[kViews];
  std::unique_ptr<CAudioCtx> m_pAudio;
  std::unique_ptr<MediaPlayCtrl> m_pPlayer;
  std::unique_ptr<GroupJobSource> m_job;
  CDiskSystem m_disk;
  std::atomic<bool> m_bJobRunning{false};
  std::atomic<int> m_nJobChannel{3};

  int m_nPlayState = -1;
  bool m_bIsCar2 = false;
  std::string m_szSourcePath;
  std::string m_strSource;
  std::atomic<bool> m_bStopRequest{false};
  std::atomic<int> m_nSpeedCode{1};
  std::atomic<bool> m_bPal{false};
  std::atomic<int> m_nPicW{0}, m_nPicH{0}, m_nDrawW{0}, m_nDrawH{0};
  std::atomic<int> m_nView{0};
  int m_nFontHeight = 168;  // tenths of a point
  std::atomic<bool> m_bSnapPending[kViews] = {};
  mutable std::mutex m_mxSnap;  // the request, its taking and its outcome: written by one thread, read by the other
  std::string m_strSnapFolder;
  std::string m_strLastSnapshot;
  std::string m_strSnapError;
  std::atomic<int> m_nSnapCountdown{0};
  int m_nVolume[kViews] = {};
};

}  // namespace zm
