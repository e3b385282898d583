// zmcard evidence and verify: a folder holding a group's original bytes,
// its backup, a still and the track, each file listed with its SHA-256.
#pragma once

#include <vector>

#include "CommandLine.h"

namespace zm {

int RunEvidence(const ParsedArgs& args);
int RunVerify(const ParsedArgs& args);
void AddEvidenceCommands(std::vector<CommandSpec>* commands);

}  // namespace zm
