#include "cmd/stat.h"

#include <cmath>
#include <exception>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "base/date_time.h"
#include "base/json_writer.h"
#include "base/text_encoding.h"
#include "data/manager.h"
#include "platform/files.h"
#include "platform/locale.h"

namespace vrk {
namespace {

bool IsNumericType(TVRKDataType AType) {
  return static_cast<uint8_t>(AType) <= static_cast<uint8_t>(TVRKDataType::dtDouble);
}

// Pads to AWidth characters (code points, not bytes); never cuts.
std::string PadRight(std::string_view AText, size_t AWidth) {
  const size_t length = Utf8Length(AText);
  std::string result(AText);
  if (length < AWidth) result.append(AWidth - length, ' ');
  return result;
}

std::string PadLeft(std::string_view AText, size_t AWidth) {
  const size_t length = Utf8Length(AText);
  std::string result;
  if (length < AWidth) result.assign(AWidth - length, ' ');
  result.append(AText);
  return result;
}

// Fixed notation with four decimals and the user's decimal separator.
std::string FixedText(double AValue, const std::string& ASeparator) {
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue > 0 ? "INF" : "-INF";
  std::string text = fmt::format("{:.4f}", AValue);
  const size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, ASeparator);
  return text;
}

// Whether ANs lies in the interval; a bound of 0 or less is open.
bool Inside(int64_t ANs, int64_t AStartNs, int64_t AEndNs) {
  return (AStartNs <= 0 || ANs >= AStartNs) && (AEndNs <= 0 || ANs <= AEndNs);
}

}  // namespace

void TStatAccumulator::Add(double AValue) {
  if (Count == 0) {
    Min = AValue;
    Max = AValue;
  } else {
    if (Min > AValue) Min = AValue;
    if (AValue > Max) Max = AValue;
  }
  ++Count;
  const double delta = AValue - Mean;
  Mean += delta / static_cast<double>(Count);
  M2 += delta * (AValue - Mean);
}

double TStatAccumulator::StdDev() const {
  return Count >= 2 ? std::sqrt(M2 / static_cast<double>(Count - 1)) : 0.0;
}

std::vector<TChannelStat> ComputeStats(const TVRKDataManager& AManager, int64_t AStartNs, int64_t AEndNs) {
  const bool limited = AStartNs > 0 || AEndNs > 0;
  std::vector<TChannelStat> stats;
  for (const auto& channel : AManager.Channels()) {
    TChannelStat stat;
    stat.Name = channel->Name();
    stat.PhysicalUnit = channel->PhysicalUnit();
    stat.DataType = channel->OriginalDataType();
    stat.IsNumeric = IsNumericType(stat.DataType);
    stat.PrecisionLossRisk = stat.DataType == TVRKDataType::dtInt64 || stat.DataType == TVRKDataType::dtUInt64;
    const int32_t count = channel->SampleCount();
    if (stat.IsNumeric && count > 0) {
      // The native values, read in place; the timestamps only matter when an
      // interval is set.
      TStatAccumulator accumulator;
      channel->VisitValues([&](auto AValues) {
        using TElement = std::remove_cv_t<typename decltype(AValues)::element_type>;
        if constexpr (TVRKValueTraits<TElement>::kHasNumber) {
          for (int32_t i = 0; i < count; ++i) {
            if (!limited || Inside(channel->TimestampNsAt(i), AStartNs, AEndNs)) {
              accumulator.Add(ValueToDouble(AValues[static_cast<size_t>(i)]));
            }
          }
        }
      });
      stat.SampleCount = accumulator.Count;
      stat.Min = accumulator.Min;
      stat.Max = accumulator.Max;
      stat.Mean = accumulator.Mean;
      stat.StdDev = accumulator.StdDev();
    } else {
      stat.SampleCount = count;
    }
    stats.push_back(std::move(stat));
  }
  return stats;
}

void TVrkStatCommand::PrintHelp() {
  WriteOut(
      "vrktool stat <file> [channel ...] [options]\n"
      "\n"
      "Arguments:\n"
      "  file       .vrk or .vrkz file\n"
      "  channel    Optional channel names (omit for all)\n"
      "\n"
      "Options:\n"
      "  --start <time>   Only consider samples from this UTC time (ISO 8601)\n"
      "  --end <time>     Only consider samples up to this UTC time (ISO 8601)\n"
      "  --json           Output as JSON\n"
      "  --quiet / --verbose\n"
      "\n"
      "Note: Int64/UInt64 channels may lose precision when converted to\n"
      "      Double for statistical calculations.");
}

