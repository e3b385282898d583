// A recording read straight from the card: the AVI reader on a view of a
// recording area, and the camera's header, G-sensor and GPS blocks read from
// their fixed places in that area. The card is a camera-formatted card in
// memory; the input fills the first recording area.
//
// Input sections: the bytes at the start of the area, the bytes at the
// G-sensor block, the bytes at the GPS block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CameraRecords.h"
#include "CardImageBuilder.h"
#include "FuzzSupport.h"
#include "QDiskSystem.h"
#include "ZMCardAVICodec.h"

using namespace zm;

namespace {

struct Card {
  fuzz::MemHost host{"/fuzz/card.img", fuzz::BuildCameraCard(4 * kGiB)};
  QDiskSystem disk;
  int64_t area = 0;
  Card() {
    fuzz::InstallHost(&host);
    if (disk.Init(host.Name()) != QDiskSystem::kOk) std::abort();
    const auto entries = disk.GetFileEntries();
    if (entries.empty()) std::abort();
    area = disk.AreaStart(entries[0]);
  }
};

Card& TheCard() {
  static Card* card = new Card;  // lives to the end; its watcher keeps running
  return *card;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheCard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Card& card = TheCard();
  fuzz::MemImage& image = card.host.Image();
  image.Reset();
  const auto s = fuzz::SplitSections(data, size, 3);
  image.Put(card.area, s[0].data, s[0].size);
  image.Put(card.area + camera_avi::kGSensorBlock, s[1].data, s[1].size);
  image.Put(card.area + camera_avi::kGpsBlock, s[2].data, s[2].size);

  ZMCardAVICodec codec(&card.disk);
  uint32_t n = 0;
  (void)codec.ReadHeader(&n);  // closed: must fail cleanly
  if (codec.Open("PICT0001", true) == 0) {
    (void)codec.ReadHeader(&n);
    uint8_t header[kGSensorHeaderSize];
    auto g = codec.ReadGSensorData(&n, header);
    for (uint32_t off = 0; g && off + kGSensorSampleSize <= n; off += kGSensorSampleSize)
      (void)ParseGSensorSample(g.get() + off);
    auto gps = codec.ReadGPSData(&n);
    if (gps) (void)ConvertGpsTrack(gps.get(), n);

    VideoFrameBuffer* frame = nullptr;
    AudioChunk* audio = nullptr;
    for (int i = 0; i < 90; ++i) {
      const int v = codec.ReadNextVideoFrame(&frame);
      if (i % 30 == 29) (void)codec.ReadAudioChunk(&audio);
      if (v == -1) break;
    }
    if (codec.SeekVideo(static_cast<int>(codec.GetTotalFrames() / 2)) >= 0)
      (void)codec.ReadNextVideoFrame(&frame);
    codec.ReleaseVideoFrame(frame);
    codec.FreeAudioChunk(audio);
    codec.Close();
  }
  if (image.WrittenSectors().size() != 0) std::abort();  // reading never writes the card
  return 0;
}
