// zmcard: every card capability that needs no window, as a subcommand.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CardCheckCommands.h"
#include "CardCommands.h"
#include "CardLock.h"
#include "CardMessages.h"
#include "HostStorage.h"
#include "CommandLine.h"
#include "DebugTrace.h"
#include "DemoCard.h"
#include "EventCommands.h"
#include "EvidenceCommands.h"
#include "FormatCommands.h"
#include "JobCommands.h"
#include "Json.h"
#include "MediaCommands.h"
#include "PlayerCommands.h"
#include "SettingsCommands.h"

using namespace zm;

namespace {

// Decides both whether main takes a CardLock and of which kind: Nothing takes none, Read becomes
// CardUse::Read and Write becomes CardUse::Write. Nothing also skips the time zone lookup for JSON
// output.
enum class Needs { Nothing, Read, Write };

// How a command uses the card it is given: the commands that write take
// the card for themselves, the others share it with other readers.
Needs CardNeeds(const ParsedArgs& args) {
  // The names compared here must match those in the command tables letter for letter. A subcommand
  // renamed only in its table drops through to Read without a compile error.
  const std::string& c = args.command->name;
  // make-demo has an output file as its first argument, not a card that others may be reading, so
  // there is nothing to lock.
  if (c == "make-demo" || c == "verify") return Needs::Nothing;
  // These need the card for themselves whatever their options are. A new subcommand that writes to
  // the card has to be added here, because the fallback at the end gives it only a shared lock.
  if (c == "delete" || c == "unlock" || c == "repair" || c == "format" || c == "unformat" || c == "password" ||
      c == "firmware" || c == "speedtest" || c == "cardcheck")
    return Needs::Write;
  // The first positional is the card itself, so a second one is a value to set: "timezone CARD"
  // reads, while "timezone CARD 8" has two positionals and writes. --set-local needs no second
  // positional and is tested on its own.
  if (c == "timezone" && (args.positionals.size() > 1 || args.Has("--set-local"))) return Needs::Write;
  // settings reads the card unless at least one of these options is given. Another option that
  // changes a setting must join this list, or its write would run under the shared lock.
  if (c == "settings")
    for (const char* o : {"--resolution", "--frame-rate", "--tv-out", "--microphone", "--gsensor"})
      if (args.Has(o)) return Needs::Write;
  // The default also covers commands whose SOURCE may be a folder or a single AVI file, such as
  // list, kml or events. main hands that path to CardLock::Take just as it does a card.
  return Needs::Read;
}

// A device node, or a file that is not an AVI recording: what the commands
// open as a card.
bool IsCardPath(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a device node is judged by the node it leads to. A
  // path that does not exist is not a card.
  if (::stat(path.c_str(), &st) != 0) return false;
  // A block device is accepted by its type alone; its contents are not looked at here.
  if (S_ISBLK(st.st_mode)) return true;
  // Folders, pipes and character devices stop here, so the fopen below is reached only for regular
  // files.
  if (!S_ISREG(st.st_mode)) return false;
  char head[4] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  // riff becomes true only when the file opens, gives four bytes and they are "RIFF". A file that
  // is shorter than that or cannot be opened therefore counts as a card path; the only use of the
  // answer is to decide whether main tries to register the path and read its time zone.
  const bool riff = f && std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "RIFF", 4) == 0;
  if (f) std::fclose(f);
  return !riff;
}

}  // namespace

