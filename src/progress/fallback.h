#pragma once

#include <functional>

#include "progress/reporter.h"

namespace vrk {

// The display for redirected standard output: the scan lines, a throttled
// "Reading: N% (i/n)" line while files are read, file errors and error
// messages on standard error, and the summary. A reading line is printed for
// the first and the last file, and otherwise only when at least 2 seconds
// have passed since the last one and the percentage rose by 5 or the file
// index by 50.
class TVRKFallbackProgressReporter : public TVRKProgressReporterBase {
 public:
  // AClockMs reads a monotonic clock in milliseconds; the default is the
  // system's.
  explicit TVRKFallbackProgressReporter(std::function<int64_t()> AClockMs = {});

  void ScanStarted(std::string_view ARootDir) override;
  void ScanFinished(int AFileCount) override;
  void ReadStarted(int ATotal) override;
  void FileStarted(int AIndex, int ATotal, std::string_view APath) override;
  void FileError(int AIndex, std::string_view APath, std::string_view AError) override;
  void Log(TVRKLogLevel ALevel, std::string_view AMessage) override;
  void Summary(int AFilesMerged, int AFilesFound, int64_t ADurationMs, int AErrors, int AWarnings) override;

 private:
  void EmitReadingProgress(int ACurrent);

  std::function<int64_t()> FClockMs;
  int FTotal = 0;
  int64_t FStartTick = 0;
  int64_t FLastEmitMs = 0;
  int FLastPercent = 0;
  int FLastCount = 0;
};

}  // namespace vrk
