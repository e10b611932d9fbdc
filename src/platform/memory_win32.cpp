#include "platform/memory.h"

namespace vrk {

// Large pages need a privilege that ordinary accounts lack, and they must
// be asked for when the memory is allocated; a hint afterwards has nothing
// to work with.
void AdviseLargeBlock(void* AData, size_t ASize) {
  (void)AData;
  (void)ASize;
}

}  // namespace vrk
