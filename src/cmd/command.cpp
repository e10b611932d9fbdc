#include "cmd/command.h"

#include <array>

#include "platform/console.h"

namespace vrk {

int TBaseCommand::Execute(const TArgs& AArgs) {
  FArgs = AArgs;
  FJson = FQuiet = FVerbose = false;
  for (const std::string& arg : FArgs) {
    if (SameTextAscii(arg, "--json")) {
      FJson = true;
    } else if (SameTextAscii(arg, "--quiet")) {
      FQuiet = true;
    } else if (SameTextAscii(arg, "--verbose")) {
      FVerbose = true;
    }
  }
  return DoExecute();
}

bool TBaseCommand::HasFlag(std::string_view AFlag) const {
  for (const std::string& arg : FArgs) {
    if (SameTextAscii(arg, AFlag)) return true;
  }
  return false;
}

std::string TBaseCommand::GetOptionValue(std::string_view AOption, const std::string& ADefault) const {
  for (size_t i = 0; i + 1 < FArgs.size(); ++i) {
    if (SameTextAscii(FArgs[i], AOption)) return FArgs[i + 1];
  }
  return ADefault;
}

TArgs TBaseCommand::GetPositionalArgs(std::initializer_list<std::string_view> AValueOptions) const {
  TArgs result;
  for (size_t i = 0; i < FArgs.size(); ++i) {
    const std::string& arg = FArgs[i];
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
      for (std::string_view option : AValueOptions) {
        if (SameTextAscii(arg, option) && i + 1 < FArgs.size()) {
          ++i;
          break;
        }
      }
      continue;
    }
    result.push_back(arg);
  }
  return result;
}

void TBaseCommand::WriteOut(std::string_view AText) const {
  if (!FQuiet) WriteStdoutLine(AText);
}

void TBaseCommand::WriteJson(std::string_view AText) const { WriteStdoutLine(AText); }

void TBaseCommand::WriteErr(std::string_view AText) const { WriteStderrLine(AText); }

void TBaseCommand::HandleLog(TVRKLogLevel ALevel, const std::string& AText) const {
  const bool print = (ALevel == TVRKLogLevel::llDebug && FVerbose) ||
                     (ALevel == TVRKLogLevel::llInfo && !FQuiet) ||
                     ALevel == TVRKLogLevel::llWarning || ALevel == TVRKLogLevel::llError;
  if (!print) return;
  std::string line = "[";
  line += LogLevelTag(ALevel);
  line += "] ";
  line += AText;
  WriteErr(line);
}

TVRKLogEvent TBaseCommand::LogHandler() const {
  return [this](TVRKLogLevel ALevel, const std::string& AText) { HandleLog(ALevel, AText); };
}

}  // namespace vrk
