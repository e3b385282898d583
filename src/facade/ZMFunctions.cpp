/*
 * Forwards plain function calls to a facade object, to its play controller or to the one
 * QDiskSystem instance, and does nothing or returns a fixed value when the object is missing.
 * Creating a facade also builds its background job source, whose callbacks lead back to that
 * facade. The facade and controller remembered by ZMCtrl_CreatePlayer serve the calls that name no
 * facade, such as volume, view and snapshot. A backup report travels from the job to the window
 * through a map guarded by a mutex.
 */
#include "ZMFunctions.h"

#include <map>
#include <mutex>

#include "BackupJob.h"
#include "CSourceBoxCtx.h"
#include "KmlJob.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"

namespace zm {
namespace {
// The program's facade once a play controller exists, and that controller.
ZMCtrl* g_facade = nullptr;
// Set in ZMCtrl_CreatePlayer and cleared together with g_facade. No mutex guards the two pointers,
// so they belong to the user-interface thread.
MediaPlayCtrl* g_player = nullptr;

// What the last backup of each facade reported (a full disk, the file it
// left incomplete), until the window takes it.
std::mutex g_reportsMx;
// The caller must hold g_reportsMx for as long as it uses the returned map or an iterator into it.
std::map<const ZMCtrl*, BackupReport>& Reports() {
  static std::map<const ZMCtrl*, BackupReport> reports;
  return reports;
}
}  // namespace

BackupReport ZMCtrl_TakeBackupReport(ZMCtrl* f) {
  std::lock_guard<std::mutex> lock(g_reportsMx);
  auto it = Reports().find(f);
  if (it == Reports().end()) return BackupReport();
  // Moved out before the erase destroys the entry; a second call then finds nothing and gets an
  // empty report.
  BackupReport r = std::move(it->second);
  Reports().erase(it);
  return r;
}

// The job's callbacks capture the raw pointer f, and the job is handed to f at the end, so they
// must not run after f is gone.
ZMCtrl* ZMCtrl_Create() {
  auto* f = new ZMCtrl();
  auto job = std::make_unique<CSourceBoxCtx>(
      [f](uint32_t msg, uintptr_t value, bool sync) {
        if (sync)
          f->Send(msg, value);
        else
          f->Post(msg, value);
      },
      std::string());
  job->SetBackupJob([f](JobContext& ctx) {
    BackupReport report;
    // The backup fills a local report without the mutex, so ZMCtrl_TakeBackupReport is not blocked
    // while files are copied.
    const bool ok = FATSaveByGroup(ctx, &report);
    // Kept before the job's last message is posted: whoever hears of the
    // end finds the report.
    std::lock_guard<std::mutex> lock(g_reportsMx);
    // Replaces a report of an earlier backup that nobody has taken.
    Reports()[f] = std::move(report);
    return ok;
  });
  // The controller is asked for when the export job is made, not now: at this point the facade has
  // none yet.
  job->SetKmlJobMaker([f] { return MakeKmlJob(f->Player()); });
  f->SetJobSource(std::move(job));
  return f;
}

void ZMCtrl_Destroy(ZMCtrl* f) {
  if (!f) return;
  f->CloseSource();
  {
    // The key is the facade's address, which a later facade may be given again. The braces release
    // the mutex before the delete, as the backup job locks it too.
    std::lock_guard<std::mutex> lock(g_reportsMx);
    Reports().erase(f);
  }
  if (f == g_facade) {
    g_facade = nullptr;
    g_player = nullptr;
  }
  delete f;
}

ZMCtrl* ZMCtrl_SetNotifyWindow(ZMCtrl* f, NotifySink* sink) {
  if (f) f->SetNotifySink(sink);
  return f;
}

void ZMCtrl_SetViewWindows(ZMCtrl* f, VideoSurface* view0, VideoSurface* view1) {
  if (f) f->SetViewSurfaces(view0, view1);
}

bool ZMCtrl_OpenSource(ZMCtrl* f, const std::string& address) { return f && f->OpenSource(address); }
void ZMCtrl_CloseSource(ZMCtrl* f) {
  if (f) f->CloseSource();
}

MediaPlayCtrl* ZMCtrl_CreatePlayer(ZMCtrl* f) {
  // Checked before f, so an existing controller is handed out even for a null or a different
  // facade.
  if (g_player) return g_player;
  if (!f) return nullptr;
  g_facade = f;
  g_player = f->CreatePlayer();
  return g_player;
}

void ZMCtrl_DestroyPlayer(MediaPlayCtrl* p) {
  // A pointer that is not the current controller is ignored, which makes a second call with the
  // same pointer harmless.
  if (!p || p != g_player || !g_facade) return;
  g_facade->DestroyPlayer();
  g_player = nullptr;
  g_facade = nullptr;
}

bool ZMCtrl_RequestSnapshot(const std::string& path) { return g_facade && g_facade->RequestSnapshot(path); }
void ZMCtrl_SetVolume(int level) {
  if (g_facade) g_facade->SetVolume(level);
}
void ZMCtrl_SetView(int selection) {
  if (g_facade) g_facade->SetView(selection);
}
void ZMCtrl_RepaintVideo() {
  if (g_facade) g_facade->RepaintVideo();
}

int ZMCtrl_CardOpen(const std::string& volume, const std::string& password) {
  if (!g_facade) return -99;
  ZMCtrl* f = g_facade;
  if (f->Disk().CheckPassword(volume, password) != 0) return -99;
  // Wired before Init, so the notice is in place by the time the card is open.
  QDiskSystem::Instance().SetCardGoneCallback(f->CardGoneNotice());
  return QDiskSystem::Instance().Init(volume);
}

bool ZMCtrl_IsCardOpen() { return QDiskSystem::Instance().IsCardOpen(); }
void ZMCtrl_CloseCard() { QDiskSystem::Instance().CloseCard(); }
int ZMCtrl_LoadCatalog() { return QDiskSystem::Instance().LoadFileEntry(); }
std::string ZMCtrl_SourceName(ZMCtrl* f) { return f ? f->SourceName() : std::string(); }

bool ZMCtrl_StartGroupJob(ZMCtrl* f, JobRequest* table, int count, int kind, int extra) {
  return f && f->StartGroupJob(table, count, kind, extra);
}

void ZMCtrl_SetDevicePath(ZMCtrl* f, const std::string& path) {
  if (f) f->SetDevicePath(path);
}

int ZMPlayer_LoadFile(MediaPlayCtrl* p, const std::string& path) { return p ? p->LoadFile(path) : 0; }
int ZMPlayer_LoadFileList(MediaPlayCtrl* p, const std::string& folder) { return p ? p->LoadFileList(folder) : 0; }
int ZMPlayer_OpenFile(MediaPlayCtrl* p, const std::string& path) { return p ? p->OpenFile(path) : -1; }
int ZMPlayer_CloseFile(MediaPlayCtrl* p) { return p ? p->CloseCurrent() : -1; }
ZMFileInfo* ZMPlayer_FirstFile(MediaPlayCtrl* p, int* status) { return p ? p->FirstFile(status) : nullptr; }
ZMFileInfo* ZMPlayer_NextFile(MediaPlayCtrl* p, const ZMFileInfo* record) {
  return p ? p->NextFile(record) : nullptr;
}

int ZMPlayer_Play(MediaPlayCtrl* p) {
  if (!p) return 1;
  // The facade learns the new state before the controller acts, here and in Stop and Pause: 0
  // stopped, 1 playing, 2 paused.
  if (g_facade) g_facade->SetPlayState(1);
  return p->Play();
}
bool ZMPlayer_IsPlaying(MediaPlayCtrl* p) { return p && p->IsPlaying(); }
// The controller answers: while it plays, its play thread closes each
// recording of a list as the next one takes over, and the reader is not
// asked then.
bool ZMPlayer_IsOpen(MediaPlayCtrl* p) { return p && p->IsOpen(); }
int ZMPlayer_Stop(MediaPlayCtrl* p) {
  if (!p) return 1;
  if (g_facade) g_facade->SetPlayState(0);
  return p->Stop();
}
int ZMPlayer_Pause(MediaPlayCtrl* p) {
  if (!p) return 1;
  if (g_facade) g_facade->SetPlayState(2);
  return p->Pause();
}
int ZMPlayer_Seek(MediaPlayCtrl* p, int frame) { return p ? p->Seek(frame) : 1; }
int ZMPlayer_PlayIndex(MediaPlayCtrl* p, int index) { return p ? p->PlayIndex(index) : -1; }
void ZMPlayer_SetSpeed(MediaPlayCtrl* p, int index) {
  if (!p) return;
  // An index outside 0 to 8 is not stored in the facade but still reaches the controller.
  if (g_facade && index >= 0 && index <= 8) g_facade->SetSpeedIndex(index);
  p->SetSpeed(index);
}
int ZMPlayer_SelectSource(MediaPlayCtrl* p, int kind) { return p ? p->SelectSource(kind) : -1; }

}  // namespace zm
