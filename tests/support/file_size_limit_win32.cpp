#include "support/file_size_limit.h"

namespace vrk::test {

// Windows limits file sizes per job object only, which would take the
// whole test process along.
TFileSizeLimit::TFileSizeLimit(uint64_t) {}
TFileSizeLimit::~TFileSizeLimit() = default;
bool TFileSizeLimit::Supported() { return false; }

}  // namespace vrk::test
