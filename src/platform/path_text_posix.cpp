#include "platform/path_text.h"

#include <filesystem>

namespace vrk {

// Paths here are byte strings: no conversion on the way in or out.
std::string PathFileName(std::string_view APath) { return std::filesystem::path(APath).filename().string(); }

}  // namespace vrk
