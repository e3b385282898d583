// The program's play controller: the list side (which source, the list of
// recordings, their order and groups) and the hand-over side (the frame
// record with time and GPS fix, the outputs, and the events turned into
// messages for the main window).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FrameRecord.h"
#include "GpsMatcher.h"
#include "PlayCtrl.h"
#include "ZMAVICodec.h"
#include "ZMCardAVICodec.h"
#include "ZMFileInfo.h"

namespace zm {

class ZMCtrl;
class QDiskSystem;

// Sees every frame of play (not the still pictures shown after an open, a
// seek or the end) and every sound chunk as they are handed to the outputs
// (the command-line player measures playback with it). Play thread.
class PlaybackObserver {
 public:
  virtual ~PlaybackObserver() = default;
  virtual void OnPresented(const PlayFrame& frame) = 0;
  virtual void OnSound(const PlayAudio& chunk, int latencyMs) = 0;
};

class MediaPlayCtrl : public PlayCtrl {
 public:
  static constexpr int kSourceFiles = 1;
  static constexpr int kSourceCard = 2;

  // `owner` gives the queues, outputs and message sink; `card` the card the
  // card readers open recordings on (the program's card when null).
  explicit MediaPlayCtrl(ZMCtrl* owner, QDiskSystem* card = nullptr);
  ~MediaPlayCtrl() override;

  // Closes what is open, empties the records and attaches the reader pair
  // of `kind` (2 card, anything else PC files).
  int SelectSource(int kind);
  // One recording: a PC file (opened for play when accepted) or a card
  // recording by catalog name (not opened). Number of records (0 or 1).
  int LoadFile(const std::string& path);
  // A PC folder, or the whole card catalog; orders and groups the records
  // and makes them the play list. Number of records.
  int LoadFileList(const std::string& folder);
  // The AVI files of `folder` (case-insensitive ".avi"), sorted by name.
  static int ScanFolder(const std::string& folder, std::vector<ListFileInfo>* out);

  ZMFileInfo* FirstFile(int* status);
  ZMFileInfo* NextFile(const ZMFileInfo* prev);
  const std::vector<ZMFileInfo>& Files() const { return m_vFiles; }
  int SourceKind() const { return m_nSourceKind; }

  // The camera data of the presenting recording.
  ZMAVICodecInstance* Current() const { return m_pCurrent; }
  int64_t StartTime() const { return m_tStart; }
  const GpsMatcher& Gps() const { return m_gps; }

  void SetObserver(PlaybackObserver* observer) { m_pObserver = observer; }

  // Orders records by start time, then regroups them by group key (groups in
  // the order of their earliest recording).
  static void OrderAndGroup(std::vector<ZMFileInfo>* files);

 protected:
  int OnVideoFrame(const PlayFrame& frame) override;
  int OnAudioFrame(const PlayAudio& chunk, int* latencyMs) override;
  int OnEvent(int code, uintptr_t param) override;

 private:
  void LoadCameraData(AVIDec* reader);
  void Post(uint32_t msg, uintptr_t value);
  // Posts a copy of `size` bytes that the receiver owns (and frees with delete[]).
  void PostCopy(uint32_t msg, const uint8_t* data, size_t size);
  // Hands the receiver a copy of the recording's converted GPS track.
  void PostTrack();
  bool StopRequested() const;

  ZMCtrl* m_pOwner;
  QDiskSystem* m_pCard;
  int m_nSourceKind = kSourceFiles;
  std::unique_ptr<ZMAVICodec> m_fileDec[3];
  std::unique_ptr<ZMCardAVICodec> m_cardDec[3];
  ZMAVICodecInstance* m_pCurrent = nullptr;
  std::vector<ZMFileInfo> m_vFiles;
  size_t m_nCursor = 0;

  // Hand-over state of the presenting recording.
  std::vector<uint8_t> m_header;
  int64_t m_tStart = 0;
  GpsMatcher m_gps;
  uint32_t m_nLastFrame = 0;
  _frame_t m_video;
  _frame_t m_audio;
  std::vector<uint8_t> m_gsBuf;
  uint8_t m_gsHeader[7] = {};
  std::atomic<PlaybackObserver*> m_pObserver{nullptr};
};

}  // namespace zm
