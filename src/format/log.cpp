#include "format/log.h"

namespace vrk {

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
