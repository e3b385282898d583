// A plain device object on a card: one raw handle, sector-aligned
// positioning, whole reads and writes. Card management and the background
// jobs use it.
#pragma once

#include "RawDevice.h"

namespace zm {

class CStoReader : public RawDevice {
 public:
  CStoReader() : RawDevice(TraceStyle::Sto) {}
  ~CStoReader() override = default;

  // The same move as SetDevicePointer64, without alignment and without trace.
  bool SetDevicePointer(int64_t address, int method = kFileBegin, int64_t* newPos = nullptr) {
    return MovePointer(address, method, newPos, false, false);
  }
};

}  // namespace zm
