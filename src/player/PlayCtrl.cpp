#include "PlayCtrl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Clock.h"
#include "DebugTrace.h"

namespace zm {
namespace {

constexpr double kSpeeds[9] = {5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.33, 0.25, 0.2};
constexpr size_t kVideoData = 104857600;  // where the container writes video payloads
constexpr size_t kAudioData = 2646000;
constexpr size_t kVideoRoom = 0x240000;   // room one frame may need, and the wrap margin
constexpr size_t kAudioRoom = 88200;
// Bound of a wait for a change another thread notifies; only a safety net.
constexpr unsigned kEventWaitMs = 100;

// Ring capacity multiplier: 1 at normal and slow speeds, up to 5 at 5x.
int RingScale(int speed) { return speed >= 4 ? speed - 3 : 1; }

int64_t Scaled(int64_t ns, double f) { return static_cast<int64_t>(static_cast<double>(ns) * f); }

}  // namespace

double PlayCtrl::SpeedFactor(int index) { return kSpeeds[std::clamp(index, 0, 8)]; }

struct PlayCtrl::VideoRing {
  static constexpr int kSlots = 1500;
  PlayFrame slots[kSlots];
  int count = 0, read = 0, write = 0;
  std::unique_ptr<uint8_t[]> data{new uint8_t[kVideoData]};
  uint8_t* writePtr = nullptr;
  std::atomic<uint8_t*> readPtr{nullptr};
};

struct PlayCtrl::AudioRing {
  static constexpr int kSlots = 50;
  PlayAudio slots[kSlots];
  int count = 0, read = 0, write = 0;
  std::unique_ptr<uint8_t[]> data{new uint8_t[kAudioData]};
  uint8_t* writePtr = nullptr;
  std::atomic<uint8_t*> readPtr{nullptr};
};

PlayCtrl::PlayCtrl() : m_video(std::make_unique<VideoRing>()), m_audio(std::make_unique<AudioRing>()) {
  m_video->writePtr = m_video->readPtr = m_video->data.get();
  m_audio->writePtr = m_audio->readPtr = m_audio->data.get();
}

PlayCtrl::~PlayCtrl() { Shutdown(); }

void PlayCtrl::Shutdown() {
  if (IsPlaying()) Stop();
  StopThread<PlayCtrl>();
  StopThread<char>();
  StopThread<int>();
  if (m_pDecPair[0]) m_pDecPair[0]->Close();
  if (m_pDecPair[1]) m_pDecPair[1]->Close();
  // The readers belong to the derived class, which is going away.
  m_pDecPair[0] = m_pDecPair[1] = nullptr;
  m_pDec = nullptr;
  m_pReadDec = nullptr;
  m_nPlayState = 0;
}

// ---------------------------------------------------------------- waits

void PlayCtrl::Notify() {
  // Taking the lock orders the change before a waiter's look at it.
  { std::lock_guard<std::mutex> lock(m_mxWait); }
  m_cvWait.notify_all();
}

template <typename Pred>
bool PlayCtrl::WaitFor(unsigned ms, Pred pred) {
  std::unique_lock<std::mutex> lock(m_mxWait);
  return m_cvWait.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

template <typename Pred>
void PlayCtrl::WaitUntil(Pred pred) {
  // Every change a wait is for is notified; the bound is only a safety net.
  while (!WaitFor(kEventWaitMs, pred)) {
  }
}

template <typename T>
void PlayCtrl::StopThread() {
  if (GinThread<T>::IsAlive()) {
    GinThread<T>::RequestStop();
    Notify();
  }
  GinThread<T>::StopAndWait();
}

// ---------------------------------------------------------------- rings

bool PlayCtrl::PushVideo(const PlayFrame& rec, int* dropped) {
  m_mxVideo.Lock();
  VideoRing& r = *m_video;
  const bool ok = r.count < 300 * RingScale(m_nSpeed.load());
  if (ok) {
    r.slots[r.write] = rec;
    r.write = (r.write + 1) % VideoRing::kSlots;
    ++r.count;
    *dropped = m_nDropped.exchange(0);
    m_nVideoCount = r.count;
    ++m_nPushes;
  }
  m_mxVideo.Unlock();
  if (ok) Notify();
  return ok;
}

bool PlayCtrl::PushAudio(const PlayAudio& rec) {
  m_mxAudio.Lock();
  AudioRing& r = *m_audio;
  const bool ok = r.count < 10 * RingScale(m_nSpeed.load());
  if (ok) {
    r.slots[r.write] = rec;
    r.write = (r.write + 1) % AudioRing::kSlots;
    ++r.count;
    m_nAudioCount = r.count;
    ++m_nPushes;
  }
  m_mxAudio.Unlock();
  if (ok) Notify();
  return ok;
}

bool PlayCtrl::PopVideo(int skip, PlayFrame* out) {
  m_mxVideo.Lock();
  VideoRing& r = *m_video;
  int taken = 0;
  while (r.count > 0 && taken <= skip) {
    *out = r.slots[r.read];
    r.read = (r.read + 1) % VideoRing::kSlots;
    --r.count;
    ++taken;
    // The frame handed out is still read by its receiver after the lock is
    // given back: the writer may fill up to its start, not to its end.
    r.readPtr = out->data;
    if (out->frameNo == 0) break;  // the first frame of a recording is never passed over
  }
  if (taken > 1) {
    m_nDropped += taken - 1;
    m_nDroppedTotal += taken - 1;
  }
  if (taken > 0) {
    m_nVideoCount = r.count;
    ++m_nPops;
  }
  m_mxVideo.Unlock();
  if (taken > 0) Notify();
  return taken > 0;
}

bool PlayCtrl::PopAudio(PlayAudio* out) {
  m_mxAudio.Lock();
  AudioRing& r = *m_audio;
  const bool ok = r.count > 0;
  if (ok) {
    *out = r.slots[r.read];
    r.read = (r.read + 1) % AudioRing::kSlots;
    --r.count;
    r.readPtr = out->data;  // in use until the next pop, as for video
    m_nAudioCount = r.count;
    ++m_nPops;
  }
  m_mxAudio.Unlock();
  if (ok) Notify();
  return ok;
}

void PlayCtrl::ClearRings() {
  m_mxVideo.Lock();
  m_mxAudio.Lock();
  m_video->count = m_video->read = m_video->write = 0;
  m_video->writePtr = m_video->readPtr = m_video->data.get();
  m_audio->count = m_audio->read = m_audio->write = 0;
  m_audio->writePtr = m_audio->readPtr = m_audio->data.get();
  m_nVideoCount = 0;
  m_nAudioCount = 0;
  ++m_nPops;
  m_mxAudio.Unlock();
  m_mxVideo.Unlock();
  Notify();
}

// ---------------------------------------------------------------- operations

bool PlayCtrl::ReaderOpen() const {
  AVIDec* d = m_pDec.load();
  return d && d->IsOpen();
}

bool PlayCtrl::IsOpen() const {
  // While playing the play thread may swap readers; it only ever swaps an
  // open one for another open one.
  return IsPlaying() || ReaderOpen();
}

void PlayCtrl::Reap() {
  if (!Playing()) GinThread<PlayCtrl>::StopAndWait();
}

void PlayCtrl::Quiesce() {
  if (Playing()) Stop();
  Reap();
  StopThread<char>();
  StopThread<int>();
}

void PlayCtrl::Attach(AVIDec* a, AVIDec* b) {
  Quiesce();
  if (m_pDec.load()) Close();
  m_pDecPair[0] = a;
  m_pDecPair[1] = b;
  m_nDecIdx = 0;
  m_pDec = a;
  m_nPlayState = 3;
}

void PlayCtrl::SetList(std::vector<ListFileInfo> list) {
  Quiesce();
  m_vList = std::move(list);
  m_nListMode = 2;
  m_nFileIndex = 0;
}

void PlayCtrl::ShowPicture() {
  AVIDec* dec = m_pDec.load();
  if (!dec || !dec->IsOpen()) return;
  VideoFrameBuffer* b = nullptr;
  if (dec->ReadNextVideoFrame(&b) == 0) {
    PlayFrame f{b->dataSize, b->data, static_cast<uint32_t>(m_nFileIndex.load()), b->ptsNs, b->frameNumber};
    m_bStill = true;
    OnVideoFrame(f);
    m_bStill = false;
    // Back to the shown frame, so that play starts with it.
    dec->SeekVideo(static_cast<int>(b->frameNumber));
  }
  if (b) b->Release();
}

void PlayCtrl::Rewind() {
  AVIDec* dec = m_pDec.load();
  if (!dec || !dec->IsOpen()) return;
  m_nSeekFrame = dec->SeekVideo(0);
  OnEvent(kEvSeekDone, static_cast<uintptr_t>(std::max(0, m_nSeekFrame.load())));
  ShowPicture();
}

int PlayCtrl::OpenRecording(const std::string& path) {
  AVIDec* dec = m_pDec.load();
  if (!dec) return -1;
  Quiesce();
  m_nPreload = -1;
  const int rc = dec->Open(path.c_str(), true);
  if (rc != 0) return rc;
  const VideoFormat* vf = dec->GetVideoFormat();
  if (!vf || vf->kind != VIDEO_MJPEG) {
    dec->Close();
    return -2;
  }
  OnEvent(kEvOpened, reinterpret_cast<uintptr_t>(dec));
  OnEvent(kEvFrameCount, dec->GetTotalFrames());
  ShowPicture();
  return 0;
}

int PlayCtrl::OpenFile(const std::string& path) {
  Quiesce();
  m_nListMode = 1;
  const int rc = OpenRecording(path);
  m_nPlayState = rc == 0 ? 3 : 0;
  return rc;
}

int PlayCtrl::PlayIndex(int i) {
  if (m_vList.empty() || i < 0 || i >= static_cast<int>(m_vList.size())) return -1;
  Quiesce();
  m_nListMode = 2;
  if (ReaderOpen()) CloseCurrent();
  m_nFileIndex = i;
  const int rc = OpenRecording(m_vList[static_cast<size_t>(i)].path);
  m_nPlayState = rc == 0 ? 3 : 0;
  return rc;
}

int PlayCtrl::Play() {
  if (Playing()) return 0;
  Reap();
  if (!ReaderOpen()) return 1;
  const int before = m_nPlayState.load();
  {
    std::lock_guard<std::mutex> lock(m_mxCmd);
    // A new run reads the speed afresh and starts where the reader stands.
    m_bSeek = 0;
    m_bSpeedChanged = 0;
    m_nPlayState = 1;
  }
  if (!GinThread<PlayCtrl>::StartAndWait()) {
    m_nPlayState = before;
    DebugTrace("PlayCtrl::Play() - cannot start the play thread \n");
    return 1;
  }
  return 0;
}

int PlayCtrl::Pause() {
  {
    std::lock_guard<std::mutex> lock(m_mxCmd);
    if (!Playing()) return 1;
    m_nPlayState = 2;
  }
  Notify();
  StopThread<PlayCtrl>();  // the play thread stops where it is, see Run
  return 0;
}

int PlayCtrl::Stop() {
  bool playing;
  {
    std::lock_guard<std::mutex> lock(m_mxCmd);
    playing = Playing();
    if (playing) m_nPlayState = 3;
  }
  if (playing) {
    Notify();
    StopThread<PlayCtrl>();  // it reports the stop and shows frame 0
    StopThread<int>();
    return 0;
  }
  Reap();
  if (!ReaderOpen()) return 1;
  if (m_nPlayState.load() == 2) {
    m_nPlayState = 3;
    OnEvent(kEvStopped, 0);
    Rewind();
  }
  return 0;
}

int PlayCtrl::Seek(int frameNo) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_mxCmd);
    if (Playing()) {
      if (m_bSeek.load()) return 0;
      m_nSeekFrame = frameNo;
      m_bSeek = 1;
      queued = true;
    }
  }
  if (queued) {
    Notify();
    return frameNo;
  }
  Reap();
  if (!ReaderOpen()) return 1;
  AVIDec* dec = m_pDec.load();
  m_nSeekFrame = dec->SeekVideo(frameNo);
  OnEvent(kEvSeekDone, static_cast<uintptr_t>(std::max(0, m_nSeekFrame.load())));
  ShowPicture();
  return m_nSeekFrame;
}

