// File access interface of the container readers and writers: a PC file or a
// recording area on the card, read alike.
#pragma once

#include <cstdint>

namespace zm {

class FileIOInstance {
 public:
  // Opens `name` with a stdio-style mode text. Returns a non-null handle
  // value on success, null on failure.
  virtual void* Open(const char* name, const char* mode) = 0;
  // Returns len, or 0 when the whole block could not be read.
  virtual uint32_t Read(void* buffer, uint32_t len) = 0;
  // Returns len, or -1 when the block was not written (0 for len 0).
  virtual int32_t Write(const void* buffer, uint32_t len) = 0;
  // whence 0 start, 1 current, 2 end; returns the new position (or the size,
  // see the implementations), -1 on failure.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  // Position, or the size when whence is 2.
  virtual int64_t Tell(int whence) = 0;
  virtual int Close() = 0;
  virtual int IsOpen() = 0;
  // True when a read since the last Open failed for another reason than the
  // end of the data: the device or the file system gave an error.
  virtual bool ReadError() const { return false; }
  virtual ~FileIOInstance() = default;
};

}  // namespace zm
