#pragma once

// The zsh completion function, made at build time from the commands' option
// tables, the same tables the help texts come from.

#include <string>
#include <vector>

#include "cmd/command.h"

namespace vrk {

// A zsh completion file (#compdef vrktool) that completes what the bash
// script completes: commands, options, fixed values, recordings, files,
// folders, settings keys and values, and the channels of the recording.
std::string ZshCompletion(const std::vector<IVrkCommandPtr>& ACommands);

}  // namespace vrk