void PlayCtrl::SetSpeed(int index) {
  if (index < 0 || index > 8) return;
  if (index != m_nSpeed.load()) {
    m_nSpeed = index;
    m_bSpeedChanged = 1;
    Notify();
  }
}

int PlayCtrl::CloseCurrent() {
  if (!m_pDec.load()) return -1;
  Quiesce();
  m_pDec.load()->Close();
  OnEvent(kEvClosed, 0);
  return 0;
}

void PlayCtrl::Close() {
  Quiesce();
  if (m_pDecPair[0]) m_pDecPair[0]->Close();
  if (m_pDecPair[1]) m_pDecPair[1]->Close();
  m_nDecIdx = 0;
  m_pDec = nullptr;
  m_nPlayState = 0;
}

void PlayCtrl::StopReader() { StopThread<char>(); }

void PlayCtrl::Resync(int frameNo) {
  // A seek the caller asked for is not overridden.
  std::lock_guard<std::mutex> lock(m_mxCmd);
  if (m_bSeek.load()) return;
  m_nSeekFrame = frameNo;
  m_bSeek = 1;
}

// The play thread carries out the seek asked for: the reader stops, the
// presenting recording moves, and the run starts again from there.
void PlayCtrl::SeekInPlay() {
  DebugTrace("PlayCtrl::ProcessBufferMode() Seek to %d \n", m_nSeekFrame.load());
  StopReader();
  m_nSeekFrame = m_pDec.load()->SeekVideo(m_nSeekFrame.load());
  OnEvent(kEvSeekDone, static_cast<uintptr_t>(std::max(0, m_nSeekFrame.load())));
  m_bSeek = 0;
}

