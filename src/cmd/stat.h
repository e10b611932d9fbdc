#pragma once

// "stat": loads one recording and prints per channel the sample count and,
// for numeric channels, minimum, maximum, mean and sample standard deviation,
// optionally limited to a time interval and to named channels. Output is a
// fixed-width table (in the user's decimal separator) or JSON.

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/stat_collector.h"
#include "format/types.h"

namespace vrk {

class TVrkStatCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "stat"; }
  std::string ShortDescription() const override { return "Compute statistics (min, max, mean, ...) per channel"; }
  const TCommandSyntax& Syntax() const override;

 protected:
  // Exit codes: 0 done; 1 no file, unreadable --start/--end or an end
  // before the start; 2 file not found; 4 the file cannot be loaded.
  int DoExecute() override;

 private:
  void WriteTable(const std::vector<TChannelStat>& AStats, double AStart, double AEnd) const;
  void WriteJsonReport(const std::vector<TChannelStat>& AStats, double AStart, double AEnd) const;
};

}  // namespace vrk
