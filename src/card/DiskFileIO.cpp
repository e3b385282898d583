/*
 * Carries block transfers over one stdio stream, which Open replaces and Close gives up. Each
 * block moves as a single stdio item, so a partial transfer counts as a failure.
 */
#include "DiskFileIO.h"

#include <sys/types.h>

namespace zm {

void* DiskFileIO::Open(const char* name, const char* mode) {
  Close();
  m_bReadError = false;
  if (!name || !mode) return nullptr;
  m_pFile = std::fopen(name, mode);
  return m_pFile;
}

uint32_t DiskFileIO::Read(void* buffer, uint32_t len) {
  if (!m_pFile) return 0;
  if (std::fread(buffer, len, 1, m_pFile) == 1) return len;
  // Set for a stream error only; a block cut short by the end of the file also returns 0 but
  // leaves the flag alone.
  if (std::ferror(m_pFile)) m_bReadError = true;
  return 0;
}

int32_t DiskFileIO::Write(const void* buffer, uint32_t len) {
  if (!m_pFile || len == 0) return 0;
  // A full disk may only show when the stream's buffer is flushed.
  if (std::fwrite(buffer, len, 1, m_pFile) != 1 || std::fflush(m_pFile) != 0) return -1;
  return static_cast<int32_t>(len);
}

int64_t DiskFileIO::Seek(int64_t offset, int whence) {
  if (!m_pFile) return -1;
  const int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  if (fseeko(m_pFile, static_cast<off_t>(offset), w) != 0) return -1;
  return ftello(m_pFile);
}

int64_t DiskFileIO::Tell(int whence) {
  if (!m_pFile) return -1;
  if (whence != 2) return ftello(m_pFile);
  // Measuring the size moves the stream to its end, so the position is saved here and restored
  // below.
  const off_t here = ftello(m_pFile);
  if (fseeko(m_pFile, 0, SEEK_END) != 0) return -1;
  const off_t size = ftello(m_pFile);
  fseeko(m_pFile, here, SEEK_SET);
  return size;
}

int DiskFileIO::Close() {
  if (!m_pFile) return 0;
  std::fflush(m_pFile);
  const int r = std::fclose(m_pFile);
  m_pFile = nullptr;
  return r;
}

}  // namespace zm
