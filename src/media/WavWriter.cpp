/*
 * Streams samples behind a 44-byte header whose two size fields stay zero until Close seeks back
 * and fills them in, with m_bOk remembering a failure from any step.
 */
#include "WavWriter.h"

#include <cstring>

#include "Bytes.h"

namespace zm {

bool WavWriter::Open(const std::string& path, uint32_t sampleRate) {
  Close();
  m_pFile = std::fopen(path.c_str(), "wb");
  if (!m_pFile) return false;
  m_bytes = 0;
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);  // PCM
  put_le16(h + 22, 1);  // mono
  put_le32(h + 24, sampleRate);
  // Bytes per second at two bytes a sample: 8000 Hz gives 16000.
  put_le32(h + 28, sampleRate * 2);
  put_le16(h + 32, 2);
  put_le16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  m_bOk = std::fwrite(h, sizeof h, 1, m_pFile) == 1;
  return m_bOk;
}

bool WavWriter::Write(const uint8_t* pcm16le, uint32_t bytes) {
  if (!m_pFile) return false;
  if (bytes && std::fwrite(pcm16le, bytes, 1, m_pFile) != 1) m_bOk = false;
  m_bytes += bytes;
  return m_bOk;
}

bool WavWriter::Close() {
  if (!m_pFile) return true;
  uint8_t n[4];
  // The RIFF size is data + 36 and must fit 32 bits: 0xFFFFFFDB + 36 = 0xFFFFFFFF.
  const uint32_t data = static_cast<uint32_t>(m_bytes > 0xFFFFFFDBull ? 0xFFFFFFDBull : m_bytes);
  put_le32(n, data + 36);
  m_bOk = m_bOk && std::fseek(m_pFile, 4, SEEK_SET) == 0 && std::fwrite(n, 4, 1, m_pFile) == 1;
  put_le32(n, data);
  m_bOk = m_bOk && std::fseek(m_pFile, 40, SEEK_SET) == 0 && std::fwrite(n, 4, 1, m_pFile) == 1;
  // fclose stands first so that it runs even after an earlier failure.
  m_bOk = (std::fclose(m_pFile) == 0) && m_bOk;
  m_pFile = nullptr;
  return m_bOk;
}

}  // namespace zm
