// How the process's allocator hands freed memory back to the system. Front ends call this once
// at start; the core itself never changes settings of the whole process.
#pragma once

namespace rpq {

// Lets freed memory stay with the allocator for the next allocation instead of going back to the
// system as soon as a little of it is free. A rebuild allocates and frees a buffer or two per
// entry on each worker thread; when those pages go back, every new buffer costs a page fault per
// page (tens of microseconds each in a virtual machine). Blocks of 32 MiB and more are still
// mapped and returned on their own, and at most 64 MiB of free memory stays at the top of a
// heap. Nothing to do where the allocator offers no such setting.
void KeepFreedMemory();

}  // namespace rpq
