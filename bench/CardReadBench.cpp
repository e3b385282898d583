// Reads every video frame and audio chunk of one recording straight from a
// card (image or device) through the card recording reader, and prints the
// best wall time of several passes in milliseconds.
//   card_read_bench CARD NAME [PASSES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HostStorage.h"
#include "QDiskSystem.h"
#include "ZMCardAVICodec.h"

using namespace zm;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: card_read_bench CARD NAME [PASSES]\n");
    return 2;
  }
  const std::string card = argv[1], name = argv[2];
  const int passes = argc > 3 ? std::atoi(argv[3]) : 5;
  std::string why;
  if (!Host().RegisterCard(card, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  QDiskSystem& disk = QDiskSystem::Instance();
  if (disk.Init(card) != 0) {
    std::fprintf(stderr, "%s: not a camera card\n", card.c_str());
    return 1;
  }
  double best = 1e300;
  uint64_t bytes = 0;
  int frames = 0, chunks = 0;
  for (int p = 0; p < passes; ++p) {
    const auto t0 = std::chrono::steady_clock::now();
    ZMCardAVICodec rec(&disk);
    if (rec.Open(name.c_str(), true) != 0) {
      std::fprintf(stderr, "%s: no recording %s\n", card.c_str(), name.c_str());
      return 1;
    }
    VideoFrameBuffer* frame = nullptr;
    AudioChunk* audio = nullptr;
    frames = chunks = 0;
    bytes = 0;
    for (int rc; (rc = rec.ReadNextVideoFrame(&frame)) != -1;)
      if (rc == 0) ++frames, bytes += frame->dataSize;
    for (int rc; (rc = rec.ReadAudioChunk(&audio)) != -1;)
      if (rc == 0) ++chunks, bytes += audio->dataSize;
    if (frame) frame->Release();
    AudioChunk::Free(audio);
    rec.Close();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  std::fprintf(stderr, "%s %s: %d frames, %d audio chunks, %.1f MB\n", card.c_str(), name.c_str(), frames, chunks,
               bytes / 1e6);
  std::printf("%.3f\n", best);
  disk.CloseCard();
  return 0;
}
