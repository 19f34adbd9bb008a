#include "core/allocator.h"

#include <malloc.h>

namespace brishka::core {

void KeepLargeBuffersInHeap() {
  // 32 MiB is the largest threshold glibc accepts; larger blocks still get their own
  // mapping. Free memory at the top of the heap is given back only beyond 128 MiB.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

}  // namespace brishka::core
