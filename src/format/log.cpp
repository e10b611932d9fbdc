#include "format/log.h"

#include <array>

namespace vrk {

std::string_view LogLevelTag(TVRKLogLevel ALevel) {
  static constexpr std::array<std::string_view, 4> kTags{"DEBUG", "INFO ", "WARN ", "ERROR"};
  const auto index = static_cast<size_t>(ALevel);
  return index < kTags.size() ? kTags[index] : "?????";
}

void TVRKLoggable::Log(TVRKLogLevel ALevel, const std::string& AText) const {
  if (WillDeliver(ALevel)) Deliver(ALevel, AText);
}

void TVRKLoggable::Deliver(TVRKLogLevel ALevel, const std::string& AText) const {
  try {
    FOnLog(ALevel, AText);
  } catch (...) {
    // A raising callback must not disturb the caller.
  }
}

}  // namespace vrk
