#pragma once

// The manual page, made at build time from the commands' option tables,
// the same tables the help texts come from.

#include <string>
#include <vector>

#include "cmd/command.h"

namespace vrk {

// The manual page (roff, section 1) of the program and all its commands.
std::string ManPage(const std::vector<IVrkCommandPtr>& ACommands);

}  // namespace vrk
