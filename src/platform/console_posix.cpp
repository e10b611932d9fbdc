#include "platform/console.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/error.h"

namespace vrk {
namespace {

// Writes straight to a file descriptor, retrying short writes and EINTR.
class TFdWriter final : public TLineWriter {
 public:
  explicit TFdWriter(int AFd) : FFd(AFd) {}
  void WriteLine(std::string_view AText) override {
    std::string line(AText);
    line.push_back('\n');
    WriteAll(line);
  }
  void WriteRaw(std::string_view AText) override { WriteAll(AText); }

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

void WriteStdoutLine(std::string_view AText) { StdoutWriter().WriteLine(AText); }
void WriteStderrLine(std::string_view AText) { StderrWriter().WriteLine(AText); }

// Linux terminals take UTF-8 as it is; nothing to switch.
void SetupConsoleUtf8() {}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace vrk