void PlayCtrl::StartPreloader(bool now, bool wait) {
  GinThread<int>::StopAndWait();
  m_bPreloadNow = now;
  m_nPreload = 1;
  if (wait) GinThread<int>::StartAndWait();
  else GinThread<int>::Start();
}

// ---------------------------------------------------------------- preloader

void PlayCtrl::Run(int*) {
  // The pause keeps the preloader off the card while the recording just
  // started fills the rings; when one was skipped the rings are empty and
  // the next recording is wanted at once.
  if (!m_bPreloadNow.exchange(false) && GinThread<int>::WaitForStop(500)) {
    m_nPreload = -1;
    Notify();
    return;
  }
  m_nPreload = 2;
  const int next = m_nFileIndex.load() + 1;
  if (next < static_cast<int>(m_vList.size())) {
    AVIDec* spare = m_pDecPair[1 - m_nDecIdx.load()];
    if (spare) {
      spare->Close();
      if (spare->Open(m_vList[static_cast<size_t>(next)].path.c_str(), true) == 0) {
        const VideoFormat* vf = spare->GetVideoFormat();
        if (vf && vf->kind == VIDEO_MJPEG && spare->GetTotalFrames() >= 1) {
          m_nPreload = 0;
          Notify();
          return;
        }
      }
      spare->Close();
    }
  }
  m_nPreload = -1;
  Notify();
}

