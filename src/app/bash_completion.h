#pragma once

// The bash completion script, made at build time from the commands' option
// tables, the same tables the help texts come from.

#include <string>
#include <vector>

#include "cmd/command.h"

namespace vrk {

// A bash script that defines the completion function _vrktool and registers
// it for "vrktool": commands, the options of each command, the values of
// options with fixed values, recordings (*.vrk, *.vrkz), files and folders
// where the command expects them, settings keys and their values, and the
// channel names of the recording already on the line.
std::string BashCompletion(const std::vector<IVrkCommandPtr>& ACommands);

}  // namespace vrk
