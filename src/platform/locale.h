#pragma once

#include <string>

namespace vrk {

// Decimal separator of the user's numeric locale settings (LC_NUMERIC as
// the environment sets it, UTF-8); "." when they cannot be read. The
// program's own number texts never depend on it: only the statistics table
// follows the user's locale.
std::string UserDecimalSeparator();

}  // namespace vrk
