/*
 * Connects the main window with the playback engine: it opens sources, makes the outputs and the
 * play controller on demand, starts background jobs and hands news to the notify sink. A snapshot
 * request goes from RequestSnapshot through the pending flags to DrawOverlay, which takes it while
 * a frame is drawn, and AnswerSnapshot stores the outcome and posts it. The picture sizes, view
 * and flags shared between threads are atomics, while the snapshot strings lie under m_mxSnap.
 * Surfaces and the sound device have to be set before CreateOutputs or CreatePlayer, which make
 * outputs just for those already known.
 */
#include "ZMCtrl.h"

#include <cstring>
#include <new>

#include "CVideoCtx.h"
#include "Clock.h"
#include "DebugTrace.h"
#include "MediaPlayCtrl.h"
#include "NotifySink.h"
#include "PictureCanvas.h"
#include "PlayerMessages.h"
#include "Snapshot.h"
#include "SnapshotFile.h"

namespace zm {

// Index 4 is normal speed (code 1). Indexes 0 to 3 slow down and 5 to 8 speed up: index 0 gives
// code 9, which DrawOverlay labels X1/5, and index 5 gives code 2, labelled X2. An index out of
// range counts as normal speed.
int ZMCtrl::SpeedCode(int index) {
  static const int codes[9] = {9, 8, 7, 6, 1, 2, 3, 4, 5};
  return index >= 0 && index <= 8 ? codes[index] : 1;
}

// Levels 1 to 9 rise in steps of 2 dB: level 3 gives 3 * 200 - 2000 = -1400, or -14 dB. Level 0
// leaves that line and drops to -100 dB, so that it is silent and not merely quiet.
int ZMCtrl::VolumeOf(int level) {
  if (level <= 0) return -10000;
  if (level >= 10) return 0;
  return level * 200 - 2000;
}

ZMCtrl::ZMCtrl() {
  m_cardLink->owner = this;
  OpenDebugLog();
}

ZMCtrl::~ZMCtrl() {
  {
    // A card pulled from now on is reported to nobody.
    std::lock_guard<std::mutex> lock(m_cardLink->mx);
    m_cardLink->owner = nullptr;
  }
  m_bStopRequest = true;
  // Waits without limit for the job to end, since its messages come through this object.
  CloseSource();
  DestroyPlayer();
  for (auto& v : m_pVideo)
    if (v) v->Stop(CMyThread::kInfinite);
  if (m_pAudio) m_pAudio->Close();
}

void ZMCtrl::SetViewSurfaces(VideoSurface* view0, VideoSurface* view1) {
  m_pViewSurface[0] = view0;
  m_pViewSurface[1] = view1;
}

bool ZMCtrl::CreateOutputs() {
  for (int view = 0; view < kViews; ++view) {
    if (!m_pVideo[view] && m_pViewSurface[view]) {
      m_pVideo[view] = std::make_unique<CVideoCtx>(this);
      m_pVideo[view]->Create(m_pViewSurface[view]);
    }
  }
  if (!m_pAudio && m_pSoundDevice) {
    m_pAudio = std::make_unique<CAudioCtx>();
    m_pAudio->Open(m_pSoundDevice);
    // A volume chosen before the sound output existed was only stored, so it is applied here.
    m_pAudio->SetVolume(m_nVolume[0]);
  }
  return true;
}

MediaPlayCtrl* ZMCtrl::CreatePlayer() {
  if (m_pPlayer) return m_pPlayer.get();
  CreateOutputs();
  m_pPlayer = std::make_unique<MediaPlayCtrl>(this);
  return m_pPlayer.get();
}

void ZMCtrl::DestroyPlayer() { m_pPlayer.reset(); }

bool ZMCtrl::OpenSource(const std::string& address) {
  // The previous source's job ends before the names it was started under are replaced.
  CloseSource();
  const auto first = address.find_first_not_of(" \t\r\n");
  const auto last = address.find_last_not_of(" \t\r\n");
  m_strSource = first == std::string::npos ? "" : address.substr(first, last - first + 1);
  const auto sep = m_strSource.find("://");
  m_bIsCar2 = sep != std::string::npos && m_strSource.compare(0, sep, "car2") == 0;
  m_szSourcePath = sep == std::string::npos ? m_strSource : m_strSource.substr(sep + 3, 260);
  return m_bIsCar2;
}

void ZMCtrl::CloseSource() {
  m_nPlayState = 0;
  m_bJobRunning = false;
  if (m_job) m_job->End(CMyThread::kInfinite);
}

void ZMCtrl::SetDevicePath(const std::string& path) {
  if (m_job) m_job->SetVolumePath(path);
}

bool ZMCtrl::StartGroupJob(JobRequest* table, int count, int kind, int extra) {
  if (!table || count <= 0 || !m_job) return false;
  m_nJobChannel = extra;
  m_job->SetChannel(extra);
  // Raised before the thread starts: a job that ends at once clears it
  // again through its last message.
  m_bJobRunning = true;
  // Start runs only if Prepare accepted the table. After either failure the flag is lowered here
  // instead of by a last message.
  if (!m_job->Prepare(table, count, kind) || !m_job->Start()) {
    DebugTrace("ZMCtrl: BackupFATByGroup() Failed...\n");
    m_nPlayState = 0;
    m_bJobRunning = false;
    m_job->End(CMyThread::kInfinite);
    return false;
  }
  return true;
}

void ZMCtrl::SetSpeedIndex(int index) { m_nSpeedCode = SpeedCode(index); }

void ZMCtrl::SetVolume(int level) {
  const int v = VolumeOf(level);
  m_nVolume[0] = m_nVolume[1] = v;
  if (m_pAudio) m_pAudio->SetVolume(v);
}

bool ZMCtrl::RequestSnapshot(const std::string& path) {
  if (path.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(m_mxSnap);
    // The two flags are raised and lowered together under this lock, so one open request blocks
    // the next.
    if (m_bSnapPending[0] && m_bSnapPending[1]) return false;
    m_strSnapFolder = path;
    m_bSnapPending[0] = m_bSnapPending[1] = true;
  }
  // A paused picture is drawn again and taken here; a playing one at the
  // next frame.
  if (m_pVideo[0]) m_pVideo[0]->Repaint();
  // An output with nothing to draw, and nothing playing, would keep the
  // request forever: it is answered now.
  const bool noPicture = m_pVideo[0] && !(m_pPlayer && m_pPlayer->IsPlaying()) && !m_pVideo[0]->HasLastFrame();
  std::string taken;
  // The play thread may have drawn a frame and taken the request since the test above. Taking it
  // succeeds for one caller only, so there is a single answer.
  if (noPicture && TakeSnapshotRequest(0, &taken))
    AnswerSnapshot(false, SnapshotFileName(taken), "no picture is shown");
  return true;
}

bool ZMCtrl::TakeSnapshotRequest(int viewIndex, std::string* path) {
  // The first look at the flag is made without the lock, so a frame with no request pending
  // doesn't wait for the mutex. It is repeated under the lock because the other view may have
  // taken the request in between.
  if (viewIndex < 0 || viewIndex >= kViews || !m_bSnapPending[viewIndex].load()) return false;
  std::lock_guard<std::mutex> lock(m_mxSnap);
  if (!m_bSnapPending[viewIndex].load()) return false;
  // Both views carry the request; the first that draws answers it.
  m_bSnapPending[0] = m_bSnapPending[1] = false;
  *path = m_strSnapFolder;
  return true;
}

// The outcome is stored before the message goes out, so the receiver of UM_SNAPSHOT_DONE can read
// it at once. The lock is released before posting, which keeps the sink's work outside it.
void ZMCtrl::AnswerSnapshot(bool written, const std::string& path, const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(m_mxSnap);
    m_strLastSnapshot = written ? path : std::string();
    m_strSnapError = written ? std::string() : error.empty() ? "nothing was written" : error;
  }
  if (!written) DebugTrace("ZMCtrl: snapshot %s not written: %s\n", path.c_str(), error.c_str());
  Post(UM_SNAPSHOT_DONE, written ? 1 : 0);
}

