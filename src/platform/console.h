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

}  // namespace vrk
