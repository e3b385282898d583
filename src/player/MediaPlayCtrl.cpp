/*
 * Turns a PC folder or the card's catalog into an ordered list of recordings, and passes what the
 * base class plays on to the outputs and the message sink. Loading copies part of each recording's
 * header into a record, sorts and groups the records, and gives their paths to SetList. During
 * play the base class calls back: the opened event loads start time, GPS and G-sensor data, and
 * later frames are stamped from that state. Frames arrive on the play thread, or on the caller's
 * thread for a still picture after an open or seek, when the play thread has already been stopped.
 */
#include "MediaPlayCtrl.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "CAudioCtx.h"
#include "CVideoCtx.h"
#include "CameraRecords.h"
#include "Clock.h"
#include "DebugTrace.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "ZMCtrl.h"

namespace zm {

MediaPlayCtrl::MediaPlayCtrl(ZMCtrl* owner, QDiskSystem* card)
    : m_pOwner(owner), m_pCard(card ? card : &QDiskSystem::Instance()) {
  QDiskSystem* disk = m_pCard;
  // Readers 0 and 1 are the pair the base class plays with, one presenting while the other
  // preloads the next list entry. Reader 2 only reads headers while a list is built, so loading
  // does not disturb an open recording.
  for (int i = 0; i < 3; ++i) {
    m_fileDec[i] = std::make_unique<ZMAVICodec>();
    m_cardDec[i] = std::make_unique<ZMCardAVICodec>(disk);
  }
  m_video.ftype = ft_mjpeg;
  m_audio.ftype = ft_imaadpcm;
  SelectSource(kSourceFiles);
}

// Shutdown has to run here and not only in the base destructor: the play thread calls the
// overrides of this class and uses the readers it owns, and both are gone by the time the base
// destructor runs. It also clears the base's reader pointers, so the second Shutdown there finds
// nothing to close.
MediaPlayCtrl::~MediaPlayCtrl() { Shutdown(); }

void MediaPlayCtrl::Post(uint32_t msg, uintptr_t value) {
  if (m_pOwner) m_pOwner->Post(msg, value);
}

void MediaPlayCtrl::PostCopy(uint32_t msg, const uint8_t* data, size_t size) {
  // Without a receiver nobody would free the copy.
  if (!m_pOwner || !m_pOwner->Notify()) return;
  auto* copy = new uint8_t[size > 0 ? size : 1];
  if (size > 0) std::memcpy(copy, data, size);
  Post(msg, reinterpret_cast<uintptr_t>(copy));
}

// The receiver gets its own heap vector and must delete it as a vector, not with delete[] like the
// blocks of PostCopy. A copy is needed because m_gps is cleared and refilled when the next
// recording opens.
void MediaPlayCtrl::PostTrack() {
  if (!m_pOwner || !m_pOwner->Notify()) return;
  auto* track = new std::vector<_GpsValEntry>(m_gps.Track());
  Post(UM_GPS_TRACK, reinterpret_cast<uintptr_t>(track));
}

bool MediaPlayCtrl::StopRequested() const { return m_pOwner && m_pOwner->StopRequest(); }

// ---------------------------------------------------------------- list side

int MediaPlayCtrl::SelectSource(int kind) {
  // Close waits for the play, reader and preload threads, so none of them still uses the old pair.
  // It also leaves the base without a current reader, which is why both branches must end in
  // Attach.
  Close();
  m_vFiles.clear();
  m_nCursor = 0;
  if (kind == kSourceCard) {
    m_nSourceKind = kSourceCard;
    Attach(m_cardDec[0].get(), m_cardDec[1].get());
  } else {
    m_nSourceKind = kSourceFiles;
    Attach(m_fileDec[0].get(), m_fileDec[1].get());
  }
  return 0;
}

// Appends to `out` and returns its total size, so entries already in it are counted too. A folder
// that cannot be opened adds nothing.
int MediaPlayCtrl::ScanFolder(const std::string& folder, std::vector<ListFileInfo>* out) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return static_cast<int>(out->size());
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Requires at least one character before the extension: "a.avi" passes, a bare ".avi" does
    // not.
    if (name.size() < 5) continue;
    std::string ext = name.substr(name.size() - 4);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold in non-ASCII names.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".avi") names.push_back(name);
  }
  ::closedir(d);
  // readdir returns names in no particular order. The sort makes the result repeatable, and
  // OrderAndGroup keeps it for recordings with equal start times.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The size travels as low and high 32-bit words: 5 GiB becomes 0x40000000 and 1.
    out->push_back({path, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32)});
  }
  return static_cast<int>(out->size());
}

