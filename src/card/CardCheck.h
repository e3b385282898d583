// Capacity check of a card: does every sector the card reports keep what is
// written to it? Counterfeit cards claim more than they hold; writes past
// the real size wrap round onto lower sectors or vanish.
//
// The check samples sectors spread over the reported size (and the last
// one), saves their contents to a file before anything is written, writes a
// pattern unique to each sector's address and this run, reads them all back
// once every write is done (so wrap-round shows), then writes every original
// back and verifies it. A run that stops half-way is completed from the saved
// file by RestoreCardCheck.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zm {

struct CardCheckOptions {
  int samples = 512;         // sectors spread over the card, the last sector comes on top
  std::string saveDir;       // where the originals go; empty: CardCheckStateDir()
  uint64_t nonce = 0;        // tells this run's pattern from an earlier one's; 0 = random
  // Set from another thread (or a signal handler) to stop writing; what was
  // written is restored before the call returns.
  const std::atomic<bool>* cancel = nullptr;
  // Called on the caller's thread: phase name, sectors done, sectors in the phase.
  std::function<void(const char* phase, int done, int total)> progress;
};

struct CardCheckReport {
  enum class Result {
    Genuine,         // every sampled sector kept its data, originals restored
    Fake,            // some sectors lost their data, originals restored
    Cancelled,       // stopped before the verdict, originals restored
    Refused,         // nothing written: see `message` (write protection, unknown card, ...)
    Failed,          // a write or read failed; originals restored as far as `unrestored` says
    Restored,        // RestoreCardCheck put every saved original back
  };
  Result result = Result::Refused;
  std::string message;        // what went wrong, for the user
  bool writeProtected = false;
  int64_t reportedBytes = 0;  // the size the card claims
  int sampled = 0;            // sectors written and read back
  int lost = 0;               // of those, sectors that did not keep their data
  int64_t largestGood = -1;   // highest sampled address below the first lost one, -1 when none
  int64_t firstLost = -1;     // lowest sampled address that lost its data, -1 when none
  std::string saveFile;       // the originals; removed once every one is back and verified
  bool restored = false;      // every original written back and read back equal
  std::vector<int64_t> unrestored;  // sector addresses whose original is not back
  // RestoreCardCheck: sectors that held neither a pattern of the run nor a
  // saved original (written since, or another card), left as they were.
  std::vector<int64_t> leftAlone;

  bool Genuine() const { return result == Result::Genuine; }
};

// $XDG_STATE_HOME/zmplay/cardcheck (or ~/.local/state/zmplay/cardcheck).
std::string CardCheckStateDir();

// Byte addresses of the sectors to probe on a card of `bytes`: `samples`
// sectors spread evenly over the card, the last sector included. Ascending,
// without repeats.
std::vector<int64_t> CardCheckAddresses(int64_t bytes, int samples);

// The 512-byte pattern written at `address` in the run `nonce`.
void CardCheckPattern(int64_t address, uint64_t nonce, uint8_t* sector);

// Runs the check on CARD (a drive of the host's drive table: a removable
// disk, a registered image or loop device). The caller makes sure no file
// system of the card is mounted. Returns the report; never throws.
CardCheckReport CheckCardCapacity(const std::string& card, const CardCheckOptions& options);

// Writes back the originals saved in `saveFile` onto CARD and verifies
// them; the file must belong to a card of the same size. Only sectors that
// hold a pattern of that run or a saved original are written; the others
// are left alone (Refused when that is all of them). The file is removed
// once every sector is back and verified. `progress` as in the options.
CardCheckReport RestoreCardCheck(const std::string& card, const std::string& saveFile,
                                 const std::function<void(const char*, int, int)>& progress = {});

}  // namespace zm
