#include "toolkit/memory.h"

namespace rpq {

// The Windows heap keeps freed blocks for reuse by itself.
void KeepFreedMemory() {}

}  // namespace rpq
