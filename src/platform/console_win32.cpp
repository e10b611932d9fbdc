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
  }
  void WriteRaw(std::string_view AText) override {
    WriteAll(WithCrLf(AText));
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

bool StdoutIsTerminal() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

void ShowCursor() { StdoutWriter().WriteRaw(kShowCursor); }
void HideCursor() { StdoutWriter().WriteRaw(kHideCursor); }

void RestoreConsoleAfterInterrupt() {
  if (!StdoutIsTerminal()) return;
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  std::wstring reset = L"\x1b[0m\x1b[?25h";
  if (gStdoutLineOpen.load()) reset += L"\r\n";
  DWORD written = 0;
  WriteConsoleW(handle, reset.data(), static_cast<DWORD>(reset.size()), &written, nullptr);
}

}  // namespace vrk