// Sorted records with the keys 7, 3, 7, 3 come out as 7, 7, 3, 3, each group keeping its time
// order. The sort has to come first, since the grouping pass takes the groups in the order it
// meets them.
void MediaPlayCtrl::OrderAndGroup(std::vector<ZMFileInfo>* files) {
  std::stable_sort(files->begin(), files->end(), [](const ZMFileInfo& a, const ZMFileInfo& b) {
    return CameraTimeToSeconds(a.Start()) < CameraTimeToSeconds(b.Start());
  });
  std::vector<ZMFileInfo> grouped;
  grouped.reserve(files->size());
  std::vector<bool> taken(files->size(), false);
  for (size_t i = 0; i < files->size(); ++i) {
    if (taken[i]) continue;
    // Copied by value because record i itself is moved out in the first round of the inner loop.
    // The `taken` flags then keep moved-out records from being looked at again.
    const uint16_t key = (*files)[i].GroupKey();
    for (size_t j = i; j < files->size(); ++j) {
      if (!taken[j] && (*files)[j].GroupKey() == key) {
        taken[j] = true;
        grouped.push_back(std::move((*files)[j]));
      }
    }
  }
  *files = std::move(grouped);
}

int MediaPlayCtrl::LoadFile(const std::string& path) {
  m_vFiles.clear();
  m_nCursor = 0;
  uint32_t size = 0;
  if (m_nSourceKind == kSourceCard) {
    ZMCardAVICodec& reader = *m_cardDec[2];
    if (reader.Open(path.c_str(), false) == 0) {
      auto header = reader.ReadHeader(&size);
      reader.Close();
      // A card recording must have a header of exactly this size, while a PC file below is only
      // refused when its header is shorter.
      if (header && size == kRecordingHeaderSize) {
        ZMFileInfo info;
        std::memcpy(info.info, header.get() + 4, 32);
        info.path = path;
        m_vFiles.push_back(info);
        return 1;
      }
    }
    DebugTrace("%s is not ZM AVI format \n", path.c_str());
    return 0;
  }
  ZMAVICodec& reader = *m_fileDec[2];
  if (reader.Open(path.c_str(), true) != 0) return 0;
  auto header = reader.ReadHeader(&size);
  reader.Close();
  if (!header) return 0;
  if (size < kRecordingHeaderSize) {
    DebugTrace("MediaPlayCtrl::LoadFile - %s is Old ZM AVI Header Format \n", path.c_str());
    return 0;
  }
  // A backup keeps the recording's own resolution, whichever the camera used.
  if (!IsCameraResolution(header[rec_header::kResolution])) return 0;
  struct stat st {};
  ::stat(path.c_str(), &st);
  ZMFileInfo info;
  std::memcpy(info.info, header.get() + 4, 32);
  const uint32_t mib = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu) >> 20;
  put_le16(info.info + ZMFileInfo::kSizeMiB, static_cast<uint16_t>(mib));
  info.info[ZMFileInfo::kLockFlags] = 0;
  info.path = path;
  info.sizeWord = mib;
  info.spareWord = 0;
  m_vFiles.push_back(info);
  // Runs the opened and frame count events and shows the first picture before returning, all on
  // the caller's thread.
  OpenFile(path);
  return 1;
}