// ---------------------------------------------------------------- frame reader

void PlayCtrl::Run(char*) {
  auto stopped = [this] { return GinThread<char>::StopRequested(); };
  int speed = m_nSpeed.load();
  if (m_nListMode.load() == 2) StartPreloader(false, false);
  uint32_t stamp = static_cast<uint32_t>(m_nFileIndex.load());
  int movedOn = 0;  // recordings this run has moved on to
  int prevFps = -1;
  uint32_t prevW = 0, prevH = 0;
  int T = 30;
  double history[20];
  int hist = 0;

  // The frame record's own storage is set aside while it points into the
  // ring buffer, and given back before it is released.
  VideoFrameBuffer* vbuf = VideoFrameBuffer::Create(VideoFormat{}, 0);
  uint8_t* const vbufOwn = vbuf ? vbuf->data : nullptr;
  AudioChunk* abuf = AudioChunk::Create(0);
  uint8_t* const vStart = m_video->data.get();
  uint8_t* const vEnd = vStart + kVideoData;
  uint8_t* const aStart = m_audio->data.get();
  uint8_t* const aEnd = aStart + kAudioData;

  for (;;) {
    AVIDec* dec = m_pReadDec.load();
    const VideoFormat* vf = dec->GetVideoFormat();
    const int fps = std::max(1, static_cast<int>(dec->GetFrameRate()));
    if (fps != prevFps || (vf && (vf->width != prevW || vf->height != prevH))) {
      T = std::max(1, static_cast<int>(fps / SpeedFactor(speed)));
      std::fill(std::begin(history), std::end(history), static_cast<double>(fps));
      prevFps = fps;
      if (vf) prevW = vf->width, prevH = vf->height;
    }
    uint64_t windowStart = NowNs();
    int64_t firstNo = -1, lastNo = -1;
    int n = 0, m = 0, speedSkip = 0, skip = 0;
    uint64_t accepted = 0;
    bool speedSkipSet = false;
    bool videoPending = false, audioPending = false, endOfVideo = false;
    PlayFrame vrec;
    PlayAudio arec;

    while (!stopped() && !(endOfVideo && !videoPending && !audioPending)) {
      // Taken first, so that a frame taken out meanwhile ends the wait below.
      const uint32_t pops = m_nPops.load();
      bool blocked = false;  // no room in the video data buffer
      if (m_nSpeed.load() != speed) {
        speed = m_nSpeed.load();
        T = std::max(1, static_cast<int>(fps / SpeedFactor(std::max(speed, kNormalSpeed))));
        windowStart = NowNs();
        firstNo = lastNo = -1;
        speedSkip = 0;
        speedSkipSet = false;
      }
      // Sound is read at normal speed only.
      if (speed == kNormalSpeed && !audioPending && !endOfVideo) {
        AudioRing& a = *m_audio;
        uint8_t* rd = a.readPtr.load();
        if (a.writePtr >= rd || static_cast<size_t>(rd - a.writePtr) > kAudioRoom) {
          abuf->data = a.writePtr;
          abuf->capacity = kAudioRoom;
          m_mxSwitch.Lock();
          const int rc = dec->ReadAudioChunkInto(abuf);
          m_mxSwitch.Unlock();
          if (rc == 0) {
            arec = {abuf->dataSize, a.writePtr, stamp, abuf->ptsNs};
            audioPending = true;
            a.writePtr += abuf->dataSize;
            if (a.writePtr + kAudioRoom >= aEnd) {
              WaitUntil([&] {
                return stopped() || a.readPtr.load() >= aStart + kAudioRoom || a.readPtr.load() == a.writePtr;
              });
              a.writePtr = aStart;
            }
          }
        }
      }
      if (!videoPending && !endOfVideo) {
        VideoRing& v = *m_video;
        uint8_t* rd = v.readPtr.load();
        if (v.writePtr >= rd || static_cast<size_t>(rd - v.writePtr) > kVideoRoom) {
          vbuf->data = v.writePtr;
          vbuf->capacity = static_cast<uint32_t>(kVideoRoom);
          m_mxSwitch.Lock();
          const int rc = dec->ReadVideoFrameInto(vbuf, std::max(0, skip));
          m_mxSwitch.Unlock();
          if (rc == -1) {
            endOfVideo = true;
          } else if (rc == 0) {
            vrec = {vbuf->dataSize, v.writePtr, stamp, vbuf->ptsNs, vbuf->frameNumber};
            videoPending = true;
            v.writePtr += vbuf->dataSize;
            if (v.writePtr + kVideoRoom >= vEnd) {
              WaitUntil([&] {
                return stopped() || v.readPtr.load() >= vStart + kVideoRoom || v.readPtr.load() == v.writePtr;
              });
              v.writePtr = vStart;
            }
          }
        } else {
          blocked = true;
        }
      }
      if (audioPending && PushAudio(arec)) audioPending = false;

      // Read-rate window: measured once per scaled second.
      const double f = SpeedFactor(speed);
      const double windowMs = static_cast<double>(NowNs() - windowStart) / f / 1e6;
      if (windowMs > 1000) {
        const double r = firstNo >= 0 ? static_cast<double>(lastNo - firstNo) / (windowMs / 1000) : fps;
        history[hist++ % 20] = r;
        double avg = 0;
        for (double h : history) avg += h;
        avg /= 20;
        m_mxVideo.Lock();
        const int q = m_video->count / std::max(1, T);
        m_mxVideo.Unlock();
        if (q < 8) avg -= 10 - q;
        avg = std::max(avg, 10.0);
        n = m = 0;
        if (avg < fps / 2.0) n = static_cast<int>(fps / avg) + 1;
        else if (avg < fps) m = static_cast<int>(fps / (fps - avg));
        if (!speedSkipSet) {
          speedSkip = static_cast<int>(1.0 / f) - 1;
          speedSkipSet = true;
        }
        windowStart = NowNs();
        firstNo = lastNo = -1;
      }

      int dropped = 0;
      m_mxVideo.Lock();
      int count = m_video->count;
      m_mxVideo.Unlock();
      if (videoPending && PushVideo(vrec, &dropped)) {
        videoPending = false;
        ++accepted;
        ++count;
        if (firstNo < 0) firstNo = vrec.frameNo;
        lastNo = vrec.frameNo;
        // Frames to pass over at the next read: what the measured read rate
        // calls for, what the play thread had to drop while the reader was
        // not ahead, and the stride of a fast speed.
        int next = speed > kNormalSpeed && m > 0 ? (accepted % static_cast<uint64_t>(m) == 0 ? 1 : 0) : n;
        if (count <= T) next += dropped;
        skip = std::max(0, next + speedSkip);
      }
      const bool waitForRoom = videoPending || blocked || (endOfVideo && audioPending);
      const bool ahead = count > T;
      bool news = m_nReaderState.exchange(1) != 1;
      if (!m_bPrimed.load() && (ahead || waitForRoom || endOfVideo)) {
        m_bPrimed = true;
        news = true;
      }
      if (news) Notify();
      if (m_nListMode.load() == 2 && m_bSwitched.exchange(0)) StartPreloader(false, true);
      auto changed = [&] {
        return stopped() || m_nSpeed.load() != speed || (m_nListMode.load() == 2 && m_bSwitched.load() != 0);
      };
      if (waitForRoom) {
        // Until the play thread takes something out.
        WaitFor(kEventWaitMs, [&] { return changed() || m_nPops.load() != pops; });
      } else if (ahead) {
        WaitFor(1, changed);  // more than a speed-second ahead: read at a gentler pace
      }
    }
    if (stopped()) break;

    // End of this recording: in list mode go on with the preloaded next one.
    if (m_nListMode.load() != 2) break;
    WaitUntil([&] { return stopped() || movedOn <= m_nSwitches.load(); });
    if (m_bSwitched.exchange(0)) {
      // The play thread moved on after this recording was read whole: the
      // one after it has not been asked for yet.
      StartPreloader(false, true);
    }
    WaitUntil([&] { return stopped() || m_nPreload.load() <= 0; });
    while (!stopped() && m_nPreload.load() == -1 && m_nFileIndex.load() + 1 < static_cast<int>(m_vList.size())) {
      // The next recording cannot be played: skip it once the current one
      // has been shown to its end.
      WaitUntil([&] { return stopped() || RingsEmpty(); });
      if (stopped()) break;
      const int skipped = ++m_nFileIndex;
      stamp = static_cast<uint32_t>(skipped);
      OnEvent(kEvFrameCount, 0);
      OnEvent(kEvListEntry, static_cast<uintptr_t>(skipped));
      StartPreloader(true, false);
      WaitUntil([&] { return stopped() || m_nPreload.load() <= 0; });
    }
    if (stopped() || m_nPreload.load() != 0) break;
    m_nPreload = -1;
    m_pReadDec = m_pDecPair[1 - m_nDecIdx.load()];
    stamp = static_cast<uint32_t>(m_nFileIndex.load() + 1);
    ++movedOn;
  }

  vbuf->data = vbufOwn;
  vbuf->Release();
  AudioChunk::Free(abuf);
  WaitUntil([&] { return stopped() || RingsEmpty(); });
  if (m_nPreload.load() == 2 || m_nPreload.load() == 1) StopThread<int>();
  m_nPreload = -1;
  m_nReaderState = 2;
  Notify();
}

