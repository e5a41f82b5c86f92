// How many threads of the program can run at once.
#pragma once

namespace rpq {

// The cores the program may run threads on, at least 1. The system is asked once, on the first
// call: it reads the number from a file each time it is asked.
unsigned CoreCount();

}  // namespace rpq