// Resets the countdown alone; a pending request and the last outcome stay.
void ZMCtrl::ClearSnapshotState() {
  m_nSnapCountdown = 0;
}

void ZMCtrl::RepaintVideo() {
  for (auto& v : m_pVideo)
    if (v) v->Repaint();
}

std::function<void(int)> ZMCtrl::CardGoneNotice() const {
  // The callback shares ownership of the link, so the mutex still exists after the facade is gone.
  // Posting under the lock makes the destructor wait for a callback already under way.
  return [link = m_cardLink](int) {
    std::lock_guard<std::mutex> lock(link->mx);
    if (link->owner) link->owner->Post(UM_SOURCE_LOST, 0);
  };
}

void ZMCtrl::Post(uint32_t msg, uintptr_t value) {
  // Lowered before the message leaves, so that its handler already finds JobRunning() false.
  if (msg == UM_JOB_DONE || msg == UM_JOB_ERROR) m_bJobRunning = false;
  // The sink is loaded once, so a change to null by another thread can't fall between the test and
  // the call.
  if (NotifySink* sink = m_pSink.load()) sink->Post(msg, NotifyTag(), value);
}

void ZMCtrl::Send(uint32_t msg, uintptr_t value) {
  if (msg == UM_JOB_DONE || msg == UM_JOB_ERROR) m_bJobRunning = false;
  if (NotifySink* sink = m_pSink.load()) sink->Send(msg, NotifyTag(), value);
}

