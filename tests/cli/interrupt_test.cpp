// Ctrl-C, a terminate or a hang-up while a merge writes its output: the
// temporary output is removed, an older output stays as it was, the
// terminal gets its cursor and normal attributes back and the exit code is
// 128 + the signal number. The merge runs on a terminal (a pseudo-terminal)
// with its log going to a FIFO that the test stops reading once the output
// has been started, so the merge is held in the middle of its run.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kT0 = 1'704'067'200'000'000'000;  // 2024-01-01T00:00:00Z

// Paths of the hidden temporary files below ADir.
std::vector<std::string> TempFiles(const fs::path& ADir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(ADir)) {
    if (entry.path().filename().string().ends_with(".tmp")) found.push_back(entry.path().string());
  }
  return found;
}

class InterruptedMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(FDir / "data");
    // Enough files that the log lines still to come fill the FIFO.
    for (int i = 0; i < 60; ++i) {
      TRecordingBuilder b;
      b.AddChannel(1, "Temp", "double", 4);
      b.AbsBlock(1, {kT0 + i * 1'000'000'000LL}, {static_cast<double>(i)});
      b.SaveTo(FDir / "data" / (std::string(100, 'r') + std::to_string(i) + ".vrk"));
    }
    FDir.WriteFile("out.vrk", "older output");
    ASSERT_EQ(::mkfifo(Log().c_str(), 0600), 0);
  }

  fs::path Log() const { return FDir / "merge.log"; }

  // Starts the merge with standard output and error on a new terminal.
  pid_t Start(int ATerminal, const std::vector<std::string>& AExtraArgs) const {
    std::vector<std::string> args{VrktoolPath().string(), "merge", (FDir / "data").string(),
                                  (FDir / "out.vrk").string(), "--log", Log().string()};
    args.insert(args.end(), AExtraArgs.begin(), AExtraArgs.end());
    std::vector<std::string> env{"APPDATA=" + (FDir / "settings").string()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "APPDATA=", 8) != 0) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ATerminal, 1);
    posix_spawn_file_actions_adddup2(&actions, ATerminal, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  TTempDir FDir;
};

// Reads the log until a line holding AMarker; false when the merge ends
// first. Until the merge opens the log, a read finds no writer and returns
// nothing.
bool ReadLogUntil(int AFd, pid_t AMerge, const std::string& AMarker) {
  std::string text;
  char buffer[512];
  while (text.find(AMarker) == std::string::npos) {
    const ssize_t n = ::read(AFd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) {
      int status = 0;
      if (::waitpid(AMerge, &status, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(InterruptedMerge, RemovesTheTemporaryOutputRestoresTheTerminalAndExitsWithTheSignalCode) {
  // Held where the reading phase starts (the output's temporary file exists
  // by then), or after samples over a tiny memory budget went to a spill file.
  const struct {
    int Signal;
    int ExitCode;
    std::vector<std::string> ExtraArgs;
    std::string Marker;
  } cases[] = {{SIGINT, 130, {}, "] Reading 60 files..."},
               {SIGTERM, 143, {}, "] Reading 60 files..."},
               {SIGHUP, 129, {}, "] Reading 60 files..."},
               {SIGINT, 130, {"--max-memory", "1"}, "moving them to disk"},
               {SIGTERM, 143, {"--max-memory", "1"}, "moving them to disk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.Signal)) + " " + c.Marker);
    const int log = ::open(Log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(log, 0);
    // The smallest FIFO: the merge blocks as soon as it is a page ahead.
    ASSERT_GT(::fcntl(log, F_SETPIPE_SZ, 4096), 0);
    ASSERT_EQ(::fcntl(log, F_SETFL, 0), 0);
    int master = -1, terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    const pid_t pid = Start(terminal, c.ExtraArgs);
    ::close(terminal);
    ASSERT_GT(pid, 0);
    std::string screen;
    std::thread reader([&] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(n));
    });

    const bool held = ReadLogUntil(log, pid, c.Marker);
    EXPECT_TRUE(held);
    EXPECT_FALSE(TempFiles(FDir.Path()).empty());
    ::kill(pid, c.Signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(log);
    reader.join();
    ::close(master);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.ExitCode);
    EXPECT_EQ(TempFiles(FDir.Path()), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(FDir / "out.vrk"), "older output");
    // Attributes are reset and the cursor is shown last, on a fresh line
    // (a bar's line left open is ended).
    const std::string restore = "\x1b[0m\x1b[?25h";
    const size_t at = screen.rfind(restore);
    ASSERT_NE(at, std::string::npos) << ::testing::PrintToString(screen);
    const std::string after = screen.substr(at + restore.size());
    EXPECT_TRUE(after == "\r\n" || (after.empty() && at > 0 && screen[at - 1] == '\n'))
        << ::testing::PrintToString(screen.substr(at > 200 ? at - 200 : 0));
  }
}

}  // namespace
}  // namespace vrk::test
