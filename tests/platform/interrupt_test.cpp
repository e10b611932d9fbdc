// An interrupted program removes the temporary files registered at that
// moment and exits with 128 + the signal number. Each case runs in a forked
// child that raises the signal itself, so the moment is exact.

#include "platform/interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

// Runs ABody in a child process and returns its exit code (-1 when it was
// killed by a signal).
int RunInChild(const std::function<void()>& ABody) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ABody();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> Names(const fs::path& ADir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(ADir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(InterruptCleanup, RemovesRegisteredFilesAndFoldersAndExitsWithTheSignalCode) {
  const struct {
    int Signal;
    int ExitCode;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.Signal));
    TTempDir dir;
    const int code = RunInChild([&] {
      InstallInterruptHandlers();
      TAtomicFileWriter output(dir / "out.csv");
      output.Write("a;b\r\n");
      // A folder of spill files, registered before its files.
      fs::create_directory(dir / "spill");
      const TTemporaryPath spillFolder(dir / "spill");
      const TTemporaryPath spillFile(dir.WriteFile("spill/0.bin", "x"));
      // Released after being put into place: it stays.
      TTemporaryPath kept(dir.WriteFile("kept.txt", "kept"));
      kept.Release();
      ::raise(c.Signal);
    });
    EXPECT_EQ(code, c.ExitCode);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"kept.txt"});
  }
}

TEST(InterruptCleanup, CommittedOutputStaysAndASignalIgnoredAtStartStaysIgnored) {
  TTempDir dir;
  const int code = RunInChild([&] {
    ::signal(SIGHUP, SIG_IGN);  // as under nohup
    InstallInterruptHandlers();
    WriteFileAtomic(dir / "settings.json", "{}");
    TAtomicFileWriter pending(dir / "out.vrk");
    ::raise(SIGHUP);
    ::raise(SIGTERM);
  });
  EXPECT_EQ(code, 143);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"settings.json"});
  EXPECT_EQ(ReadFileBytes(dir / "settings.json"), "{}");
}

TEST(InterruptCleanup, MoreRegistrationsThanOneBlockHoldsAreAllRemoved) {
  TTempDir dir;
  const int code = RunInChild([&] {
    InstallInterruptHandlers();
    // More than one block of slots, with gaps left by released ones.
    std::vector<TTemporaryPath> paths;
    for (int i = 0; i < 300; ++i) paths.emplace_back(dir.WriteFile("t" + std::to_string(i), ""));
    for (int i = 0; i < 300; i += 3) paths[static_cast<size_t>(i)].Release();
    for (int i = 0; i < 300; i += 3) fs::remove(dir / ("t" + std::to_string(i)));
    ::raise(SIGINT);
  });
  EXPECT_EQ(code, 130);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{});
}

}  // namespace
}  // namespace vrk::test
