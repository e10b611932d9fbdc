#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "progress/reporter.h"

namespace vrk {

// A line could not be written to the log file.
class ELogFileError : public EInOutError {
 public:
  using EInOutError::EInOutError;
  const char* ClassName() const noexcept override { return "ELogFileError"; }
};

class TOutputFile;

// Copies every event into a log file as "[TAG  ] text" lines ending in CR LF
// (UTF-8, no timestamps) and passes it on to the wrapped reporter. Counted
// phases (StartProgress, DoProgress, EndProgress) are neither logged nor
// passed on. Each line reaches the file at once; a failed write raises
// ELogFileError from the event.
class TVRKLogFileProgressReporter : public IProgressReporter {
 public:
  // Creates or empties the log file at ALogPath; raises the file error when
  // it cannot be created.
  TVRKLogFileProgressReporter(IProgressReporterPtr AInner, const std::filesystem::path& ALogPath);
  ~TVRKLogFileProgressReporter() override;

  void ScanStarted(std::string_view ARootDir) override;
  void ScanFinished(int AFileCount) override;
  void SidecarStarted(int ATotal) override;
  void SidecarProgress(int ADone, int ATotal) override;
  void SidecarFinished(int ACreated) override;
  void ReadStarted(int ATotal) override;
  void FileStarted(int AIndex, int ATotal, std::string_view APath) override;
  void FileFinished(int AIndex, int AChannelCount, int64_t ASampleCount) override;
  void FileError(int AIndex, std::string_view APath, std::string_view AError) override;
  void WriteStarted(std::string_view AOutputPath) override;
  void WriteFinished(std::string_view AOutputPath, int64_t ABytes) override;
  void Log(TVRKLogLevel ALevel, std::string_view AMessage) override;
  void Summary(int AFilesMerged, int AFilesFound, int64_t ADurationMs, int AErrors, int AWarnings) override;
  void StartProgress(std::string_view ALabel, int ACurrent, int ATotal) override;
  void DoProgress(std::string_view ALabel, int ACurrent, int ATotal) override;
  void EndProgress() override;
  // Writes an error line to the log file only (the error that ends a run,
  // which the command itself reports).
  void WriteError(std::string_view AText);

 private:
  void WriteLogLine(TVRKLogLevel ALevel, std::string_view AText);

  // Declared first so that it is released after the file is closed.
  IProgressReporterPtr FInner;
  std::unique_ptr<TOutputFile> FStream;
};

}  // namespace vrk
