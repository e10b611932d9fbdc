#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

namespace vrk {

std::string UserDecimalSeparator() {
  // A locale object of its own, so the process-wide locale (and with it every
  // other number conversion) stays "C".
  locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return ".";
  std::string separator;
  const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
  if (radix != nullptr) separator = radix;
  freelocale(numeric);
  return separator.empty() ? "." : separator;
}

}  // namespace vrk
