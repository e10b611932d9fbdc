#include "platform/console.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "base/error.h"
#include "platform/win32_support.h"

namespace vrk {
namespace {

using win32::ErrorText;

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";

// Whether the last text written to standard output left a line open (a
// progress bar is redrawn in place and ends without a line break).
std::atomic<bool> gStdoutLineOpen{false};
// Whether text was drawn raw on standard error (a line redrawn in place,
// with the cursor hidden) since its last complete line.
std::atomic<bool> gStderrDrawn{false};

bool IsConsole(DWORD AWhich) {
  const HANDLE handle = GetStdHandle(AWhich);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// Writes to a standard handle only when it is a console; for clean-up.
void WriteToConsole(DWORD AWhich, std::wstring_view AText) {
  if (!IsConsole(AWhich)) return;
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(AWhich), AText.data(), static_cast<DWORD>(AText.size()), &written, nullptr);
}

// Lines end with CR LF on the console; a text that holds line breaks of
// its own gets CR LF at each of them too, so no line ends differently.
std::string WithCrLf(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + 8);
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\n' && (i == 0 || AText[i - 1] != '\r')) out.push_back('\r');
    out.push_back(AText[i]);
  }
  return out;
}

// Writes to one standard handle. A console gets UTF-16 through
// WriteConsoleW, which shows every character whatever the code page;
// files and pipes get the UTF-8 bytes unchanged.
class THandleWriter final : public TLineWriter {
 public:
  explicit THandleWriter(DWORD AWhich) : FWhich(AWhich) {}
  void WriteLine(std::string_view AText) override {
    std::string line = WithCrLf(AText);
    line += "\r\n";
    WriteAll(line);
    if (FWhich == STD_OUTPUT_HANDLE) gStdoutLineOpen.store(false);
    if (FWhich == STD_ERROR_HANDLE) gStderrDrawn.store(false);
  }
  void WriteRaw(std::string_view AText) override {
    WriteAll(WithCrLf(AText));
    if (FWhich == STD_ERROR_HANDLE && !AText.empty()) gStderrDrawn.store(true);
    // An escape sequence alone (cursor control) leaves the line as it was.
    if (FWhich == STD_OUTPUT_HANDLE && !AText.empty() && AText.front() != '\x1b') {
      gStdoutLineOpen.store(AText.back() != '\n');
    }
  }

 private:
  void WriteAll(std::string_view AText) {
    if (AText.empty()) return;
    const HANDLE handle = GetStdHandle(FWhich);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      throw EInOutError("I/O error writing to the console: no standard handle");
    }
    DWORD mode = 0;
    if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) {
      const std::wstring wide = win32::WideFromUtf8(AText);
      size_t done = 0;
      while (done < wide.size()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
        if (!WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) Fail();
        done += written;
      }
      return;
    }
    size_t done = 0;
    while (done < AText.size()) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(AText.size() - done, 1u << 20));
      if (!WriteFile(handle, AText.data() + done, piece, &written, nullptr)) Fail();
      done += written;
    }
  }
  [[noreturn]] static void Fail() {
    throw EInOutError("I/O error writing to the console: " + ErrorText(GetLastError()));
  }
  DWORD FWhich;
};

THandleWriter gStdout(STD_OUTPUT_HANDLE);
THandleWriter gStderr(STD_ERROR_HANDLE);
TLineWriter* gStdoutWriter = &gStdout;
TLineWriter* gStderrWriter = &gStderr;

void EnableVirtualTerminal(DWORD AWhich) {
  const HANDLE handle = GetStdHandle(AWhich);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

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

void SetupConsoleUtf8() {
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  EnableVirtualTerminal(STD_OUTPUT_HANDLE);
  EnableVirtualTerminal(STD_ERROR_HANDLE);
}

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void ShowCursor() { ShowCursor(StdoutWriter()); }
void HideCursor() { HideCursor(StdoutWriter()); }
void ShowCursor(TLineWriter& AWriter) { AWriter.WriteRaw(kShowCursor); }
void HideCursor(TLineWriter& AWriter) { AWriter.WriteRaw(kHideCursor); }

void RestoreConsoleAfterInterrupt() {
  if (gStderrDrawn.load()) WriteToConsole(STD_ERROR_HANDLE, L"\r\x1b[K\x1b[?25h");
  WriteToConsole(STD_OUTPUT_HANDLE, gStdoutLineOpen.load() ? L"\x1b[0m\x1b[?25h\r\n" : L"\x1b[0m\x1b[?25h");
}

}  // namespace vrk
