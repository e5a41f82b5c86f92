/*
 * Asks the system once for its hardware thread count, using 1 when it reports 0.
 */
#include "toolkit/cores.h"

#include <algorithm>
#include <thread>

namespace rpq {

unsigned CoreCount() {
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

}  // namespace rpq
