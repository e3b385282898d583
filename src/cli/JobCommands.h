// zmcard delete, unlock and repair: the group jobs that change the card,
// started on the job thread the way the main window starts them.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"
#include "ZMFileInfo.h"

namespace zm {

int RunBackup(const ParsedArgs& args);
int RunKml(const ParsedArgs& args);
int RunGpx(const ParsedArgs& args);
int RunCsv(const ParsedArgs& args);
int RunDelete(const ParsedArgs& args);
int RunUnlock(const ParsedArgs& args);
int RunRepair(const ParsedArgs& args);

// The recordings that --group or --recordings of `args` name on the card
// args.positionals[0], in play-list order, and how messages call them
// ("group 3"). Prints why not and returns false.
bool SelectRecordings(const ParsedArgs& args, std::vector<ZMFileInfo>* files, std::string* what);

}  // namespace zm
