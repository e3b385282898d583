// Camera recordings for engine-level tests: one picture at 30 frames a
// second and a sine tone as IMA ADPCM, laid out as the camera writes them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CameraRecordingWriter.h"
#include "ImaAdpcm.h"
#include "JpegFixture.h"

namespace zm::test {

// Starts on 2026-03-04 at 10:`minute`:00, group key 5.
inline std::vector<uint8_t> ToneRecording(int seconds, uint8_t minute, int width, int height) {
  const auto frame = CameraFrame(EncodeTestFrame(width, height));
  CameraRecordingSettings s;
  s.width = static_cast<uint32_t>(width);
  s.height = static_cast<uint32_t>(height);
  const uint8_t start[6] = {26, 3, 4, 10, minute, 0};
  std::memcpy(s.start, start, 6);
  s.groupKey = 5;
  CameraRecordingWriter w(s);
  std::vector<int16_t> pcm(8080);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
  const auto chunk = ImaAdpcmEncode(pcm.data(), pcm.size(), 256);
  for (int sec = 0; sec < seconds; ++sec) {
    for (int f = 0; f < 30; ++f) w.AddVideoFrame(frame);
    w.AddAudioChunk(chunk);
  }
  return w.Finish();
}

}  // namespace zm::test
