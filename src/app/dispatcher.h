#pragma once

#include <vector>

#include "cmd/command.h"

namespace vrk {

// Turns one command line into one command call: global help, version, or
// the command whose name matches the first argument (ignoring case).
class TVrkToolDispatcher {
 public:
  // Registers the commands in the fixed order of the help listing.
  TVrkToolDispatcher();
  const std::vector<IVrkCommandPtr>& Commands() const { return FCommands; }
  // Runs the arguments (without the program path); returns the exit code.
  int Run(const TArgs& AArgs);

 private:
  IVrkCommandPtr FindCommand(const std::string& AName) const;
  void PrintGlobalHelp() const;

  std::vector<IVrkCommandPtr> FCommands;
};

}  // namespace vrk
