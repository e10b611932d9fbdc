#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace vrk::test {

// Captures what is written to standard output and standard error while it
// lives; restores the real console writers afterwards.
class TConsoleCapture {
 public:
  TConsoleCapture();
  ~TConsoleCapture();
  TConsoleCapture(const TConsoleCapture&) = delete;
  TConsoleCapture& operator=(const TConsoleCapture&) = delete;

  const std::string& Out() const { return FOut.Text; }
  const std::string& Err() const { return FErr.Text; }

 private:
  struct TCapture final : TLineWriter {
    std::string Text;
    void WriteLine(std::string_view AText) override { Text.append(AText).push_back('\n'); }
    void WriteRaw(std::string_view AText) override { Text.append(AText); }
  };
  TCapture FOut, FErr;
  TLineWriter* FOldOut;
  TLineWriter* FOldErr;
};

}  // namespace vrk::test
