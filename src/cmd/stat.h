#pragma once

// "stat": loads one recording and prints per channel the sample count and,
// for numeric channels, minimum, maximum, mean and sample standard deviation,
// optionally limited to a time interval and to named channels. Output is a
// fixed-width table (in the user's decimal separator) or JSON.

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "format/types.h"

namespace vrk {

class TVRKDataManager;

// One result row per loaded channel.
struct TChannelStat {
  std::string Name;
  TVRKDataType DataType = TVRKDataType::dtDouble;
  std::string PhysicalUnit;
  // Numeric channels: samples inside the interval; others: all samples.
  int64_t SampleCount = 0;
  // Statistics of the samples inside the interval; 0 when not computed.
  double Min = 0;
  double Max = 0;
  double Mean = 0;
  double StdDev = 0;
  // dtBool to dtDouble.
  bool IsNumeric = false;
  // dtInt64 or dtUInt64: values pass through double.
  bool PrecisionLossRisk = false;
};

// Running statistics by Welford's update: one pass, no sample buffer.
struct TStatAccumulator {
  int64_t Count = 0;
  double Mean = 0;
  double M2 = 0;  // sum of squared deviations from the mean
  double Min = 0;
  double Max = 0;

  void Add(double AValue);
  // Sample standard deviation (divisor Count - 1); 0 below two samples.
  double StdDev() const;
};

// One row per channel of AManager, in its order. Numeric channels count the
// samples with AStartNs <= t <= AEndNs; a bound of 0 or less is open.
std::vector<TChannelStat> ComputeStats(const TVRKDataManager& AManager, int64_t AStartNs, int64_t AEndNs);

class TVrkStatCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "stat"; }
  std::string ShortDescription() const override { return "Compute statistics (min, max, mean, ...) per channel"; }
  void PrintHelp() override;

 protected:
  // Exit codes: 0 done; 1 no file, unreadable --start/--end or an end
  // before the start; 2 file not found; 4 the file cannot be loaded.
  int DoExecute() override;

 private:
  void WriteTable(const std::vector<TChannelStat>& AStats, double AStart, double AEnd) const;
  void WriteJsonReport(const std::vector<TChannelStat>& AStats, double AStart, double AEnd) const;
};

}  // namespace vrk
