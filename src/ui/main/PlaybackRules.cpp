/*
 * Pure functions that turn a speed, slider position, resolution text, control id or file path into
 * what the playback controls show or pass on; they keep no state, so the caller supplies paused
 * and open.
 */
#include "PlaybackRules.h"

#include <QFile>
#include <algorithm>

#include "ControlIds.h"
#include "SnapshotFile.h"

namespace zm {

int PlaybackRules::SteppedSpeed(int index, int step, bool paused, bool open) {
  if (paused || !open) return index;
  return std::clamp(index + step, kSlowest, kFastest);
}

PlaybackRules::PlayLook PlaybackRules::PlayButtonLook(bool paused) {
  return paused ? PlayLook{"Play", 108} : PlayLook{"Pause", 107};
}

int PlaybackRules::VolumeHundredthsDb(int pos) {
  if (pos <= 0) return -10000;
  if (pos >= kVolumeMax) return 0;
  // Position 1 gives -1800 and 9 gives -200. The slope would reach only -2000 at 0, so muting
  // needs its own case above.
  return pos * 200 - 2000;
}

bool PlaybackRules::TwoChannel(const std::string& resolution) {
  return resolution.find("2CH") != std::string::npos;
}

int PlaybackRules::ChannelOfButton(int controlId) {
  switch (controlId) {
    case ctl::kDualCh: return 0;
    case ctl::kCh1: return 1;
    case ctl::kCh2: return 2;
    default: return -1;
  }
}

int PlaybackRules::ButtonOfChannel(int channel) {
  switch (channel) {
    case 1: return ctl::kCh1;
    case 2: return ctl::kCh2;
    // Channel 0 and unknown numbers, including the -1 of ChannelOfButton, land on the dual button.
    default: return ctl::kDualCh;
  }
}

QString PlaybackRules::SnapshotFileName(const QString& chosen) {
  // The same bytes the facade is given, so both sides name the same file.
  return QFile::decodeName(QByteArray::fromStdString(zm::SnapshotFileName(QFile::encodeName(chosen).toStdString())));
}

}  // namespace zm
