// The rules of the playback controls, apart from any widget: speed steps,
// the Play/Pause button's look, the volume slider's scale and which
// recordings the channel buttons serve.
#pragma once

#include <QString>
#include <string>

namespace zm {

class PlaybackRules {
 public:
  static constexpr int kSlowest = 0;
  static constexpr int kNormalSpeed = 4;
  static constexpr int kFastest = 8;

  // The speed index after Fast Forward (step +1) or Slow Motion (step -1):
  // unchanged while paused or with nothing open, else clamped to 0..8.
  static int SteppedSpeed(int index, int step, bool paused, bool open);
  // Snapshot is offered only at normal speed.
  static bool SnapshotAllowed(int index) { return index == kNormalSpeed; }

  // The Play/Pause button shows what a click does: "Play" (tooltip 108)
  // while paused, "Pause" (tooltip 107) while playing.
  struct PlayLook {
    const char* picture;
    int tooltip;
  };
  static PlayLook PlayButtonLook(bool paused);

  // The volume slider runs 0..10; the output's level in hundredths of a
  // decibel: 0 mutes (-10000), 10 and above is full (0), else p*200-2000.
  static constexpr int kVolumeMax = 10;
  static int VolumeHundredthsDb(int pos);

  // The channel buttons serve only two-camera recordings.
  static bool TwoChannel(const std::string& resolution);
  // Channel (0 both, 1, 2) of a channel button, -1 for another control;
  // and the button of a channel.
  static int ChannelOfButton(int controlId);
  static int ButtonOfChannel(int channel);

  // The file a snapshot to the chosen path is written to, by the engine's
  // own rule: the path as it is when it holds ".jpg" after its first
  // character, else with ".jpg" appended ("a.JPG" becomes "a.JPG.jpg").
  static QString SnapshotFileName(const QString& chosen);
};

}  // namespace zm
