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

// Runs the built vrktool binary with the arguments and waits for it. Its
// console lines come back with LF line ends on every platform; where the
// console's line break is CR LF, a line that ends otherwise fails the test.
TRunResult RunVrktool(const std::vector<std::string>& AArgs, const TRunOptions& AOptions = {});
// Runs any program (argv[0] looked up in PATH) the same way.
TRunResult RunProgram(const std::vector<std::string>& AArgv, const TRunOptions& AOptions = {});

// The text a program wrote to the console with LF line ends: CR LF
// becomes LF where that is the console's line break, and a lone LF there
// is reported as a test failure naming AStream.
std::string ConsoleLines(const std::string& AText, const char* AStream);

// Runs a reader of the build machine on files a test wrote: "python3"
// (the distribution's, which carries h5py and pandas) or "h5dump". Windows
// programs under Wine cannot wait for a Linux program, so there the request
// goes to the server that scripts/test-windows.sh starts
// (tests/support/host_readers.py), and paths on a drive reach the reader as
// the Linux paths behind it.
TRunResult RunHostReader(const std::vector<std::string>& AArgv, const TRunOptions& AOptions = {});
// Whether RunHostReader can run its readers here; tests that read their
// output back skip with kHostReadersUnreachable when it cannot.
bool HostReadersReachable();
inline constexpr const char* kHostReadersUnreachable =
    "the readers (h5py, h5dump, pandas) are Linux programs, which a Windows test reaches only through "
    "the server that scripts/test-windows.sh starts (VRK_HOST_READERS)";

// Path of the built binary and of the source tree.
std::filesystem::path VrktoolPath();
std::filesystem::path SourceDir();

}  // namespace vrk::test
