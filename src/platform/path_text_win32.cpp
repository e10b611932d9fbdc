#include "platform/path_text.h"

namespace vrk {

// Worked on the text itself: a drive ("C:name"), an alternate stream
// ("name:stream") and either slash all end at a separator here.
std::string PathFileName(std::string_view APath) {
  const size_t last = APath.find_last_of("\\/:");
  return std::string(last == std::string_view::npos ? APath : APath.substr(last + 1));
}

}  // namespace vrk
