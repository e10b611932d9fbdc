// The README's fleet example (GNU parallel and jq over many recordings), run
// as written on a copy of the example recordings.

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

// Cuts the shell script out of the README between two marker comments and runs it under bash in a
// temporary directory, then checks the files and the table it produced against the recordings
// found there. A missing or misplaced marker yields an empty string, which the test reports before
// it sets anything up. The script is taken without its code fences: the opening marker is 29
// characters long, so a match at 100 and an end at 300 give the 171 characters from 129.
std::string FleetScript() {
  const std::string readme = ReadFileBytes(SourceDir() / "README.md");
  const std::string open = "<!-- fleet-example -->\n```sh\n";
  const size_t begin = readme.find(open);
  const size_t end = readme.find("```\n<!-- /fleet-example -->");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  return readme.substr(begin + open.size(), end - begin - open.size());
}

// Every job succeeds, every recording has its statistics and its CSV, and
// the combined table holds one row per channel of every recording.
TEST(FleetExample, RunsAsWrittenOnTheExamples) {
  const std::string script = FleetScript();
  ASSERT_FALSE(script.empty()) << "README.md has no fleet example";
  TTempDir dir;
  // The script writes beside the recordings, so it gets a copy and the source tree stays
  // unchanged.
  fs::copy(SourceDir() / "examples", dir / "examples", fs::copy_options::recursive);
  fs::create_directories(dir / "build");
  fs::create_symlink(VrktoolPath(), dir / "build" / "vrktool");
  dir.WriteFile("fleet.sh", script);

  TRunOptions options;
  options.WorkDir = dir.Path();
  // GNU parallel keeps files of its own under HOME, which therefore points into the temporary
  // directory as well.
  options.Env = {{"APPDATA", (dir / "appdata").string()}, {"HOME", dir.Path().string()}};
  // Without pipefail a pipeline reports only its last command, and without -e the script would
  // carry on after a failed step.
  const TRunResult r = RunProgram({"bash", "-e", "-o", "pipefail", "fleet.sh"}, options);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;

  std::set<std::string> recordings;
  size_t channels = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "examples")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".vrk" && extension != ".vrkz") continue;
    // Outputs are found by the stem alone, so the examples need distinct stems across folders and
    // across both extensions.
    const std::string name = entry.path().stem().string();
    recordings.insert(name);
    const nlohmann::json stat = nlohmann::json::parse(ReadFileBytes(dir / "fleet" / (name + ".stat.json")));
    channels += stat.size();
    EXPECT_GT(fs::file_size(dir / "fleet" / (name + ".csv")), 0u) << name;
    // replace_extension changes the path in place, hence the temporary copy.
    EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".json"))) << "no sidecar: " << name;
  }
  // With no recordings the comparisons below would hold trivially.
  ASSERT_FALSE(recordings.empty());
  std::set<std::string> tabled;
  size_t rows = 0;
  std::istringstream table(r.Out);
  for (std::string line; std::getline(table, line);) {
    if (line.empty()) continue;
    ++rows;
    tabled.insert(line.substr(0, line.find('\t')));
    // Five tabs make six columns.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
  }
  EXPECT_EQ(tabled, recordings);
  EXPECT_EQ(rows, channels);
}

}  // namespace
}  // namespace vrk::test
