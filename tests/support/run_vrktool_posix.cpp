/*
 * Starts a program with fork and execvp, feeds its standard input through a pipe and collects both
 * output streams in one poll loop until each reaches end of file. Only then is the child reaped
 * and its status turned into an exit code. RunHostReader goes the same way after choosing the
 * interpreter, since the readers run directly on this system.
 */
#include "support/run_vrktool.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrk::test {
namespace {

// Removals come before settings, so a name in both Unset and Env ends up set.
std::vector<std::string> BuildEnvironment(const TRunOptions& AOptions) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : AOptions.Unset) env.erase(name);
  for (const auto& [name, value] : AOptions.Env) env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

TRunResult RunProgram(const std::vector<std::string>& AArgv, const TRunOptions& AOptions) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  // The strings must outlive the fork: argv and envp hold only pointers into AArgv and envStrings.
  const std::vector<std::string> envStrings = BuildEnvironment(AOptions);
  std::vector<char*> argv, envp;
  for (const auto& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must not keep its own copy of inPipe[1], or its standard input would never reach
    // end of file.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    if (!AOptions.WorkDir.empty() && chdir(AOptions.WorkDir.c_str()) != 0) _exit(126);
    // Replaced before execvp, which searches the PATH of the new environment, so a PATH given in
    // Env decides which program is found.
    environ = envp.data();
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // While the parent held these write ends open, the reads below would never see end of file and
  // the loop would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  // Feed standard input (small inputs fit the pipe buffer), then close it.
  if (!AOptions.Stdin.empty()) {
    [[maybe_unused]] ssize_t written = write(inPipe[1], AOptions.Stdin.data(), AOptions.Stdin.size());
  }
  close(inPipe[1]);

  TRunResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  const time_t deadline = time(nullptr) + AOptions.TimeoutSeconds;
  int open = 2;
  bool killed = false;
  while (open > 0) {
    // Waking at least once a second lets the deadline be checked even when the child prints
    // nothing.
    const int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (!killed && time(nullptr) > deadline) {
      // The loop goes on after the kill, so output already in the pipes is still collected.
      kill(pid, SIGKILL);
      killed = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.Out : result.Err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  // A child killed at the deadline by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) result.ExitCode = 128 + WTERMSIG(status);
  return result;
}

std::string ConsoleLines(const std::string& AText, const char*) { return AText; }

TRunResult RunHostReader(const std::vector<std::string>& AArgv, const TRunOptions& AOptions) {
  std::vector<std::string> argv = AArgv;
  // The distribution's python3 carries h5py and pandas; a version
  // manager's python3 found first in PATH may not.
  if (!argv.empty() && argv[0] == "python3" && access("/usr/bin/python3", X_OK) == 0) argv[0] = "/usr/bin/python3";
  return RunProgram(argv, AOptions);
}

bool HostReadersReachable() { return true; }

}  // namespace vrk::test
