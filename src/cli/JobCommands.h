// zmcard delete, unlock and repair: the group jobs that change the card,
// started on the job thread the way the main window starts them.
#pragma once

#include "CommandLine.h"

namespace zm {

int RunBackup(const ParsedArgs& args);
int RunKml(const ParsedArgs& args);
int RunGpx(const ParsedArgs& args);
int RunCsv(const ParsedArgs& args);
int RunDelete(const ParsedArgs& args);
int RunUnlock(const ParsedArgs& args);
int RunRepair(const ParsedArgs& args);

}  // namespace zm
