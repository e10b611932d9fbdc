#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/error.h"

namespace vrk {
namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";

// Whether the last text written to standard output left a line open (a
// progress bar is redrawn in place and ends without a line break).
std::atomic<bool> gStdoutLineOpen{false};
// Whether text was drawn raw on standard error (a line redrawn in place,
// with the cursor hidden) since its last complete line.
std::atomic<bool> gStderrDrawn{false};

// Writes straight to a file descriptor, retrying short writes and EINTR.
class TFdWriter final : public TLineWriter {
 public:
  explicit TFdWriter(int AFd) : FFd(AFd) {}
  void WriteLine(std::string_view AText) override {
    std::string line(AText);
    line.push_back('\n');
    WriteAll(line);
    if (FFd == STDOUT_FILENO) gStdoutLineOpen.store(false);
    if (FFd == STDERR_FILENO) gStderrDrawn.store(false);
  }
  void WriteRaw(std::string_view AText) override {
    WriteAll(AText);
    if (FFd == STDERR_FILENO && !AText.empty()) gStderrDrawn.store(true);
    // An escape sequence alone (cursor control) leaves the line as it was.
    if (FFd == STDOUT_FILENO && !AText.empty() && AText.front() != '\x1b') {
      gStdoutLineOpen.store(AText.back() != '\n');
    }
  }

 private:
  void WriteAll(std::string_view AText) {
    const char* p = AText.data();
    size_t left = AText.size();
    while (left > 0) {
      const ssize_t n = ::write(FFd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EInOutError(std::string("I/O error writing to the console: ") + std::strerror(errno));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  int FFd;
};

TFdWriter gStdout(STDOUT_FILENO);
TFdWriter gStderr(STDERR_FILENO);
TLineWriter* gStdoutWriter = &gStdout;
TLineWriter* gStderrWriter = &gStderr;

}  // namespace

TLineWriter& StdoutWriter() { return *gStdoutWriter; }
TLineWriter& StderrWriter() { return *gStderrWriter; }

TLineWriter* SetStdoutWriter(TLineWriter* AWriter) {
  TLineWriter* old = gStdoutWriter;
  gStdoutWriter = AWriter ? AWriter : &gStdout;
  return old;
}

TLineWriter* SetStderrWriter(TLineWriter* AWriter) {
  TLineWriter* old = gStderrWriter;
  gStderrWriter = AWriter ? AWriter : &gStderr;
  return old;
}

// Linux terminals take UTF-8 as it is; nothing to switch.
void SetupConsoleUtf8() {}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void ShowCursor() { ShowCursor(StdoutWriter()); }
void HideCursor() { HideCursor(StdoutWriter()); }
void ShowCursor(TLineWriter& AWriter) { AWriter.WriteRaw(kShowCursor); }
void HideCursor(TLineWriter& AWriter) { AWriter.WriteRaw(kHideCursor); }

void RestoreConsoleAfterInterrupt() {
  // tcgetattr rather than isatty: it is on the list of calls a signal
  // handler may make.
  struct termios mode {};
  ssize_t ignored = 0;
  if (gStderrDrawn.load() && ::tcgetattr(STDERR_FILENO, &mode) == 0) {
    constexpr std::string_view kErase = "\r\x1b[K\x1b[?25h";
    ignored = ::write(STDERR_FILENO, kErase.data(), kErase.size());
  }
  if (::tcgetattr(STDOUT_FILENO, &mode) == 0) {
    constexpr std::string_view kReset = "\x1b[0m\x1b[?25h";
    ignored = ::write(STDOUT_FILENO, kReset.data(), kReset.size());
    if (gStdoutLineOpen.load()) ignored = ::write(STDOUT_FILENO, "\n", 1);
  }
  static_cast<void>(ignored);
}

}  // namespace vrk
