// zmcard delete, unlock and repair: the group jobs that change the card,
// started on the job thread the way the main window starts them.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"
#include "JobTypes.h"
#include "KmlJob.h"
#include "ZMFileInfo.h"

namespace zm {

int RunBackup(const ParsedArgs& args);
int RunKml(const ParsedArgs& args);
int RunGpx(const ParsedArgs& args);
int RunCsv(const ParsedArgs& args);
int RunDelete(const ParsedArgs& args);
int RunUnlock(const ParsedArgs& args);
int RunRepair(const ParsedArgs& args);

// The track files of a selection (KML, GPX and CSV with its G-sensor rows),
// planned on the thread that owns the program's card and written later,
// possibly on another thread through a card opened for them alone.
struct TrackFilesPlan {
  std::vector<JobRequest> table;
  KmlSource from;
};

// The recordings that --group or --recordings of `args` name on the card
// args.positionals[0], in play-list order, and how messages call them
// ("group 3"); with `track`, the plan of their track files into
// `trackDir` as well. 0, or prints why not and returns the exit status.
int SelectRecordings(const ParsedArgs& args, std::vector<ZMFileInfo>* files, std::string* what,
                     const std::string& trackDir = std::string(), TrackFilesPlan* track = nullptr);

// Writes the planned track files, reading card recordings through `disk`
// (open on the card; null: the program's card). False when one was not
// written; the files that failed are named on stderr.
bool WriteTrackFiles(TrackFilesPlan& plan, QDiskSystem* disk);

}  // namespace zm
