#pragma once

#include "progress/reporter.h"

namespace vrk {

// One line per event on standard output, log messages of every level
// included; counted phases draw nothing.
class TVRKVerboseProgressReporter : public TVRKProgressReporterBase {
 public:
  void ScanStarted(std::string_view ARootDir) override;
  void ScanFinished(int AFileCount) override;
  void SidecarStarted(int ATotal) override;
  void SidecarFinished(int ACreated) override;
  void ReadStarted(int ATotal) override;
  void FileStarted(int AIndex, int ATotal, std::string_view APath) override;
  void FileFinished(int AIndex, int AChannelCount, int64_t ASampleCount) override;
  void FileError(int AIndex, std::string_view APath, std::string_view AError) override;
  void WriteStarted(std::string_view AOutputPath) override;
  void WriteFinished(std::string_view AOutputPath, int64_t ABytes) override;
  void Log(TVRKLogLevel ALevel, std::string_view AMessage) override;
  void Summary(int AFilesMerged, int AFilesFound, int64_t ADurationMs, int AErrors, int AWarnings) override;
};

}  // namespace vrk
