// Writes 16-bit PCM mono WAVE files, sample data streamed in, header
// completed on Close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zm {

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { Close(); }

  // False (with errno set by the host) when the file cannot be created.
  bool Open(const std::string& path, uint32_t sampleRate);
  // Appends little-endian 16-bit samples. False on a failed write.
  bool Write(const uint8_t* pcm16le, uint32_t bytes);
  // Fills in the sizes and closes; false when that failed.
  bool Close();
  uint64_t DataBytes() const { return m_bytes; }

 private:
  FILE* m_pFile = nullptr;
  uint64_t m_bytes = 0;
  bool m_bOk = true;
};

}  // namespace zm
