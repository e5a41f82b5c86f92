// Copying a block of bytes from one open file to another without passing it through the
// program's memory where the system can do it alone.
#pragma once

#include <cstdint>

#include "toolkit/streams.h"

namespace rpq {

// Copies `count` bytes at `fromOffset` of `from` to `toOffset` of `to`. Where the system copies
// between files itself (copy_file_range on Linux) the bytes never reach user space; elsewhere,
// and whenever the system refuses (another file system, a kernel without it), they go through a
// buffer. Neither stream's position changes, so a copy may run while another thread reads `from`
// at positions of its own. EReadError when `from` ends before `count` bytes, EWriteError when a
// write fails; `to` may then hold part of the block.
void CopyFileRange(FileStream& from, int64_t fromOffset, FileStream& to, int64_t toOffset,
                   int64_t count);

}  // namespace rpq
