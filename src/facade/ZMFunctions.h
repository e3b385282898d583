// The flat function layer the main window calls: a facade F and the one
// play controller P. User-interface thread.
#pragma once

#include <string>

#include "BackupJob.h"
#include "JobTypes.h"
#include "MediaPlayCtrl.h"
#include "ZMCtrl.h"

namespace zm {

// A facade with its background job thread (backup, delete, unlock, repair,
// KML export).
ZMCtrl* ZMCtrl_Create();
// Closes the source, then destroys the facade and everything it owns.
void ZMCtrl_Destroy(ZMCtrl* f);
ZMCtrl* ZMCtrl_SetNotifyWindow(ZMCtrl* f, NotifySink* sink);
void ZMCtrl_SetViewWindows(ZMCtrl* f, VideoSurface* view0, VideoSurface* view1);
bool ZMCtrl_OpenSource(ZMCtrl* f, const std::string& address);
void ZMCtrl_CloseSource(ZMCtrl* f);
// Creates the play controller once; later calls hand out the same one.
MediaPlayCtrl* ZMCtrl_CreatePlayer(ZMCtrl* f);
void ZMCtrl_DestroyPlayer(MediaPlayCtrl* p);
bool ZMCtrl_RequestSnapshot(const std::string& path);
void ZMCtrl_SetVolume(int level);
void ZMCtrl_SetView(int selection);
void ZMCtrl_RepaintVideo();
// Opens the card holding `volume` (device node or image path) once
// `password` matches the card's (any password when it has none): the card
// layer's result (0, or a negative code), with the card-lost message wired;
// -99 without a facade or when the password check fails.
int ZMCtrl_CardOpen(const std::string& volume, const std::string& password = std::string());
bool ZMCtrl_IsCardOpen();
void ZMCtrl_CloseCard();
int ZMCtrl_LoadCatalog();
std::string ZMCtrl_SourceName(ZMCtrl* f);
// Kinds: 4 backup, 6 delete, 7 unlock, 8 repair, 9 KML export; `extra` is
// the backup channel (3 both cameras, 1 left, 2 right). The table stays the
// caller's until 8025 or 8032 arrives.
bool ZMCtrl_StartGroupJob(ZMCtrl* f, JobRequest* table, int count, int kind, int extra);
// What the facade's last backup job reported (a full output disk, the file
// left incomplete), once; empty when there is none. Any thread.
BackupReport ZMCtrl_TakeBackupReport(ZMCtrl* f);
// The card's volume (device node or image path) the jobs work on.
void ZMCtrl_SetDevicePath(ZMCtrl* f, const std::string& path);

int ZMPlayer_LoadFile(MediaPlayCtrl* p, const std::string& path);
int ZMPlayer_LoadFileList(MediaPlayCtrl* p, const std::string& folder);
int ZMPlayer_OpenFile(MediaPlayCtrl* p, const std::string& path);
int ZMPlayer_CloseFile(MediaPlayCtrl* p);
ZMFileInfo* ZMPlayer_FirstFile(MediaPlayCtrl* p, int* status);
ZMFileInfo* ZMPlayer_NextFile(MediaPlayCtrl* p, const ZMFileInfo* record);
int ZMPlayer_Play(MediaPlayCtrl* p);
bool ZMPlayer_IsPlaying(MediaPlayCtrl* p);
bool ZMPlayer_IsOpen(MediaPlayCtrl* p);
int ZMPlayer_Stop(MediaPlayCtrl* p);
int ZMPlayer_Pause(MediaPlayCtrl* p);
int ZMPlayer_Seek(MediaPlayCtrl* p, int frame);
int ZMPlayer_PlayIndex(MediaPlayCtrl* p, int index);
void ZMPlayer_SetSpeed(MediaPlayCtrl* p, int index);
int ZMPlayer_SelectSource(MediaPlayCtrl* p, int kind);

}  // namespace zm
