/*
 * Runs the two commands that rewrite a whole card: one lays out the camera format, the other turns
 * the card into a single FAT32 volume. Both follow the same order: check the card, ask for
 * confirmation, unmount, then let CDiskSystem do the writing. An Outcome is filled along the way,
 * and Report turns it into text or JSON and the exit status. A declined prompt skips Report and
 * exits with 1. AddFormatCommands hands both handlers, with their options and help text, to the
 * command table.
 */
#include "FormatCommands.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CDiskSystem.h"
#include "CardLayout.h"
#include "CardMessages.h"
#include "HostStorage.h"
#include "Json.h"
#include "LookupDrive.h"
#include "PcPartition.h"

namespace zm {
namespace {

bool ConfirmedErase(const ParsedArgs& args, const std::string& question) {
  return Confirmed(args, question, "erases the card");
}

const char* const kCapacityText = "the card is too small for the camera (it takes cards larger than 2 GiB)";
const char* const kUnlockedText = "the card could not be written";
const char* const kPrivilegeText = "permission denied (run as root or as a member of the device's group, e.g. disk)";

// Largest card each operation can lay out (the geometry ends at 32 GiB of
// the area formatted).
constexpr int64_t kMaxFatSectors = 0x4000000;

// Starts as a failure, so a step that bails out early needs to set only the texts and the code. An
// empty reason is left out of the output.
struct Outcome {
  bool ok = false;
  std::string message;  // the user's text
  std::string reason;   // what went wrong, when known
  int error = 0;
};

// Prints either one JSON object or plain text, where success goes to stdout and failure to stderr.
// Returns the exit status, 0 or 1.
int Report(const ParsedArgs& args, const std::string& card, const Outcome& o, uint32_t areas) {
  if (args.Has("--json")) {
    JsonWriter j;
    j.BeginObject().Key("result").String(o.ok ? "ok" : "failed");
    j.Key("card").String(card);
    j.Key("message").String(o.message);
    if (!o.reason.empty()) j.Key("reason").String(o.reason);
    // Compared with the name registered in AddFormatCommands: renaming the command there would
    // silently drop these keys. Unformat prints no errorCode, so RunUnformat never copies one into
    // its Outcome after the job.
    if (args.command->name == "format") {
      j.Key("errorCode").Int(o.error);
      if (o.ok) j.Key("areas").Int(areas).Key("programFile").String(ProgramFileName());
    }
    j.EndObject();
    PrintJsonDocument(j);
  } else if (o.ok) {
    std::printf("%s\n", o.message.c_str());
  } else {
    std::fprintf(stderr, "zmcard: %s: %s\n", card.c_str(), o.message.c_str());
    if (!o.reason.empty()) std::fprintf(stderr, "zmcard: %s\n", o.reason.c_str());
  }
  return o.ok ? 0 : 1;
}

// Progress callback state, passed through the void* argument, so it must outlive the disk call.
// `last` starts at -1 so that a first report of 0% is drawn, and it stays -1 if nothing was drawn.
struct Bar {
  const char* verb;
  int last = -1;
  static void Fn(void* arg, int percent) {
    auto* b = static_cast<Bar*>(arg);
    if (percent == b->last) return;
    b->last = percent;
    // Scales to a bar 30 characters wide, rounding down: 50% gives 15 marks, 7% gives 2. The
    // percentage must stay within 0 to 100, as both string lengths derive from it.
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", b->verb, std::string(filled, '#').c_str(),
                 std::string(30 - filled, ' ').c_str(), percent);
    std::fflush(stderr);
  }
};

std::string GiB(int64_t sectors) {
  char buf[32];
  // The factor 512.0 moves the product into floating point. For example, 67108864 sectors come out
  // as "32.0 GiB".
  std::snprintf(buf, sizeof buf, "%.1f GiB", sectors * 512.0 / (1024.0 * 1024 * 1024));
  return buf;
}

// Everything that can be told before the card is touched: the card is
// known (explicitly given or a removable disk), its size fits the
// operation and the drive opens for writing. Fills `o` and returns false on
// a refusal.
bool Preflight(const ParsedArgs& args, bool format, DriveLookup* lookup, Outcome* o) {
  const std::string card = args.positionals[0];
  std::string why;
  // Registration comes before the lookup, which searches the removable drives and the registered
  // cards.
  if (!Host().RegisterCard(card, &why)) {
    o->message = why;
    return false;
  }
  int error = -1;
  if (!LookupDrive(card, lookup, &error, format)) {
    o->error = error;
    o->message = error == -8 ? kCapacityText : "the card is not among the host's removable drives and registered cards";
    return false;
  }
  // 0x4000000 sectors of 512 bytes are 32 GiB. The camera format puts its second partition at
  // kCameraPartitionSector, so the space in front of it is added to the limit; unformat uses the
  // card as one volume and gets no such allowance. A card of exactly the limit passes.
  const int64_t limit = kMaxFatSectors + (format ? kCameraPartitionSector : 0);
  if (lookup->diskSectors > limit) {
    o->error = -1;
    o->message = "the card has " + GiB(lookup->diskSectors) + "; " + (format ? "the camera format" : "this FAT32 format") +
                 " holds at most " + GiB(limit);
    return false;
  }
  int err = 0;
  // Opening for writing here makes a refusal appear before the user is asked to confirm the erase.
  if (!Host().OpenDrive(lookup->physicalDrive, Access::ReadWrite, kOpenNormal, &err)) {
    if (IsWriteProtected(err)) {
      o->error = kErrWriteProtected;
      o->message = WriteProtectedMessage();
      return false;
    }
    // Uses the same -13 for denied access that RunFormat recognises in the result of FormatCard.
    o->error = IsAccessDenied(err) ? -13 : -1;
    o->message = IsAccessDenied(err) ? kPrivilegeText : format ? kUnlockedText : "Remove format failed.";
    o->reason = "the card's drive could not be opened for writing";
    return false;
  }
  return true;
}

// Called only after the confirmation, so answering no leaves the card mounted.
bool Unmount(const std::string& card, Outcome* o) {
  std::string why;
  if (Host().Dismount(card, &why)) return true;
  o->error = -1;
  o->message = "the card is mounted and could not be unmounted; close what uses it and try again";
  o->reason = why;
  return false;
}

int RunFormat(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  Outcome o;
  DriveLookup lookup;
  if (!Preflight(args, true, &lookup, &o)) return Report(args, card, o, 0);
  if (!ConfirmedErase(args, "Format " + card + " (" + GiB(lookup.diskSectors) +
                           ") for the camera? Everything on the card is erased.")) {
    std::fprintf(stderr, "zmcard: nothing done\n");
    return 1;
  }
  if (!Unmount(card, &o)) return Report(args, card, o, 0);

  const std::vector<uint8_t> tmpl = BuildPcTemplate();
  Bar bar{"Formatting"};
  // The bar is drawn on stderr, so that is the stream tested for a terminal; redirecting stdout
  // does not hide it.
  const bool showBar = ::isatty(2) && !args.Has("--json");
  CDiskSystem disk;
  int error = -1;
  o.ok = disk.FormatCard(card, tmpl.data(), static_cast<uint32_t>(tmpl.size()), showBar ? Bar::Fn : nullptr, &bar,
                         &error);
  // The bar redraws itself with a carriage return and never ends its line, so a newline is needed
  // before the result, but only if something was drawn.
  if (showBar && bar.last >= 0) std::fprintf(stderr, "\n");
  o.error = error;
  if (o.ok) {
    o.message = "Format finished: " + card + " has " + std::to_string(disk.AreaCount()) +
                " recording areas for the camera and a copy of " + ProgramFileName() + " on its PC partition.";
  } else if (error == kErrWriteProtected || disk.WriteProtectedError()) {
    // Write protection can show up as the error code or as the disk object's flag; both end as the
    // same code in the JSON.
    o.error = kErrWriteProtected;
    o.message = WriteProtectedMessage();
  } else if (error != -8 && error != -13 && CardRemoved(card)) {
    // Codes -8 and -13 are excluded above because they have a definite cause of their own, which a
    // removed-card message would hide.
    o.message = kCardRemovedText;
    o.reason = "the card may be left half formatted";
  } else {
    o.message = error == -8 ? kCapacityText : error == -13 ? kPrivilegeText : kUnlockedText;
    // For -8 and -13 the message already says it all, so the reason stays empty. Other errors may
    // come after writing began, hence the warning about a half formatted card.
    o.reason = error == -8 || error == -13 ? "" : "the card could not be read or written; it may be left half formatted";
  }
  return Report(args, card, o, disk.AreaCount());
}

// Same sequence as RunFormat, but RemoveFormat gives only success or failure, so the cause is
// worked out afterwards from the write-protect flag and then from whether the card is still there.
int RunUnformat(const ParsedArgs& args) {
  const std::string card = args.positionals[0];
  Outcome o;
  DriveLookup lookup;
  if (!Preflight(args, false, &lookup, &o)) return Report(args, card, o, 0);
  if (!ConfirmedErase(args, "Remove the camera format of " + card + " (" + GiB(lookup.diskSectors) +
                           ") and make it one FAT32 volume? Everything on the card is erased.")) {
    std::fprintf(stderr, "zmcard: nothing done\n");
    return 1;
  }
  if (!Unmount(card, &o)) return Report(args, card, o, 0);

  Bar bar{"Removing format"};
  const bool showBar = ::isatty(2) && !args.Has("--json");
  CDiskSystem disk;
  o.ok = disk.RemoveFormat(card, showBar ? Bar::Fn : nullptr, &bar);
  if (showBar && bar.last >= 0) std::fprintf(stderr, "\n");
  if (o.ok) {
    o.message = "Remove format finished: " + card + " is now one FAT32 volume.";
  } else if (disk.WriteProtectedError()) {
    o.message = WriteProtectedMessage();
  } else if (CardRemoved(card)) {
    o.message = kCardRemovedText;
    o.reason = "the card may be left half formatted";
  } else {
    o.message = "Remove format failed.";
    o.reason = "the card could not be read or written; " + std::string(kUnlockedText);
  }
  return Report(args, card, o, 0);
}

}  // namespace

// Appends to the caller's table. Both handlers read positionals[0] without checking it, so they
// must be run only when CARD was given.
void AddFormatCommands(std::vector<CommandSpec>* commands) {
  const OptionSpec yes{"--yes", "", "do not ask"};
  const OptionSpec json{"--json", "", "print machine-readable JSON"};
  commands->push_back(
      {"format", "CARD [--yes] [--json]",
       "Formats CARD for the camera: the PC partition with a copy of this program, the camera partition with its "
       "recording areas laid out, a fresh settings sector (no password, the PC's time zone) and cleared firmware "
       "areas. CARD is a removable disk or a card image given explicitly, of more than 2 GiB and at most 32 GiB "
       "plus 128 MiB; a mounted volume of it is unmounted first. Asks for confirmation on a terminal unless --yes.",
       {"CARD"},
       {yes, json},
       RunFormat});
  commands->push_back(
      {"unformat", "CARD [--yes] [--json]",
       "Removes the camera format: CARD becomes one empty FAT32 volume for the PC (at most 32 GiB). A mounted "
       "volume of it is unmounted first. Asks for confirmation on a terminal unless --yes.",
       {"CARD"},
       {yes, json},
       RunUnformat});
}

}  // namespace zm
