#pragma once

// Texts of paths by this platform's rules.

#include <string>
#include <string_view>

namespace vrk {

// The file name of a path given as UTF-8 text: its last component ("" when
// the path ends with a separator). On Windows that is the text after the
// last backslash, slash or colon.
std::string PathFileName(std::string_view APath);

}  // namespace vrk
