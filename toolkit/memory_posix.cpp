#include "toolkit/memory.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace rpq {

void KeepFreedMemory() {
#if defined(__GLIBC__)
    // Fixing one threshold turns off glibc's own adjustment of both, so both are set: the mapping
    // threshold to the highest value that adjustment would reach, the trim threshold to twice it.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace rpq