int TVrkStatCommand::DoExecute() {
  const TArgs args = GetPositionalArgs({"--start", "--end"});
  if (args.empty()) {
    WriteErr("vrktool stat: expected a file argument");
    return 1;
  }
  const std::string& path = args[0];
  if (!FileExists(path)) {
    WriteErrFmt("vrktool stat: file not found: {}", path);
    return 2;
  }
  const std::vector<std::string> names(args.begin() + 1, args.end());

  TDateTime start = 0;
  TDateTime end = 0;
  const std::string startText = GetOptionValue("--start", "");
  if (!startText.empty() && !TryParseIsoDateTime(startText, start)) {
    WriteErrFmt("vrktool stat: invalid --start: {}", startText);
    return 1;
  }
  const std::string endText = GetOptionValue("--end", "");
  if (!endText.empty() && !TryParseIsoDateTime(endText, end)) {
    WriteErrFmt("vrktool stat: invalid --end: {}", endText);
    return 1;
  }
  const int64_t startNs = DateTimeToNsRoundedMs(start);
  const int64_t endNs = DateTimeToNsRoundedMs(end);
  if (startNs > 0 && endNs > 0 && endNs < startNs) {
    WriteErr("vrktool stat: --end is earlier than --start");
    return 1;
  }

  TVRKDataManager manager;
  manager.SetOnLog(LogHandler());
  manager.SetDebugEnabled(FVerbose);
  manager.SetChannelFilter(names);
  try {
    manager.LoadFromFile(path);
  } catch (const std::exception& e) {
    WriteErrFmt("vrktool stat: cannot load {}: {}", path, e.what());
    return 4;
  }
  const std::vector<TChannelStat> stats = ComputeStats(manager, startNs, endNs);
  if (FJson) {
    WriteJsonReport(stats, start, end);
  } else {
    WriteTable(stats, start, end);
  }
  return 0;
}

void TVrkStatCommand::WriteTable(const std::vector<TChannelStat>& AStats, double AStart, double AEnd) const {
  if (FQuiet) return;
  if (AStart != 0 || AEnd != 0) {
    WriteOutFmt("Interval: {} .. {}", FormatIsoSeconds(AStart), FormatIsoSeconds(AEnd));
    WriteOut("");
  }
  WriteOutFmt("{:<30} {:<8} {:<8} {:>10} {:>12} {:>12} {:>12} {:>12}", "Channel", "Type", "Unit", "Samples", "Min",
              "Max", "Mean", "StdDev");
  WriteOut(std::string(111, '-'));
  const std::string separator = UserDecimalSeparator();
  bool precisionNote = false;
  for (const TChannelStat& stat : AStats) {
    std::string line = PadRight(stat.Name, 30) + ' ' + PadRight(DataTypeToStr(stat.DataType), 8) + ' ' +
                       PadRight(stat.PhysicalUnit, 8) + ' ' + PadLeft(fmt::format("{}", stat.SampleCount), 10);
    if (stat.IsNumeric) {
      for (double value : {stat.Min, stat.Max, stat.Mean, stat.StdDev}) {
        line += ' ' + PadLeft(FixedText(value, separator), 12);
      }
    } else {
      line += "   (not numeric)";
    }
    WriteOut(line);
    precisionNote = precisionNote || stat.PrecisionLossRisk;
  }
  if (precisionNote) {
    WriteOut("");
    WriteOut("Note: Int64/UInt64 channels may lose precision when converted to Double.");
  }
}

void TVrkStatCommand::WriteJsonReport(const std::vector<TChannelStat>& AStats, double AStart, double AEnd) const {
  TJsonWriter json(TJsonLayout::jlPretty);
  const bool interval = AStart != 0 || AEnd != 0;
  if (interval) {
    json.BeginObject();
    if (AStart != 0) json.Member("interval_start_utc", FormatIsoSeconds(AStart));
    if (AEnd != 0) json.Member("interval_end_utc", FormatIsoSeconds(AEnd));
    json.Key("channels");
  }
  json.BeginArray();
  for (const TChannelStat& stat : AStats) {
    json.BeginObject();
    json.Member("channel", stat.Name);
    json.Member("datatype", DataTypeToStr(stat.DataType));
    if (!stat.PhysicalUnit.empty()) json.Member("unit", stat.PhysicalUnit);
    json.Member("sample_count", stat.SampleCount);
    json.Member("numeric", stat.IsNumeric);
    if (stat.IsNumeric && stat.SampleCount > 0) {
      json.Member("min", stat.Min);
      json.Member("max", stat.Max);
      json.Member("mean", stat.Mean);
      json.Member("stddev", stat.StdDev);
    }
    if (stat.PrecisionLossRisk) json.Member("precision_loss_risk", true);
    json.EndObject();
  }
  json.EndArray();
  if (interval) json.EndObject();
  WriteJson(json.Text());
}

}  // namespace vrk