int MediaPlayCtrl::LoadFileList(const std::string& folder) {
  m_vFiles.clear();
  m_nCursor = 0;
  uint32_t size = 0;
  if (m_nSourceKind == kSourceCard) {
    for (const DirFileEntry& e : m_pCard->GetFileEntries()) {
      const std::string name = e.Name();
      ZMCardAVICodec& reader = *m_cardDec[2];
      std::unique_ptr<uint8_t[]> header;
      if (reader.Open(name.c_str(), false) == 0) header = reader.ReadHeader(&size);
      reader.Close();
      if (!header || size != kRecordingHeaderSize) {
        DebugTrace("MediaPlayCtrl::LoadFileList - %s is not ZM AVI format \n", name.c_str());
        continue;
      }
      // These two bytes come from the catalog entry, not from the recording's header. They must be
      // replaced before the copy below, which takes header bytes 4 to 35, so they land at 12 and
      // 22 of the record.
      header[16] = e.raw[12];
      header[26] = e.raw[11];
      ZMFileInfo info;
      std::memcpy(info.info, header.get() + 4, 32);
      info.path = name;
      info.sizeWord = e.Size();
      m_vFiles.push_back(info);
    }
  } else {
    if (folder.empty()) return 0;
    std::vector<ListFileInfo> hits;
    if (ScanFolder(folder, &hits) == 0) return 0;
    for (const auto& hit : hits) {
      ZMAVICodec& reader = *m_fileDec[2];
      std::unique_ptr<uint8_t[]> header;
      size = 0;
      if (reader.Open(hit.path.c_str(), false) == 0) header = reader.ReadHeader(&size);
      reader.Close();
      if (!header) {
        DebugTrace("MediaPlayCtrl::LoadFileList - %s doesn't have ZM AVI header \n", hit.path.c_str());
        continue;
      }
      if (size < kRecordingHeaderSize) {
        DebugTrace("MediaPlayCtrl::LoadFileList - %s is Old ZM AVI Header Format \n", hit.path.c_str());
        continue;
      }
      const uint8_t code = header[rec_header::kResolution];
      if (!IsCameraResolution(code)) continue;
      ZMFileInfo info;
      std::memcpy(info.info, header.get() + 4, 32);
      // Joins the two words of ScanFolder again; 157286400 bytes are stored as 150 MiB.
      const uint64_t bytes = hit.word0 | (static_cast<uint64_t>(hit.word1) << 32);
      put_le16(info.info + ZMFileInfo::kSizeMiB, static_cast<uint16_t>(bytes / 1048576));
      info.info[ZMFileInfo::kLockFlags] = 0;
      // With the same key everywhere, PC files form a single group and OrderAndGroup leaves them
      // purely in order of start time.
      put_le16(info.info + ZMFileInfo::kGroupKey, 0);
      info.path = hit.path;
      m_vFiles.push_back(info);
    }
  }
  if (m_vFiles.empty()) {
    // Empties the play list as well, so that PlayIndex cannot reach entries of the previous one.
    SetList({});
    return 0;
  }
  OrderAndGroup(&m_vFiles);
  std::vector<ListFileInfo> list;
  list.reserve(m_vFiles.size());
  // Built after the grouping, so index i of the play list and m_vFiles[i] are the same recording.
  for (const auto& f : m_vFiles) list.push_back({f.path, f.sizeWord, f.spareWord});
  SetList(std::move(list));
  return static_cast<int>(m_vFiles.size());
}

ZMFileInfo* MediaPlayCtrl::FirstFile(int* status) {
  if (status) *status = 0;
  m_nCursor = 0;
  return m_vFiles.empty() ? nullptr : &m_vFiles[0];
}

// `prev` is compared by address, so it must come from the current m_vFiles; loading again
// invalidates it. The cursor makes a plain walk quick, and any other record is searched for. A
// null or unknown `prev` ends the walk with null.
ZMFileInfo* MediaPlayCtrl::NextFile(const ZMFileInfo* prev) {
  if (m_nCursor < m_vFiles.size() && &m_vFiles[m_nCursor] == prev) {
    ++m_nCursor;
  } else {
    size_t i = 0;
    while (i < m_vFiles.size() && &m_vFiles[i] != prev) ++i;
    m_nCursor = i < m_vFiles.size() ? i + 1 : m_vFiles.size();
  }
  return m_nCursor < m_vFiles.size() ? &m_vFiles[m_nCursor] : nullptr;
}

