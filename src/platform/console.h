#pragma once

// Console access: the two line writers every command prints through, and
// whether standard output is an interactive terminal.

#include <string_view>

namespace vrk {

// Writes whole lines (text plus the platform line break) or raw text to one
// console stream, flushing after each call. Raises EInOutError when the write
// fails. Tests swap in a capturing writer with SetStdoutWriter/SetStderrWriter.
class TLineWriter {
 public:
  virtual ~TLineWriter() = default;
  virtual void WriteLine(std::string_view AText) = 0;
  // Text without a line break (cursor control of live displays).
  virtual void WriteRaw(std::string_view AText) = 0;
};

TLineWriter& StdoutWriter();
TLineWriter& StderrWriter();
// Replaces the writer (nullptr restores the real console); returns the old one.
TLineWriter* SetStdoutWriter(TLineWriter* AWriter);
TLineWriter* SetStderrWriter(TLineWriter* AWriter);

// Writes AText plus a line break to standard output / standard error.
void WriteStdoutLine(std::string_view AText);
void WriteStderrLine(std::string_view AText);

// Prepares the console so that UTF-8 text reaches it unchanged.
void SetupConsoleUtf8();
// True when standard output is an interactive terminal.
bool StdoutIsTerminal();

// Writes the escape sequences that show the cursor / hide it to standard
// output (through the stdout writer).
void ShowCursor();
void HideCursor();
// Puts an interactive terminal on standard output back into its normal
// state: attributes reset, cursor shown, and a line left open by a redrawn
// display ended. Safe to call from a signal handler; does nothing when
// standard output is not a terminal.
void RestoreConsoleAfterInterrupt();

}  // namespace vrk
