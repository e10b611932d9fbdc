#pragma once

#include "progress/reporter.h"

namespace vrk {

// Writes each event as one compact JSON object per line on standard output
// (a JSON-lines stream). The first member is always "event". Log messages,
// the start of the cache phase and counted phases produce no line.
class TVRKJsonProgressReporter : public TVRKProgressReporterBase {
 public:
  void ScanStarted(std::string_view ARootDir) override;
  void ScanFinished(int AFileCount) override;
  void SidecarProgress(int ADone, int ATotal) override;
  void SidecarFinished(int ACreated) override;
  void ReadStarted(int ATotal) override;
  void FileStarted(int AIndex, int ATotal, std::string_view APath) override;
  void FileFinished(int AIndex, int AChannelCount, int64_t ASampleCount) override;
  void FileError(int AIndex, std::string_view APath, std::string_view AError) override;
  void WriteStarted(std::string_view AOutputPath) override;
  void WriteFinished(std::string_view AOutputPath, int64_t ABytes) override;
  void Summary(int AFilesMerged, int AFilesFound, int64_t ADurationMs, int AErrors, int AWarnings) override;
};

}  // namespace vrk
