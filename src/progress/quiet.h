#pragma once

#include "progress/reporter.h"

namespace vrk {

// Shows errors only, on standard error: file errors and error messages.
class TVRKQuietProgressReporter : public TVRKProgressReporterBase {
 public:
  void FileError(int AIndex, std::string_view APath, std::string_view AError) override;
  void Log(TVRKLogLevel ALevel, std::string_view AMessage) override;
};

}  // namespace vrk
