// A file-like view on a byte range of the card (one recording area), with a
// one-sector cache for the many small header reads of the container reader.
#pragma once

#include <cstdint>

#include "FileIOInstance.h"
#include "RawDevice.h"

namespace zm {

class QDiskSystem;

class QDiskFileIO : public FileIOInstance, public RawDevice {
 public:
  // A view whose Open asks the program's card for the named recording.
  QDiskFileIO();
  // A view that opens recordings through `card`; null: Open always fails.
  explicit QDiskFileIO(QDiskSystem* card);
  // Closes the view (and leaves the card's open list) when still open.
  ~QDiskFileIO() override;

  // Sets the device range of the view and rewinds it.
  void SetView(int64_t base, uint32_t size);

  // mode 'r' or 'w' (first character); the card opens the catalog entry
  // called `name` on this view. Returns the handle value or null.
  void* Open(const char* name, const char* mode) override;
  // Returns len, or 0 (position unchanged) when the device read fails or
  // the bytes asked for are not all inside the view.
  uint32_t Read(void* buffer, uint32_t len) override;
  // Read-modify-write of the covering sectors; -1 past the end of the view.
  int32_t Write(const void* buffer, uint32_t len) override;
  // whence 2 returns the view size and leaves the position; otherwise the
  // position becomes `offset` (from the start of the view), or -1 and the
  // position stays when `offset` is negative.
  int64_t Seek(int64_t offset, int whence) override;
  // whence 2: the view size; otherwise the low 32 bits of the position.
  int64_t Tell(int whence) override;
  int Close() override;
  int IsOpen() override;
  bool ReadError() const override { return m_bReadError; }

  int64_t Base() const { return m_nBase; }
  uint32_t Size() const { return m_nSize; }
  int64_t Position() const { return m_nPos; }
  int64_t CacheAddress() const { return m_nCacheAddr; }

 private:
  QDiskSystem* m_pCard;
  int64_t m_nBase = 0;
  int64_t m_nPos = 0;
  uint32_t m_nSize = 0;
  uint8_t m_Cache[512] = {};
  int64_t m_nCacheAddr = -1;
  bool m_bReadError = false;
};

}  // namespace zm
