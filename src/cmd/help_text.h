#pragma once

// The help text of a command, laid out from its table.

#include <string>
#include <string_view>

#include "cmd/options.h"

namespace vrk {

// The command's help: the usage line, the intro, the subcommands, one block
// per option group (help texts aligned in one column), then the outro;
// blocks are separated by an empty line. No final line break.
std::string HelpText(std::string_view ACommand, const TCommandSyntax& ASyntax);

// An option's left column in the help ("--format <fmt>", "-q, --quiet").
// AAliasColumn: the block shows aliases, so an option without one is
// indented by the width of "-q, ".
std::string OptionLabel(const TOptionSyntax& AOption, bool AAliasColumn = false);

}  // namespace vrk