int ZMCtrl::ViewIndex(const CVideoCtx* video) const {
  return video == m_pVideo[1].get() ? 1 : 0;
}

bool ZMCtrl::SnapshotPending(int viewIndex) const {
  return viewIndex >= 0 && viewIndex < kViews && m_bSnapPending[viewIndex].load();
}

void ZMCtrl::SetPictureSize(int w, int h) {
  m_nPicW = w;
  m_nPicH = h;
}

void ZMCtrl::SetDrawSize(int w, int h) {
  m_nDrawW = w;
  m_nDrawH = h;
}

// Leaves out the five rightmost columns: a picture 1280 wide is shown from 0 to 1275.
PictureRect ZMCtrl::SourceRect() const { return {0, 0, m_nPicW.load() - 5, m_nPicH.load()}; }

void ZMCtrl::DrawOverlay(int viewIndex, PictureCanvas& canvas, const _frame_t& frame) {
  // Comes before the early return below, so a snapshot is also taken at normal speed and during a
  // stop request.
  if (std::string path; TakeSnapshotRequest(viewIndex, &path)) {
    const SnapshotOutcome out = TakeSnapshot(frame, m_nView.load(), path);
    AnswerSnapshot(out.written, out.path, out.error);
  }
  const uint32_t code = frame.speedCode;
  // Codes 0 and 1 carry no label, and a code above 9 would read past the table.
  if (code < 2 || code > 9 || m_bStopRequest.load()) return;
  static const char* factors[10] = {"", "", "2", "3", "4", "5", "1/2", "1/3", "1/4", "1/5"};
  const std::string label = std::string("X") + factors[code];
  const int drawW = m_nDrawW.load() > 0 ? m_nDrawW.load() : canvas.Width();
  // Keeps the label inside the visible half: at a draw width of 1280 it starts at 590 for the
  // left-half view, else at 1230.
  const int x = m_nView.load() == 1 ? drawW / 2 - 50 : drawW - 50;
  const bool small = m_nPicW.load() < 640 || m_nPicH.load() < 480;
  const int y = small ? 4 : 16;
  // 16.8 pt bold at the screen's 96 dpi is about 22 pixels high.
  const int pixels = m_nFontHeight * 96 / 720;
  canvas.DrawText(x, y, label, pixels, Rgb(0, 255, 0), true);
}

}  // namespace zm
