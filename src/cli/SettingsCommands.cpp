#include "SettingsCommands.h"

namespace zm {

void AddSettingsCommands(std::vector<CommandSpec>* commands) { (void)commands; }

}  // namespace zm
