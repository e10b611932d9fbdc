#pragma once

// The progress events of long operations (the directory merge) and the text
// helpers shared by the reporters that show them. The operation never prints
// by itself: it calls the reporter its caller handed it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "format/log.h"

namespace vrk {

// The events of a scan-and-merge run, in the order an operation sends them.
// Reporters are shared: the command and the operation each hold a reference.
// A failing console or log-file write raises from the event into the caller.
class IProgressReporter {
 public:
  virtual ~IProgressReporter() = default;

  // A scan of ARootDir begins.
  virtual void ScanStarted(std::string_view ARootDir) = 0;
  // The candidate list is complete.
  virtual void ScanFinished(int AFileCount) = 0;
  // The per-file cache phase begins for ATotal files.
  virtual void SidecarStarted(int ATotal) = 0;
  // ADone (1-based) of ATotal files of the cache phase are done.
  virtual void SidecarProgress(int ADone, int ATotal) = 0;
  // The cache phase ended; ACreated files had no valid sidecar.
  virtual void SidecarFinished(int ACreated) = 0;
  // ATotal files are about to be merged.
  virtual void ReadStarted(int ATotal) = 0;
  // File AIndex (1-based) of ATotal is about to be read.
  virtual void FileStarted(int AIndex, int ATotal, std::string_view APath) = 0;
  // File AIndex was read.
  virtual void FileFinished(int AIndex, int AChannelCount, int64_t ASampleCount) = 0;
  // The cache of file AIndex could not be obtained during the scan.
  virtual void FileError(int AIndex, std::string_view APath, std::string_view AError) = 0;
  // The output is about to be written.
  virtual void WriteStarted(std::string_view AOutputPath) = 0;
  // The output was closed.
  virtual void WriteFinished(std::string_view AOutputPath, int64_t ABytes) = 0;
  // A diagnostic message of the operation.
  virtual void Log(TVRKLogLevel ALevel, std::string_view AMessage) = 0;
  // The command has finished.
  virtual void Summary(int AFilesMerged, int AFilesFound, int64_t ADurationMs, int AErrors,
                       int AWarnings) = 0;
  // A counted phase begins, advances, ends.
  virtual void StartProgress(std::string_view ALabel, int ACurrent, int ATotal) = 0;
  virtual void DoProgress(std::string_view ALabel, int ACurrent, int ATotal) = 0;
  virtual void EndProgress() = 0;
};

using IProgressReporterPtr = std::shared_ptr<IProgressReporter>;

// Ignores every event; reporters derive from it and override what they show.
class TVRKProgressReporterBase : public IProgressReporter {
 public:
  void ScanStarted(std::string_view) override {}
  void ScanFinished(int) override {}
  void SidecarStarted(int) override {}
  void SidecarProgress(int, int) override {}
  void SidecarFinished(int) override {}
  void ReadStarted(int) override {}
  void FileStarted(int, int, std::string_view) override {}
  void FileFinished(int, int, int64_t) override {}
  void FileError(int, std::string_view, std::string_view) override {}
  void WriteStarted(std::string_view) override {}
  void WriteFinished(std::string_view, int64_t) override {}
  void Log(TVRKLogLevel, std::string_view) override {}
  void Summary(int, int, int64_t, int, int) override {}
  void StartProgress(std::string_view, int, int) override {}
  void DoProgress(std::string_view, int, int) override {}
  void EndProgress() override {}
};

// "12.3s" below one minute (one decimal, rounded), "2m 5s" from one minute on.
std::string FormatDurationMs(int64_t AMs);

// "Done. Merged 3 of 5 files in 1.5s (1 errors, 0 warnings)." The clause
// names both counts when there are errors, only the warnings when there are
// warnings alone, and is left out when both are 0.
std::string BuildSummaryLine(int AFilesMerged, int AFilesFound, int64_t ADurationMs, int AErrors,
                             int AWarnings);

// The text up to its first CR or LF.
std::string_view FirstLine(std::string_view AText);
// The text cut to or padded with blanks to exactly 100 characters (counted
// as UTF-8 code points), so it overwrites a whole progress bar.
std::string FitLine100(std::string_view AText);

}  // namespace vrk
