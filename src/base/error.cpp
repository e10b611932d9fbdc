#include "base/error.h"

// The exception family is header-only; this unit anchors the library.
namespace vrk {}
