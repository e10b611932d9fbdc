// The progress line of long single-file jobs as users meet it: in a real
// terminal (a detached tmux session) it shows while the job runs and leaves
// the screen as the job alone would; redirected, every command prints
// exactly what it prints without it, unless --progress asks for it.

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

// Drawings and erasures of the line: cursor hidden or shown, and a line
// that starts at the left edge and clears the rest of it.
std::string WithoutProgressLine(const std::string& AText) {
  static const std::regex kLine(R"(\x1b\[\?25[lh]|\r[^\r\n]*\x1b\[K)");
  return std::regex_replace(AText, kLine, "");
}

class ProgressLine : public ::testing::Test {
 protected:
  ProgressLine() {
    TRecordingBuilder b;
    b.AddChannel(1, "Speed").AddChannel(2, "Temp", "float", 4);
    for (int i = 0; i < 200; ++i) {
      b.AbsBlock(1, {kT0 + i * kSecond}, {1.0 * i});
      b.AbsBlock(2, {kT0 + i * kSecond + 5}, {0.5 * i});
    }
    fs::create_directories(FDir / "data");
    b.SaveTo(FDir / "data" / "run.vrk");
    FEnv.Env = {{"APPDATA", FSettings.Path().string()}, {"XDG_CONFIG_HOME", FSettings.Path().string()}};
  }

  // The commands with a progress line, as argument lists; each writes its
  // outputs to a folder of its own.
  std::vector<std::vector<std::string>> Commands(const std::string& AOut) const {
    fs::create_directories(AOut);
    return {
        {"stat", Input()},
        {"verify", Input()},
        {"export", Input(), AOut + "/csv", "--format", "csv"},
        {"export", Input(), AOut + "/u.csv", "--format", "unified-csv"},
        {"convert", Input(), AOut + "/c.vrk", "--vrk4"},
        {"cache", "rebuild", Data()},
        {"stat", Input(), "--json"},
        {"cache", "build", Data(), "--verbose"},
    };
  }

  std::string Input() const { return (FDir / "data" / "run.vrk").string(); }
  std::string Data() const { return (FDir / "data").string(); }

  TTempDir FDir;
  TTempDir FSettings;
  TRunOptions FEnv;
};

TEST_F(ProgressLine, RedirectedRunsPrintWhatTheyPrintWithoutIt) {
  for (const char* flag : {"", "--no-progress", "--progress"}) {
    const std::vector<std::vector<std::string>> plain = Commands((FDir / "plain").string());
    const std::vector<std::vector<std::string>> flagged = Commands((FDir / "flagged").string());
    for (size_t i = 0; i < plain.size(); ++i) {
      std::string shown;
      for (const std::string& arg : plain[i]) shown += arg + " ";
      SCOPED_TRACE(shown + flag);
      std::vector<std::string> args = flagged[i];
      if (*flag != '\0') args.push_back(flag);
      // Each run finds the recording without its sidecar.
      fs::remove(FDir / "data" / "run.json");
      const TRunResult expected = RunVrktool(plain[i], FEnv);
      fs::remove(FDir / "data" / "run.json");
      const TRunResult actual = RunVrktool(args, FEnv);
      EXPECT_EQ(actual.ExitCode, expected.ExitCode);
      // Outputs name their own folder; everything else is the same.
      const std::regex folder("([/\\\\])flagged([/\\\\])");
      const std::string out = std::regex_replace(actual.Out, folder, "$1plain$2");
      const std::string err = std::regex_replace(actual.Err, folder, "$1plain$2");
      EXPECT_EQ(out, expected.Out);
      if (std::string(flag) == "--progress") {
        EXPECT_NE(err, expected.Err) << "no progress line drawn";
        EXPECT_NE(err.find("\x1b[?25l"), std::string::npos);
        EXPECT_EQ(WithoutProgressLine(err), expected.Err);
      } else {
        EXPECT_EQ(err, expected.Err);
      }
    }
  }
}

