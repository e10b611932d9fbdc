#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vrk::test {

struct TRunResult {
  int ExitCode = -1;    // exit status; 128 + signal number when killed
  std::string Out;      // standard output
  std::string Err;      // standard error
};

struct TRunOptions {
  std::filesystem::path WorkDir;                 // empty: inherit
  std::map<std::string, std::string> Env;        // set or override
  std::vector<std::string> Unset;                // remove from the environment
  std::string Stdin;                             // fed to standard input
  int TimeoutSeconds = 120;                      // killed after this
};

// Runs the built vrktool binary with the arguments and waits for it.
TRunResult RunVrktool(const std::vector<std::string>& AArgs, const TRunOptions& AOptions = {});
// Runs any program (argv[0] looked up in PATH) the same way.
TRunResult RunProgram(const std::vector<std::string>& AArgv, const TRunOptions& AOptions = {});

// Path of the built binary and of the source tree.
std::filesystem::path VrktoolPath();
std::filesystem::path SourceDir();

}  // namespace vrk::test
