/*
 * Runs the built binary through RunProgram with its path put before the arguments, then passes
 * both captured streams through ConsoleLines, so tests compare LF text on every platform.
 */
#include "support/run_vrktool.h"

namespace vrk::test {

std::filesystem::path VrktoolPath() { return VRK_BINARY; }
std::filesystem::path SourceDir() { return VRK_SOURCE_DIR; }

TRunResult RunVrktool(const std::vector<std::string>& AArgs, const TRunOptions& AOptions) {
  std::vector<std::string> argv{VrktoolPath().string()};
  argv.insert(argv.end(), AArgs.begin(), AArgs.end());
  TRunResult result = RunProgram(argv, AOptions);
  result.Out = ConsoleLines(result.Out, "standard output");
  result.Err = ConsoleLines(result.Err, "standard error");
  return result;
}

}  // namespace vrk::test
