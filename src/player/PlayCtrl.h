// Plays one recording, or a list back to back, from an opened container
// reader. Three threads: the frame reader pulls compressed frames ahead into
// two rings, the play thread hands them to the outputs on a clock led by
// the sound output, and the preloader opens the next recording of the list
// in the spare reader so that the change has no gap. Derived classes take
// the frames and the events. Operations are called from one thread (the
// user interface); frames and most events arrive on the play thread. Every
// operation that touches a reader or the list first waits for the engine's
// threads to be done with them, so a caller may act on any event at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "AVIDec.h"
#include "CEventMutex.h"
#include "GinThread.h"
#include "ZMFileInfo.h"

namespace zm {

// A compressed video frame as the play thread hands it out; the payload
// lies in the controller's data buffer and is valid during the call.
struct PlayFrame {
  uint32_t size = 0;
  uint8_t* data = nullptr;
  uint32_t fileIndex = 0;
  int64_t pts = 0;
  uint32_t frameNo = 0;
};

struct PlayAudio {
  uint32_t size = 0;
  uint8_t* data = nullptr;
  uint32_t fileIndex = 0;
  int64_t pts = 0;
};

// Events reported to OnEvent.
enum PlayEvent : int {
  kEvOpened = 1,        // param: the reader (AVIDec*)
  kEvClosed = 2,
  kEvPlayStarted = 3,
  kEvPaused = 4,
  kEvStopped = 5,
  kEvEndOfData = 6,
  kEvSeekDone = 7,      // param: frame number
  kEvFrameCount = 8,    // param: frame count
  kEvSwitching = 9,
  kEvListEntry = 10,    // param: first word of the list entry
  kEvSpeedChanged = 13, // param: pointer to the speed index
};

class PlayCtrl : public GinThread<PlayCtrl>, public GinThread<int>, public GinThread<char> {
 public:
  static constexpr int kNormalSpeed = 4;
  static double SpeedFactor(int index);

  PlayCtrl();
  ~PlayCtrl() override;

  // Uses readers a and b alternately; closes what was open. State 3.
  void Attach(AVIDec* a, AVIDec* b);
  // Opens `path` in the presenting reader and shows its first picture.
  // -1 without a reader, -2 when not MJPEG, else the reader's result.
  int OpenRecording(const std::string& path);
  int OpenFile(const std::string& path);   // single mode
  int PlayIndex(int i);                    // list mode; -1 past the list
  int Play();                              // 1 when nothing is open
  int Pause();                             // 1 when not playing
  int Stop();                              // 1 when nothing is open
  // While playing the play thread carries the seek out (0 when one is
  // already pending); otherwise moves at once and returns the frame reached.
  int Seek(int frameNo);
  void SetSpeed(int index);                // ignored above 8
  int CloseCurrent();
  void Close();

  // True while a play thread runs (state 1). At the end of the data the
  // thread rewinds, reports the end and only then leaves state 1; a call
  // made meanwhile waits for it.
  bool IsPlaying() const { return m_nPlayState.load() == 1; }
  // A recording is open (and, when playing or paused, being shown).
  bool IsOpen() const;
  int PlayState() const { return m_nPlayState.load(); }
  int Speed() const { return m_nSpeed.load(); }
  int FileIndex() const { return m_nFileIndex.load(); }
  int ListMode() const { return m_nListMode.load(); }
  // The presenting reader; while playing the play thread may change it.
  AVIDec* Presenting() const { return m_pDec.load(); }
  // Frames the play thread passed over since the controller was made.
  int DroppedTotal() const { return m_nDroppedTotal.load(); }
  const std::vector<ListFileInfo>& List() const { return m_vList; }
  // Replaces the play list and goes to list mode at index 0 (nothing opened).
  // Stops play first: the engine's threads read the list.
  void SetList(std::vector<ListFileInfo> list);

 protected:
  // 0 = taken; anything else = offer again later.
  virtual int OnVideoFrame(const PlayFrame& frame) = 0;
  // The chunk is always taken. 0 when the sound output plays it (then
  // *latencyMs is the sound queued ahead of it, the clock the pictures keep
  // to); -1 when there is no sound output or it failed, so there is no
  // sound clock for this chunk.
  virtual int OnAudioFrame(const PlayAudio& chunk, int* latencyMs) = 0;
  virtual int OnEvent(int code, uintptr_t param) = 0;