class ProgressLineInTerminal : public ProgressLine {
 protected:
  void SetUp() override {
    if (RunProgram({"tmux", "-V"}).ExitCode != 0) GTEST_SKIP() << "tmux is not available";
  }
  void TearDown() override {
    if (fs::exists(Socket())) Tmux({"kill-server"});
  }
  // A server of its own for every run: one that is still going away after
  // kill-server cannot refuse the next session.
  fs::path Socket() const { return FDir / ("tmux" + std::to_string(FRun) + ".sock"); }
  TRunResult Tmux(std::vector<std::string> AArgs) const {
    AArgs.insert(AArgs.begin(), {"tmux", "-u", "-f", "/dev/null", "-S", Socket().string()});
    TRunOptions options;
    options.Unset.push_back("TMUX");
    return RunProgram(AArgs, options);
  }

  // Runs the command in a new 140x30 terminal while every byte the terminal
  // receives is recorded; returns the exit code.
  int RunInTerminal(const std::string& ACommand) const {
    const fs::path go = FDir / "go";
    const fs::path status = FDir / "status";
    FDir.WriteFile("run.sh", "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\nAPPDATA='" +
                                 FSettings.Path().string() + "' " + ACommand + "\necho $? > '" + status.string() +
                                 "'\nexec sleep 600\n");
    ++FRun;
    const TRunResult session =
        Tmux({"new-session", "-d", "-s", "p", "-x", "140", "-y", "30", "sh " + (FDir / "run.sh").string()});
    EXPECT_EQ(session.ExitCode, 0) << session.Err;
    const TRunResult pipe = Tmux({"pipe-pane", "-t", "p", "cat > '" + Raw().string() + "'"});
    EXPECT_EQ(pipe.ExitCode, 0) << pipe.Err;
    FDir.WriteFile("go", "");
    for (int i = 0; i < 1200 && ReadFileBytes(status).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string code = ReadFileBytes(status);
    return code.empty() ? -1 : std::stoi(code);
  }
  fs::path Raw() const { return FDir / "raw.txt"; }
  mutable int FRun = 0;

  std::string Screen() const {
    std::string text = Tmux({"capture-pane", "-p", "-t", "p"}).Out;
    text = std::regex_replace(text, std::regex(" +\n"), "\n");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

TEST_F(ProgressLineInTerminal, ShowsWhileRunningAndLeavesTheScreenAsWithout) {
  const std::string tool = "'" + VrktoolPath().string() + "'";
  struct TCase {
    std::string Command;
    std::string Figures;  // what the drawn line counts
  };
  const std::vector<TCase> cases = {
      {tool + " stat '" + Input() + "'", " B of "},
      {tool + " export '" + Input() + "' '" + (FDir / "u.csv").string() + "' --format unified-csv", " B of "},
      {tool + " cache rebuild '" + Data() + "' --jobs 2", " of 1 files"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    TearDown();
    fs::remove(FDir / "status");
    fs::remove(FDir / "go");
    fs::remove(FDir / "data" / "run.json");
    ASSERT_EQ(RunInTerminal(c.Command), 0);
    fs::remove(FDir / "data" / "run.json");
    // The same command with both streams into one pipe, as the screen shows them.
    const TRunResult redirected = RunProgram({"sh", "-c", c.Command + " 2>&1"}, FEnv);
    std::string expected = redirected.Out;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(Screen(), expected);
    // Give tmux a moment to pass the last bytes on to the recorder.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string raw = ReadFileBytes(Raw());
    EXPECT_NE(raw.find("\x1b[?25l"), std::string::npos) << "cursor never hidden";
    EXPECT_NE(raw.find(c.Figures), std::string::npos) << "no progress line drawn";
    EXPECT_NE(raw.find("%"), std::string::npos);
    EXPECT_NE(raw.rfind("\x1b[?25h"), std::string::npos) << "cursor not shown again";
  }
}

}  // namespace
}  // namespace vrk::test
