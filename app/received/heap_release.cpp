#include "received/heap_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace heap_release {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace heap_release
