#pragma once

// Shared set-up of the exporter tests: recordings written by the recording
// builder into a temporary folder, loaded into a data manager, exported,
// and the log lines the exporter delivered.

#include <bit>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/manager.h"
#include "export/exporter.h"
#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kT0 = 1700000000000000000;
constexpr int64_t kMs = 1000000;

// The content after the type byte of a timestamped block of GPS records
// (latitude, longitude and altitude per sample).
inline std::string GpsBlockContent(const std::vector<int64_t>& ATimestamps,
                                   const std::vector<TVRKGpsLocation>& AValues) {
  std::string content = TRecordingBuilder::LittleEndian(ATimestamps.size(), 4);
  for (size_t i = 0; i < ATimestamps.size(); ++i) {
    content += TRecordingBuilder::LittleEndian(static_cast<uint64_t>(ATimestamps[i]), 8);
    for (double v : {AValues[i].Latitude, AValues[i].Longitude, AValues[i].Altitude}) {
      content += TRecordingBuilder::LittleEndian(std::bit_cast<uint64_t>(v), 8);
    }
  }
  return content;
}

class TExportFixture : public ::testing::Test {
 protected:
  std::unique_ptr<TVRKDataManager> Load(const TRecordingBuilder& ABuilder) {
    const auto path = FDir / "in.vrk";
    ABuilder.SaveTo(path);
    auto data = std::make_unique<TVRKDataManager>();
    data->LoadFromFile(path.string());
    return data;
  }

  // Exports to out.csv with debug logging on; returns the file's bytes.
  std::string Run(TVRKExporter& AExporter) {
    AExporter.SetDebugEnabled(true);
    AExporter.SetOnLog([this](TVRKLogLevel ALevel, const std::string& AText) {
      static const char* const kTags[] = {"D", "I", "W", "E"};
      FLog.push_back(std::string(kTags[static_cast<int>(ALevel)]) + " " + AText);
    });
    AExporter.Export(OutPath().string());
    return ReadFileBytes(OutPath());
  }

  std::filesystem::path OutPath() const { return FDir / "out.csv"; }

  bool Logged(const std::string& ALine) const {
    for (const std::string& line : FLog) {
      if (line == ALine) return true;
    }
    return false;
  }

  // The data rows of a written CSV as pandas reads them.
  // With AText every cell is read as its text.
  nlohmann::json ReadWithPandas(int ASkipRows, const std::string& ADecimal, const std::string& AEncoding,
                                bool AText = false) {
    const TRunResult run = RunHostReader({"python3", (SourceDir() / "tests/export/read_csv.py").string(),
                                       OutPath().string(), std::to_string(ASkipRows), ADecimal, AEncoding,
                                       AText ? "text" : ""});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return nlohmann::json::parse(run.Out);
  }

  TTempDir FDir;
  std::vector<std::string> FLog;
};

}  // namespace vrk::test
