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
  // True when the command run wrote data to standard output: the program
  // then adds nothing to it.
  bool StdoutCarriesData() const { return FRunCommand != nullptr && FRunCommand->StdoutCarriesData(); }

 private:
  IVrkCommandPtr FindCommand(const std::string& AName) const;
  void PrintGlobalHelp() const;

  std::vector<IVrkCommandPtr> FCommands;
  IVrkCommandPtr FRunCommand;
};

}  // namespace vrk