// The steps depend on each other: the table is completed, the command line is parsed, the cards
// are registered, the lock is taken, the time zone is read and only then the command runs. The
// exit status is the parser's when parsing ends the program, 2 when the cards cannot be
// registered, 1 when the card is in use, and otherwise what the command's handler returns.
int main(int argc, char** argv) {
  // json and force are shared by many entries below, which copy them, so a change of wording here
  // reaches all of those entries.
  const OptionSpec json{"--json", "", "print machine-readable JSON"};
  const OptionSpec force{"--force", "", "replace output files that exist"};
  // An entry holds the name, the usage line, the description, the positional arguments, the
  // options and the handler. An entry that works on a card must name it as the first positional,
  // since the lock and the time zone lookup below use positionals[0]. Its name must also be
  // considered in CardNeeds, which knows the commands by name only.
  std::vector<CommandSpec> commands = {
      {"info", "CARD [--json]",
       "Recognises the camera layout of CARD and prints the result, the drive, both partitions and the catalog size. "
       "Exit status 0 only when the card opens.",
       {"CARD"}, {json}, RunInfo},
      {"catalog", "CARD [--json [--timeline]]",
       "Lists the recordings of CARD's catalog with their areas and lock flags, then the findings of the "
       "timeline check: gaps within a drive, overlaps, a clock set back, impossible dates.",
       {"CARD"},
       {json,
        {"--timeline", "", "with --json: print {\"recordings\": [the catalog], \"timeline\": [the findings]} "
                           "instead of the catalog alone"}},
       RunCatalog},
      {"probe", "SOURCE [--recording NAME] [--json]",
       "Reads the stream headers, index and camera data of one recording: an AVI file, or the recording NAME "
       "of a card.",
       {"SOURCE"},
       {{"--recording", "NAME", "catalog name of the recording when SOURCE is a card (e.g. PICT0001)"}, json},
       RunProbe},
      {"audio", "SOURCE [--recording NAME] --out FILE.wav [--force] [--json]",
       "Decodes the sound of one recording into a 16-bit mono PCM WAVE file at its sample rate; a damaged "
       "second becomes a second of silence.",
       {"SOURCE"},
       {{"--recording", "NAME", "catalog name of the recording when SOURCE is a card (e.g. PICT0001)"},
        {"--out", "FILE.wav", "the WAVE file to write"},
        json, force},
       RunAudio},
      {"snapshot", "SOURCE [--recording NAME] --frame N --out PATH [--view 0|1|2] [--force] [--json]",
       "Saves frame N of one recording as a JPEG file, with the GPS fix playback would show for it in its Exif "
       "block: the whole frame (view 0) or one camera of a two-camera frame re-encoded to 640x480 (view 1 left, "
       "2 right). \".jpg\" is appended to PATH unless it holds it.",
       {"SOURCE"},
       {{"--recording", "NAME", "catalog name of the recording when SOURCE is a card (e.g. PICT0001)"},
        {"--frame", "N", "frame number, 0 for the first"},
        {"--out", "PATH", "the snapshot file"},
        {"--view", "0|1|2", "0 whole frame (default), 1 left camera, 2 right camera"},
        json, force},
       RunSnapshot},
      {"list", "SOURCE [--json]",
       "Lists the recordings of a card, a folder or one AVI file in play-list order, and the list rows: "
       "recordings that follow each other without a break, grouped.",
       {"SOURCE"}, {json}, RunList},
      {"play", "SOURCE [--from ORDER] [--speed 0..8] [--seconds S] [--seek FRAME] [--png PATH [--force]] [--json]",
       "Plays through the real engine in real time, without a window and without sound, and reports what "
       "happened: frames shown and dropped, changes of recording, A/V drift, the messages of the main window.",
       {"SOURCE"},
       {{"--from", "ORDER", "play-list position to start at (0 = first)"},
        {"--speed", "0..8", "speed index: 0 = 1/5, 4 = normal (default), 8 = 5x"},
        {"--seconds", "S", "stop after S seconds (default: play to the end)"},
        {"--seek", "FRAME", "start at this frame of the first recording"},
        {"--png", "PATH", "save what the (848x480) view shows at the end as a PNG file"},
        json, force},
       RunPlay},
      {"backup", "CARD (--group G | --recordings A-B) --out DIR [--channel 1|2|3] [--force] [--json]",
       "Copies recordings from the card into AVI files in DIR: a list row (--group, 1-based) into "
       "G<start>-N.avi files of up to 14 recordings, or each recording of a play-list range into F<start>-0.avi; "
       "sound as 16-bit PCM, GPS and G-sensor tracks appended; --channel 1 or 2 keeps one camera of a "
       "two-camera recording.",
       {"CARD"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name instead: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--out", "DIR", "folder for the AVI files"},
        {"--channel", "1|2|3", "3 both cameras (default), 1 left, 2 right"},
        json, force},
       RunBackup},
      {"kml", "SOURCE (--group G | --recordings A-B) --out DIR [--force] [--json]",
       "Exports the GPS track of a list row (G<start>.kml) or of each recording of a play-list range "
       "(F<start>.kml) of a card or a folder of AVI files as KML files in DIR.",
       {"SOURCE"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name instead: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--out", "DIR", "folder for the KML files"},
        json, force},
       RunKml},
      {"gpx", "SOURCE (--group G | --recordings A-B) --out DIR [--force] [--json]",
       "Exports the GPS track of a list row (G<start>.gpx) or of each recording of a play-list range "
       "(F<start>.gpx) as GPX 1.1 files in DIR: a point per GPS fix with its time, speed and course.",
       {"SOURCE"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name instead: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--out", "DIR", "folder for the GPX files"},
        json, force},
       RunGpx},
      {"csv", "SOURCE (--group G | --recordings A-B) --out DIR [--force] [--json]",
       "Exports the GPS records (G<start>.csv, a row per record) and the G-sensor samples "
       "(G<start>-gsensor.csv) of a list row or of each recording of a play-list range as CSV files in DIR.",
       {"SOURCE"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name instead: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--out", "DIR", "folder for the CSV files"},
        json, force},
       RunCsv},
      {"events", "SOURCE [--recording NAME] [--threshold G] [--json]",
       "Finds the jolts (the G-sensor vector leaving its rest by more than the threshold, 0.5 G unless "
       "--threshold says otherwise) and the hard braking (more than 15 km/h less within 3 s) of the recordings of "
       "a card, a folder or one AVI file, with their time, frame, peak G per axis and GPS speed before and after.",
       {"SOURCE"},
       {{"--recording", "NAME", "only this recording (catalog name on a card, file name in a folder)"},
        {"--threshold", "G", "deviation from rest that counts, in G (default 0.5)"},
        json},
       RunEvents},
      {"delete", "CARD (--group G | --recordings A-B) [--include-locked] [--yes] [--json]",
       "Deletes a group of recordings on CARD: clears their lock flags and blanks the first sector of each. Lists "
       "what it will delete and asks for confirmation on a terminal unless --yes. Refuses recordings the camera "
       "locked unless --include-locked.",
       {"CARD"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--include-locked", "", "delete locked recordings of the selection too"},
        {"--yes", "", "do not ask"},
        json},
       RunDelete},
      {"unlock", "CARD (--group G | --recordings A-B) [--yes] [--json]",
       "Clears the lock flags of a locked group of recordings on CARD.",
       {"CARD"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--yes", "", "do not ask"},
        json},
       RunUnlock},
      {"repair", "CARD (--group G | --recordings A-B) [--yes] [--json]",
       "Rebuilds the index and frame counts of each damaged recording of the group or range from its movie "
       "chunks, filling short seconds with repeated frames, and reports each as repaired or not.",
       {"CARD"},
       {{"--group", "G", "list row of `zmcard list`, 1-based"},
        {"--recordings", "A-B", "recordings by play-list order or name: 3, 2-5, PICT0005, PICT0005-PICT0007"},
        {"--yes", "", "do not ask"},
        json},
       RunRepair},
      {"make-demo", "OUT.img [--size-gib N] [--force]",
       "Writes a demo camera card (sparse image file, 8 GiB unless --size-gib says otherwise) with recordings of "
       "several drives, GPS and G-sensor tracks and sound.",
       {"OUT.img"},
       {{"--size-gib", "N", "card size in GiB, 2 to 32 (default 8)"}, {"--force", "", "replace OUT.img if it exists"}},
       RunMakeDemo},
  };
  // The other command groups are appended before parsing, because ParseCommandLine can find only
  // what is in the table by then. The table must also stay as it is afterwards: args.command is
  // used until the end of main, and growing the vector could move its entries.
  AddFormatCommands(&commands);
  AddSettingsCommands(&commands);
  AddEvidenceCommands(&commands);
  AddCardCheckCommands(&commands);
  ParsedArgs args;
  bool help = false;
  // A request for help ends the program here even with rc 0. The code below relies on this return,
  // since it uses args.command without a further check.
  if (int rc = ParseCommandLine(argc, argv, commands, &args, &help); rc != 0 || help) return rc;
  // Only the presence of the variable counts, not its value: ZM_DEBUG_LOG=0 opens the log as well.
  if (std::getenv("ZM_DEBUG_LOG")) OpenDebugLog();
  SetJsonCommand(args.command->name);
  // Comes before the lock, so a failure here ends with status 2 without having claimed the card.
  if (!RegisterCommonCards(args)) return 2;
  // Held until the command ends.
  std::unique_ptr<CardLock> lock;
  // The test for an empty list guards positionals[0] below. Commands that need nothing from a card
  // leave lock null and run without one.
  if (const Needs needs = CardNeeds(args); needs != Needs::Nothing && !args.positionals.empty()) {
    const std::string& card = args.positionals[0];
    std::string holder;
    // The kind of lock follows CardNeeds. When Take gives no lock, holder is what the message
    // below shows as the current user of the card.
    lock = CardLock::Take(card, needs == Needs::Write ? CardUse::Write : CardUse::Read, &holder);
    if (!lock) {
      // The message goes to stderr, which keeps standard output free of it even when --json was
      // asked for.
      std::fprintf(stderr, "zmcard: %s is in use by %s; try again when it has finished\n", card.c_str(),
                   holder.c_str());
      return 1;
    }
  }
  // The times of a card's recordings in --json carry the zone the card
  // holds for the camera's clock.
  if (args.Has("--json") && !args.positionals.empty() && CardNeeds(args) != Needs::Nothing &&
      IsCardPath(args.positionals[0])) {
    // A card that cannot be registered is no reason to stop here: why is not printed, the JSON
    // time zone stays unset and the command runs anyway. The lookup comes after the lock, so the
    // zone is read while this process already holds the card.
    std::string why;
    if (Host().RegisterCard(args.positionals[0], &why)) SetJsonTimeZone(CardZoneHours(args.positionals[0]));
  }
  // lock is a local of main, so it is released only after the handler has returned and its result
  // has been taken as the exit status.
  return args.command->run(args);
}