// ---------------------------------------------------------------- play thread

void PlayCtrl::Run(PlayCtrl*) {
  DebugTrace("ProcessBufferMode() Start , file index %d .. \n", m_nFileIndex.load());
  OnEvent(kEvPlayStarted, 0);
  int s = m_nSpeed.load();
  auto stopped = [this] { return GinThread<PlayCtrl>::StopRequested() || m_nPlayState.load() != 1; };
  // What ends a wait of the play thread: a stop, a pause, a seek or a new speed.
  auto command = [&] { return stopped() || m_bSeek.load() != 0 || m_bSpeedChanged.load() != 0; };
  bool ended = false;  // the data ran out while playing

  bool restart = true;
  while (restart && !stopped()) {
    restart = false;
    m_pReadDec = m_pDec.load();
    m_nReaderState = 0;
    m_bPrimed = false;
    m_nSwitches = 0;
    m_bSwitched = 0;
    // Emptied here, before the reader starts, not by the reader: a pause or
    // stop that ends the waits below at once would otherwise take what the
    // run before left in the rings, and show it while the new reader
    // overwrites it.
    StopReader();
    ClearRings();
    GinThread<char>::StartAndWait();
    // The reader's first pass, then up to 200 ms for it to get a
    // speed-second ahead before the clock starts.
    WaitUntil([&] { return stopped() || m_nReaderState.load() != 0; });
    WaitFor(200, [&] { return stopped() || m_bSeek.load() != 0 || m_nReaderState.load() == 2 || m_bPrimed.load(); });
    bool f1 = false, f2 = false;
    int skip = 0;
    bool haveVideo = false, haveAudio = false;
    PlayFrame video;
    PlayAudio audio;
    haveVideo = PopVideo(0, &video);
    uint64_t lastAudioAt = 0;
    int lastLatency = 0;

    bool nextRecording = true;
    int64_t P = 0;
    uint32_t N = 0, R = 30;
    int64_t T0 = 0;
    uint32_t shownNo = 0;
    while (nextRecording && !restart) {
      nextRecording = false;
      P = m_pDec.load()->GetFrameDuration();
      N = m_pDec.load()->GetTotalFrames();
      R = std::max(1u, m_pDec.load()->GetFrameRate());
      double f = SpeedFactor(s);
      if (haveVideo) {
        OnVideoFrame(video);
        shownNo = video.frameNo;
        m_nLastTaken = static_cast<int>(video.frameNo);
        T0 = static_cast<int64_t>(NowNs()) - Scaled(video.pts, f);
        haveVideo = false;
      }
      while (m_nReaderState.load() == 1 || !RingsEmpty() || haveVideo || haveAudio) {
        if (stopped()) break;
        if (m_nReaderState.load() == 2 && !haveVideo && !haveAudio && RingsEmpty()) break;
        if (m_bSeek.load()) {
          SeekInPlay();
          restart = true;
          break;
        }
        if (m_bSpeedChanged.exchange(0)) {
          s = m_nSpeed.load();
          f = SpeedFactor(s);
          if (!haveVideo) haveVideo = PopVideo(skip, &video);
          const PlayFrame& base = haveVideo ? video : PlayFrame{0, nullptr, 0, static_cast<int64_t>(shownNo) * P, shownNo};
          T0 = static_cast<int64_t>(NowNs()) - Scaled(base.pts, f);
          const int at = static_cast<int>(base.frameNo);
          if (!m_bSeek.load()) m_nSeekFrame = at;
          OnEvent(kEvSpeedChanged, reinterpret_cast<uintptr_t>(&s));
          if (s == kNormalSpeed) {
            StopReader();
            m_pDec.load()->SeekVideo(at);
            restart = true;
            break;
          }
        }
        const uint32_t pushes = m_nPushes.load();
        if (!haveAudio) haveAudio = PopAudio(&audio);
        if (!haveVideo) haveVideo = PopVideo(skip, &video);
        if (!haveAudio && !haveVideo) {
          WaitFor(kEventWaitMs, [&] { return command() || m_nPushes.load() != pushes || m_nReaderState.load() != 1; });
          continue;
        }
        const int current = m_nFileIndex.load();
        if (haveVideo && video.frameNo == 0 && m_pReadDec.load() != m_pDec.load() &&
            static_cast<int>(video.fileIndex) > current) {
          // The next recording of the list takes over.
          if (OnEvent(kEvSwitching, 0) == 1) break;
          m_pDec.load()->Close();
          OnEvent(kEvClosed, 0);
          ++m_nFileIndex;
          m_mxSwitch.Lock();
          m_pDec = m_pReadDec.load();
          m_nDecIdx = 1 - m_nDecIdx.load();
          // The frame reader is already reading this recording; what the
          // handler reads of it (the camera's header, GPS and G-sensor
          // blocks) goes through the same file position, so not between
          // the reader's own reads.
          OnEvent(kEvOpened, reinterpret_cast<uintptr_t>(m_pDec.load()));
          m_mxSwitch.Unlock();
          OnEvent(kEvFrameCount, m_pDec.load()->GetTotalFrames());
          OnEvent(kEvListEntry, static_cast<uintptr_t>(m_nFileIndex.load()));
          ++m_nSwitches;
          m_bSwitched = 1;
          Notify();
          f1 = false;
          nextRecording = true;
          break;
        }
        if (haveVideo && video.frameNo == 0) T0 = static_cast<int64_t>(NowNs()) - Scaled(video.pts, f);

        const int64_t E = static_cast<int64_t>(NowNs()) - T0;
        if (haveAudio) {
          if (static_cast<int>(audio.fileIndex) == current) {
            const int64_t D = Scaled(audio.pts, f) - E;
            const int aDelay = static_cast<int>(static_cast<double>(D) / (f * 1e6));
            if (D < Scaled(2500000000LL, f)) {
              if (s == kNormalSpeed) {
                int L = 0;
                const bool sounding = OnAudioFrame(audio, &L) == 0;
                lastLatency = L;
                lastAudioAt = NowNs();
                // Without sound playing there is no sound clock: the
                // pictures keep their own.
                const int drift = sounding ? L - aDelay : 0;
                T0 += static_cast<int64_t>(drift) * 1000000;
                if (std::abs(drift) > 300) {
                  Resync(m_nLastTaken.load());
                  DebugTrace("Audio drift ~~~~~~~~ %d , latency %d , a_delay %d , sync a/v \n", drift, L, aDelay);
                }
              }
              haveAudio = false;
            }
          } else if (static_cast<int>(audio.fileIndex) > current) {
            // The next recording's first second, queued behind what is left
            // of this one when that is about to run out.
            const int V = static_cast<int>((static_cast<int64_t>(N) - shownNo) * P / 1000000);
            const int queued = lastLatency - static_cast<int>((NowNs() - lastAudioAt) / 1000000);
            if (!f1 && s == kNormalSpeed && queued > V - 500) {
              int L = 0;
              OnAudioFrame(audio, &L);
              lastLatency = L;
              lastAudioAt = NowNs();
              DebugTrace("MyAudio first audio ok, latency %d ,video time left %d , tf %d , vf %d \n", L, V, N, shownNo);
              f1 = true;
              haveAudio = false;
            } else if (s != kNormalSpeed) {
              haveAudio = false;
            }
          } else {
            haveAudio = false;  // belongs to an earlier recording
          }
        }
        if (haveVideo) {
          int64_t W = Scaled(video.pts, f) - (static_cast<int64_t>(NowNs()) - T0);
          if (W >= 0) {
            skip = 0;
            f2 = false;
          } else {
            const int64_t b = -(W / std::max<int64_t>(1, Scaled(P, f)));
            if (f2 && video.frameNo > 1 && b > static_cast<int64_t>((R / 2) / f)) {
              Resync(static_cast<int>(video.frameNo));
              DebugTrace("PlayCtrl::ProcessBufferMode - drop == %d after No Video Sync \n", static_cast<int>(b));
            }
            skip = static_cast<int>(std::min<int64_t>(b, 1 + static_cast<int64_t>(1.0 / f)));
            f2 = false;
          }
          // Present when due: all but the last millisecond in one wait,
          // then what is left, so that the millisecond clock lands close to
          // it with one or two wake-ups a frame (each costs a switch of
          // threads); a stop, a pause, a seek or a new speed ends the wait
          // at once.
          if (const int64_t ms = W / 1000000; ms > 1) {
            WaitFor(static_cast<unsigned>(ms > 3 ? ms - 1 : ms / 2), command);
            continue;
          }
          if (OnVideoFrame(video) == 0) {
            haveVideo = false;
            shownNo = video.frameNo;
            m_nLastTaken = static_cast<int>(video.frameNo);
          }
        } else {
          DebugTrace("PlayCtrl::ProcessBufferMode - @@@@@@@@@@@@@ No Video DATA @@@@@@@@@@@@@ \n");
          WaitFor(static_cast<unsigned>(std::max<int64_t>(1, static_cast<int64_t>(P / 1000000 * f))), command);
          f2 = true;
        }
      }
    }
    if (!restart && !stopped()) {
      // The data ran out. A seek that came in meanwhile is carried out
      // instead; otherwise the play ends here.
      bool seek = false;
      {
        std::lock_guard<std::mutex> lock(m_mxCmd);
        if (m_nPlayState.load() == 1) {
          seek = m_bSeek.load() != 0;
          if (!seek) {
            m_bEnding = true;  // from here on calls wait for this thread
            ended = true;
          }
        }
      }
      if (seek) {
        SeekInPlay();
        restart = true;
      }
    }
    if (!restart) break;
  }

  if (GinThread<char>::IsAlive()) StopReader();
  m_nReaderState = 0;
  int state;
  int seekTo = -1;
  {
    std::lock_guard<std::mutex> lock(m_mxCmd);
    state = m_nPlayState.load();
    if (state == 1 && !ended) m_nPlayState = state = 3;  // asked to end without a new state
    if (m_bSeek.load()) seekTo = m_nSeekFrame.load();
    m_bSeek = 0;
  }
  AVIDec* dec = m_pDec.load();
  if (ended) {
    // Back at frame 0 and the end reported before leaving state 1: whoever
    // sees the state change has the report, and whoever acts on the report
    // finds the thread done with the reader.
    Rewind();
    OnEvent(kEvEndOfData, 0);
    {
      std::lock_guard<std::mutex> lock(m_mxCmd);
      m_nPlayState = 3;
      m_bEnding = false;
    }
    DebugTrace("PlayCtrl::ProcessBufferMode END \n");
  } else if (state == 2) {
    if (seekTo >= 0) {
      // A seek that came with the pause moves the paused picture.
      m_nSeekFrame = dec->SeekVideo(seekTo);
      OnEvent(kEvSeekDone, static_cast<uintptr_t>(std::max(0, m_nSeekFrame.load())));
      ShowPicture();
    } else {
      dec->SeekVideo(m_nLastTaken.load());  // a later Play resumes here
    }
    OnEvent(kEvPaused, 0);
    DebugTrace("PlayCtrl::ProcessBufferMode PAUSE \n");
  } else {
    OnEvent(kEvStopped, 0);
    Rewind();
    DebugTrace("PlayCtrl::ProcessBufferMode STOP \n");
  }
}

}  // namespace zm
