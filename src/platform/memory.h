#pragma once

#include <cstddef>

namespace vrk {

// Hints that the memory block [AData, AData + ASize) will be filled and
// kept as a whole, so the system may back it with large pages. Only a hint:
// failures are ignored.
void AdviseLargeBlock(void* AData, size_t ASize);

}  // namespace vrk
