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
  return fmt::format("vrktool {}\nBuilt: {}", VersionString(),
                     FormatDateTimePattern("yyyy-mm-dd hh:nn:ss", built));
}

}  // namespace vrk
