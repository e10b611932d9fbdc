// The merge command's live display as a person sees it: the command runs in
// a real terminal (a detached tmux session with a 120x40 screen) and the
// screen is read back once the command has ended. Skipped without tmux.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kT0 = 1'704'067'200 * kSecond;  // 2024-01-01T00:00:00Z

std::string Repeat(std::string_view AText, int ACount) {
  std::string result;
  for (int i = 0; i < ACount; ++i) result += AText;
  return result;
}

// A finished bar: 40 full blocks.
std::string FullBar(const std::string& ACounts) { return "  [" + Repeat("\u2588", 40) + "] 100% " + ACounts; }

class MergeInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunProgram({"tmux", "-V"}).ExitCode != 0) GTEST_SKIP() << "tmux is not available";
    fs::create_directories(FData);
    WriteTemp("a.vrk", 1, "double");
    WriteTemp("b.vrk", 2, "double");
  }

  void TearDown() override {
    if (fs::exists(Socket())) Tmux({"kill-server"});
  }

  void WriteTemp(const std::string& AName, int64_t ASecond, const std::string& AType) const {
    TRecordingBuilder b(TVRKVersion::osvVRK5);
    b.AddChannel(1, "Temp", AType, 4);
    b.AbsBlock(1, {kT0 + ASecond * kSecond}, {static_cast<double>(ASecond)});
    b.SaveTo(FData / AName);
  }

  fs::path Socket() const { return FDir / "tmux.sock"; }

  TRunResult Tmux(std::vector<std::string> AArgs) const {
    AArgs.insert(AArgs.begin(), {"tmux", "-u", "-f", "/dev/null", "-S", Socket().string()});
    TRunOptions options;
    options.Unset.push_back("TMUX");
    return RunProgram(AArgs, options);
  }

  // Runs "vrktool merge <data> <out> AExtra..." in a new terminal, waits for
  // it to end and returns its exit code; the screen stays for Screen().
  int RunInTerminal(const std::vector<std::string>& AExtra) const {
    std::string command = "APPDATA='" + FSettings.Path().string() + "' '" + VrktoolPath().string() + "' merge '" +
                          FData.string() + "' '" + Output() + "'";
    for (const std::string& arg : AExtra) command += " '" + arg + "'";
    // The shell stays after the command so that the screen can be read.
    FDir.WriteFile("run.sh", command + "\necho $? > '" + (FDir / "status").string() + "'\nexec sleep 600\n");
    const TRunResult started =
        Tmux({"new-session", "-d", "-s", "merge", "-x", "120", "-y", "40", "sh " + (FDir / "run.sh").string()});
    EXPECT_EQ(started.ExitCode, 0) << started.Err;
    const fs::path status = FDir / "status";
    for (int i = 0; i < 1200 && ReadFileBytes(status).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string code = ReadFileBytes(status);
    return code.empty() ? -1 : std::stoi(code);
  }

  // The screen's lines without trailing blanks; trailing empty lines dropped.
  std::vector<std::string> Screen() const {
    const TRunResult captured = Tmux({"capture-pane", "-p", "-t", "merge"});
    EXPECT_EQ(captured.ExitCode, 0) << captured.Err;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = captured.Out.find('\n'); end != std::string::npos; end = captured.Out.find('\n', start)) {
      std::string line = captured.Out.substr(start, end - start);
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
      start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  std::string Display(const std::string& AFormat) const {
    std::string text = Tmux({"display-message", "-p", "-t", "merge", AFormat}).Out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::string Output() const { return (FDir / "out.vrk").string(); }

  TTempDir FDir;
  TTempDir FSettings;
  fs::path FData = FDir / "data";
};

// The run-dependent parts of a screen line: the current time and the duration.
std::string Normalized(const std::string& ALine) {
  static const std::regex kNow(R"(\.\. \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)");
  static const std::regex kDuration(R"(files in \d+\.\ds)");
  return std::regex_replace(std::regex_replace(ALine, kNow, ".. <now>"), kDuration, "files in <t>");
}

TEST_F(MergeInTerminal, ShowsEachPhaseAndTheSummary) {
  ASSERT_EQ(RunInTerminal({}), 0);
  std::vector<std::string> screen;
  for (const std::string& line : Screen()) screen.push_back(Normalized(line));
  const std::vector<std::string> scan{
      "Scanning directory: " + FData.string(),
      "Found 2 VRK files.",
      "Reading file Information from 2 files...",
      "",
      FullBar("(2/2)"),
      "Done. 2 new sidecar files created.",
      "Scan: 2 files overlap interval (none) .. <now>",
      "Reading files...",
      "",
  };
  ASSERT_GT(screen.size(), scan.size() + 4);
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + scan.size()), scan);
  const std::vector<std::string> end{
      "Merge complete: 1 channels, 2 total samples",
      "File " + Output() + " created. File size is 0 kB",
      "Done. Merged 2 of 2 files in <t>.",
  };
  EXPECT_EQ(std::vector<std::string>(screen.end() - 3, screen.end()), end);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Writing output: " + Output()), screen.end());
  // After the cache phase informational messages are shown, each as a whole
  // line over the bar it lands on: no unfinished bar is left on the screen.
  for (const std::string& line : screen) EXPECT_EQ(line.find("\u2591"), std::string::npos) << line;
  // The cursor is visible again, below the line break of the display and
  // the empty line that ends every run.
  EXPECT_EQ(Display("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 0 " + std::to_string(screen.size() - 1 + 3));
}

TEST_F(MergeInTerminal, ErrorsAndWarningsInterruptTheBars) {
  WriteTemp("c.vrk", 3, "float");
  FDir.WriteFile("data/broken.vrk", "this is not a recording");
  ASSERT_EQ(RunInTerminal({"--log", (FDir / "merge.log").string()}), 0);
  std::vector<std::string> screen;
  for (const std::string& line : Screen()) screen.push_back(Normalized(line));
  auto find = [&screen](const std::string& APrefix) {
    for (size_t i = 0; i < screen.size(); ++i) {
      if (screen[i].starts_with(APrefix)) return i;
    }
    ADD_FAILURE() << "no line starts with: " << APrefix;
    return screen.size();
  };
  // A file error stays above the cache bar, which then goes on to the end.
  const size_t error = find("  [ERROR] broken.vrk: ");
  ASSERT_LT(error + 2, screen.size());
  EXPECT_EQ(screen[error + 1], FullBar("(4/4)"));
  EXPECT_EQ(screen[error + 2], "Done. 4 new sidecar files created.");
  // A warning is one line of exactly 100 columns (cut to fit).
  const size_t warning = find("  [WARNING] Channel \"" + (FData / "c.vrk").string() + ":Temp\": type mismatch");
  ASSERT_LT(warning + 6, screen.size());
  const std::string fitted = Tmux({"capture-pane", "-p", "-N", "-t", "merge", "-S", std::to_string(warning),
                                   "-E", std::to_string(warning)}).Out;
  EXPECT_EQ(fitted.size(), 101u) << fitted;
  EXPECT_EQ(screen[warning + 1], "");
  EXPECT_EQ(screen[warning + 2], "");
  EXPECT_EQ(screen[warning + 3], "Writing output: " + Output());
  // With a log file the write phase draws no bar.
  EXPECT_TRUE(screen[warning + 4].starts_with("Writing header: ")) << screen[warning + 4];
  EXPECT_TRUE(screen[warning + 5].starts_with("File closed: ")) << screen[warning + 5];
  EXPECT_EQ(screen[warning + 6], "Merge complete: 1 channels, 2 total samples");
  EXPECT_EQ(screen.back(), "Done. Merged 3 of 4 files in <t> (1 errors, 1 warnings).");
}

}  // namespace
}  // namespace vrk::test
