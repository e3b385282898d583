// FileIOInstance over an ordinary PC file (a stdio stream).
#pragma once

#include <cstdio>

#include "FileIOInstance.h"

namespace zm {

class DiskFileIO : public FileIOInstance {
 public:
  DiskFileIO() = default;
  DiskFileIO(const DiskFileIO&) = delete;
  DiskFileIO& operator=(const DiskFileIO&) = delete;
  ~DiskFileIO() override { Close(); }

  // Closes a file still open, then opens `name` with the stdio mode text.
  void* Open(const char* name, const char* mode) override;
  uint32_t Read(void* buffer, uint32_t len) override;
  // Writes one block and flushes; len, 0 for len 0 or closed, -1 on failure.
  int32_t Write(const void* buffer, uint32_t len) override;
  int64_t Seek(int64_t offset, int whence) override;
  // Closed: -1; whence 2: the file size (position kept); else the position.
  int64_t Tell(int whence) override;
  int Close() override;
  int IsOpen() override { return m_pFile != nullptr; }
  bool ReadError() const override { return m_bReadError; }

 private:
  FILE* m_pFile = nullptr;
  bool m_bReadError = false;
};

}  // namespace zm
