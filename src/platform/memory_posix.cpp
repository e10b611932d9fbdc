#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vrk {

void AdviseLargeBlock(void* AData, size_t ASize) {
#ifdef MADV_HUGEPAGE
  // madvise wants a page-aligned start; the partial first page is left out.
  const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(AData);
  const uintptr_t alignedBegin = (begin + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t end = begin + ASize;
  if (alignedBegin < end) madvise(reinterpret_cast<void*>(alignedBegin), end - alignedBegin, MADV_HUGEPAGE);
#else
  (void)AData;
  (void)ASize;
#endif
}

}  // namespace vrk