// ---------------------------------------------------------------- hand-over

// The outputs take the payload where the frame reader put it: it stays valid
// during the call, and the video output keeps its own copy for repaints.
int MediaPlayCtrl::OnVideoFrame(const PlayFrame& frame) {
  m_video.pData = frame.data;
  m_video.fsize = frame.size;
  m_video.ftype = ft_mjpeg;
  // Whole seconds: a pts of 2500000000 ns gives the start time plus 2. Without a usable header
  // m_tStart is 0 and the time counts from the start of the recording.
  m_video.time = frame.pts / 1000000000 + m_tStart;
  m_video.posFrame = frame.frameNo;
  m_video.speedCode = m_pOwner ? static_cast<uint32_t>(m_pOwner->SpeedCodeNow()) : 1;
  m_gps.Match(frame.frameNo, &m_video.gpsState, m_video.gps);
  if (CVideoCtx* out = m_pOwner ? m_pOwner->Video(0) : nullptr) out->Deliver(m_video);
  // The pointer is loaded once into a local, because SetObserver may change it between the test
  // and the call.
  if (PlaybackObserver* o = m_pObserver.load(); o && !ShowingStill()) o->OnPresented(frame);
  m_nLastFrame = frame.frameNo;
  return 0;
}

int MediaPlayCtrl::OnAudioFrame(const PlayAudio& chunk, int* latencyMs) {
  *latencyMs = 0;
  m_audio.pData = chunk.data;
  m_audio.fsize = chunk.size;
  m_audio.ftype = ft_imaadpcm;
  m_audio.time = chunk.pts;
  m_audio.speedCode = m_pOwner ? static_cast<uint32_t>(m_pOwner->SpeedCodeNow()) : 1;
  CAudioCtx* out = m_pOwner ? m_pOwner->Audio() : nullptr;
  const int played = out ? out->Process(m_audio, latencyMs) : -1;
  if (PlaybackObserver* o = m_pObserver.load()) o->OnSound(chunk, *latencyMs);
  // Anything but 0 tells the play thread that no sound is playing; it then ignores the latency and
  // lets the pictures keep their own clock.
  return played == 0 ? 0 : -1;
}

// Everything is reset before the first early return, so a recording without camera data does not
// show its predecessor's. When the play thread moves on in a list, this runs under the base
// class's switch lock, because the frame reader is already using the same file position.
void MediaPlayCtrl::LoadCameraData(AVIDec* reader) {
  m_pCurrent = dynamic_cast<ZMAVICodecInstance*>(reader);
  m_header.clear();
  m_tStart = 0;
  m_gps.Clear();
  m_gsBuf.clear();
  std::memset(m_gsHeader, 0, sizeof m_gsHeader);
  if (!m_pCurrent) return;
  uint32_t size = 0;
  if (auto header = m_pCurrent->ReadHeader(&size); header && size == kRecordingHeaderSize) {
    m_header.assign(header.get(), header.get() + size);
    m_tStart = CameraTimeToSeconds(header.get() + rec_header::kStart);
  }
  size = 0;
  if (auto gps = m_pCurrent->ReadGPSData(&size); gps && size >= kGpsRawRecordSize) m_gps.Load(gps.get(), size);

  size = 0;
  uint8_t header[kGSensorHeaderSize] = {};
  auto samples = m_pCurrent->ReadGSensorData(&size, header);
  if (!samples || size == 0) {
    // The header is all zero here, so the receiver learns that this recording has no samples.
    PostCopy(UM_GSENSOR_HEADER, m_gsHeader, sizeof m_gsHeader);
    return;
  }
  std::memcpy(m_gsHeader, header, sizeof header);
  put_le32(m_gsHeader, size);
  m_gsBuf.assign(size - size % kGSensorSampleSize, 0);
  put_le32(m_gsHeader, static_cast<uint32_t>(m_gsBuf.size()));  // whole samples only: what the receiver gets
  for (size_t off = 0; off < m_gsBuf.size(); off += kGSensorSampleSize) {
    GSensorSample s = ParseGSensorSample(samples.get() + off);
    // Each axis has its own sensitivity byte, adding 5 % per step. With 20 the factor is 2: 300
    // becomes 600, and 700 becomes 1400 and is limited to 1024.
    auto scale = [](int v, uint8_t sens) {
      const double x = std::trunc((sens * 0.05 + 1) * v);
      return static_cast<int16_t>(std::clamp(x, -1024.0, 1024.0));
    };
    s.x = scale(s.x, m_gsHeader[4]);
    s.y = scale(s.y, m_gsHeader[5]);
    s.z = scale(s.z, m_gsHeader[6]);
    PutGSensorSample(s, m_gsBuf.data() + off);
  }
  PostCopy(UM_GSENSOR_HEADER, m_gsHeader, sizeof m_gsHeader);
  PostCopy(UM_GSENSOR_DATA, m_gsBuf.data(), m_gsBuf.size());
}