  void Run(PlayCtrl*) override;  // play thread
  void Run(int*) override;       // preloader
  void Run(char*) override;      // frame reader

  // Derived destructors call this before their own state goes away.
  void Shutdown();
  // True while a still picture (after an open, a seek or the end) is being
  // shown rather than a frame of play.
  bool ShowingStill() const { return m_bStill.load(); }

 private:
  struct VideoRing;
  struct AudioRing;

  bool PushVideo(const PlayFrame& rec, int* dropped);
  bool PushAudio(const PlayAudio& rec);
  bool PopVideo(int skip, PlayFrame* out);
  bool PopAudio(PlayAudio* out);
  void ClearRings();
  bool RingsEmpty() const { return m_nVideoCount.load() == 0 && m_nAudioCount.load() == 0; }
  void StopReader();
  void SeekInPlay();  // play thread
  // Play thread: asks for a seek to frameNo to bring picture and sound back in step.
  void Resync(int frameNo);
  void ShowPicture();
  // Back to frame 0 with the first picture shown (no play thread playing).
  void Rewind();
  bool ReaderOpen() const;
  // Playing, and not yet on the way out at the end of the data.
  bool Playing() const { return m_nPlayState.load() == 1 && !m_bEnding.load(); }
  // Waits for a play thread that is finishing (end of data) or has finished.
  void Reap();
  // Stops play and waits until no engine thread touches the readers or the list.
  void Quiesce();
  template <typename T>
  void StopThread();
  // Starts the preloader; one that has just finished is waited for first.
  void StartPreloader(bool now, bool wait);

  // Wakes every wait of the engine's threads to look at their conditions
  // again. Called after each change another thread may be waiting for.
  void Notify();
  // Waits until pred() holds, at most ms milliseconds.
  template <typename Pred>
  bool WaitFor(unsigned ms, Pred pred);
  // Waits until pred() holds.
  template <typename Pred>
  void WaitUntil(Pred pred);

  // Reader and list.
  std::atomic<AVIDec*> m_pDec{nullptr};
  std::atomic<AVIDec*> m_pReadDec{nullptr};
  AVIDec* m_pDecPair[2] = {nullptr, nullptr};
  std::atomic<int> m_nDecIdx{0};
  std::atomic<int> m_nListMode{1};
  std::atomic<int> m_nPlayState{0};
  std::vector<ListFileInfo> m_vList;
  std::atomic<int> m_nFileIndex{0};

  // Commands and hand-shakes between the threads.
  std::atomic<int> m_bSpeedChanged{0};
  std::atomic<int> m_nSpeed{kNormalSpeed};
  std::atomic<int> m_bSeek{0};
  std::atomic<int> m_nSeekFrame{0};
  std::atomic<int> m_nPreload{-1};
  std::atomic<bool> m_bPreloadNow{false};
  std::atomic<int> m_bSwitched{0};
  std::atomic<int> m_nSwitches{0};
  std::atomic<int> m_nReaderState{0};
  std::atomic<int> m_nDropped{0};
  std::atomic<int> m_nDroppedTotal{0};
  std::atomic<int> m_nLastTaken{0};
  std::atomic<bool> m_bStill{false};
  std::atomic<bool> m_bPrimed{false};
  std::atomic<bool> m_bEnding{false};  // the play thread is finishing at the end of the data  // the reader is a speed-second ahead, or at its end
  std::atomic<int> m_nVideoCount{0}, m_nAudioCount{0};
  std::atomic<uint32_t> m_nPushes{0}, m_nPops{0};

  // Guards the play state against a seek or an end of data at the same time.
  std::mutex m_mxCmd;
  std::mutex m_mxWait;
  std::condition_variable m_cvWait;

  CEventMutex m_mxAudio;
  CEventMutex m_mxVideo;
  CEventMutex m_mxSwitch;
  std::unique_ptr<VideoRing> m_video;
  std::unique_ptr<AudioRing> m_audio;
};

}  // namespace zm
