#include "app/version.h"

#include <fmt/format.h>

#include "base/date_time.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vrk {

std::string VersionString() { return "1.1.0"; }

std::string VersionLongString() {
  TDateTime built = 0;
  try {
    built = LastWriteTimeLocal(ExecutablePath());
  } catch (...) {
    // No build time: the short form below.
    built = 0;
  }
  if (built <= 0) return "vrktool " + VersionString();
  const TDateTimeParts p = DecodeDateTime(built);
  return fmt::format("vrktool {}\nBuilt: {:04}-{:02}-{:02} {:02}:{:02}:{:02}", VersionString(), p.Year,
                     p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

}  // namespace vrk