// The return value counts only for kEvSwitching, where 1 makes the play thread leave its loop
// before it closes the current recording. What `param` holds depends on the code: a reader, a
// number, or a pointer valid only during the call.
int MediaPlayCtrl::OnEvent(int code, uintptr_t param) {
  CAudioCtx* audio = m_pOwner ? m_pOwner->Audio() : nullptr;
  switch (code) {
    case kEvOpened: {
      auto* reader = reinterpret_cast<AVIDec*>(param);
      if (m_pOwner) {
        m_pOwner->SetPal(reader->GetFrameRate() == 25);
        if (CVideoCtx* v = m_pOwner->Video(0)) v->ClearPicture();
        m_pOwner->ClearSnapshotState();
      }
      const uint8_t* wave = reader->GetWaveFormat();
      // A format tag of 0 leaves the audio output's format as it was. The offsets are those of
      // WAVEFORMATEX: tag, channels, sample rate and bits per sample.
      if (audio && wave && get_le16(wave) != 0)
        audio->SetFormat(get_le16(wave), get_le16(wave + 2), get_le32(wave + 4), get_le16(wave + 14));
      LoadCameraData(reader);
      PostTrack();
      m_nLastFrame = 0;
      return 0;
    }
    case kEvClosed:
      if (m_pOwner) {
        m_pOwner->ClearSnapshotState();
        if (CVideoCtx* v = m_pOwner->Video(0)) v->ClearPicture();
      }
      // Sent only if samples were handed over; a length of 0 tells the receiver they no longer
      // apply.
      if (!m_gsBuf.empty()) {
        put_le32(m_gsHeader, 0);
        PostCopy(UM_GSENSOR_HEADER, m_gsHeader, sizeof m_gsHeader);
      }
      return 0;
    case kEvPlayStarted:
      return 0;
    case kEvPaused:
    case kEvStopped:
      if (audio) audio->Flush();
      return 0;
    case kEvEndOfData: {
      // Every frame was handed to the outputs during play: nothing to drain.
      if (StopRequested()) return 1;
      Post(UM_PLAY_ENDED, 0);
      if (audio) audio->Flush();
      return 0;
    }
    case kEvSeekDone: {
      const uint32_t frame = static_cast<uint32_t>(param);
      // The position is already known when the target is the frame last shown. After an open
      // m_nLastFrame is 0, and kEvFrameCount posts position 0 itself.
      if (frame == m_nLastFrame) return 0;
      m_gps.Seek(frame, &m_video.gpsState, m_video.gps);
      Post(UM_POSITION, frame);
      return 0;
    }
    case kEvFrameCount:
      Post(UM_FRAME_COUNT, param);
      Post(UM_SLIDER_RESET, 0);
      Post(UM_POSITION, 0);
      return 0;
    case kEvSwitching:
      return StopRequested() ? 1 : 0;
    case kEvListEntry:
      Post(UM_NEXT_FILE, 0);
      return 0;
    case kEvSpeedChanged:
      // Sound is played at normal speed only, so what is still queued must not run on into a
      // faster or slower one.
      if (audio && *reinterpret_cast<const int*>(param) != kNormalSpeed) audio->Flush();
      return 0;
    default:
      return 0;
  }
}

}  // namespace zm
