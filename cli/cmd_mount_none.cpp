// Where packs cannot be served as folders (no FUSE, as on Windows), rpq has no mount, umount and
// sync.
#include "cli/commands.h"

namespace rpq::cli {

void AddMountCommands(CLI::App&) {}

}  // namespace rpq::cli
