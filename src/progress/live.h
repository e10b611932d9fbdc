#pragma once

#include <cstdint>

#include "progress/reporter.h"

namespace vrk {

// The display of an interactive terminal: headings as lines, counted phases
// as a 40-cell bar redrawn in place (escape sequences, cursor left at the
// start of the bar's line), warnings and errors as full 100-column lines.
// Informational messages show only after the cache phase. Writes go to
// standard output.
class TVRKLiveProgressReporter : public TVRKProgressReporterBase {
 public:
  TVRKLiveProgressReporter() = default;
  // Ends the current line, so the shell prompt starts on a fresh one, and
  // shows the cursor when a scan hid it and never finished.
  ~TVRKLiveProgressReporter() override;

  void ScanStarted(std::string_view ARootDir) override;
  void ScanFinished(int AFileCount) override;
  void SidecarStarted(int ATotal) override;
  void SidecarProgress(int ADone, int ATotal) override;
  void SidecarFinished(int ACreated) override;
  void ReadStarted(int ATotal) override;
  void FileStarted(int AIndex, int ATotal, std::string_view APath) override;
  void FileError(int AIndex, std::string_view APath, std::string_view AError) override;
  void Log(TVRKLogLevel ALevel, std::string_view AMessage) override;
  void WriteStarted(std::string_view AOutputPath) override;
  void WriteFinished(std::string_view AOutputPath, int64_t ABytes) override;
  void Summary(int AFilesMerged, int AFilesFound, int64_t ADurationMs, int AErrors, int AWarnings) override;
  void StartProgress(std::string_view ALabel, int ACurrent, int ATotal) override;
  void DoProgress(std::string_view ALabel, int ACurrent, int ATotal) override;
  void EndProgress() override;

 private:
  bool FSidecarFinished = false;
  bool FCursorHidden = false;
};

// ACells cells of a bar, ACurrent of ATotal filled (halves rounded to even,
// clamped to 0..ACells; none when ATotal is not positive).
std::string ProgressBarCells(int ACells, int64_t ACurrent, int64_t ATotal);

// Back to the start of the line and clear it.
inline constexpr std::string_view kEraseLine = "\r\x1b[K";

// The bar text of a counted phase, fitted to 100 columns:
// "  [<40 cells>] <percent>% (<current>/<total>)" plus " - <label>".
// Filled cells and percent are rounded halves to even; filled cells are
// clamped to 0..40, the percent is not.
std::string ProgressBarText(std::string_view ALabel, int ACurrent, int ATotal);

}  // namespace vrk
