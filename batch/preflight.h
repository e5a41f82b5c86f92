// The checks a run passes before it writes anything.
#pragma once

#include <string>
#include <vector>

#include "batch/run.h"

namespace rpq {

// Raises ERunRefused, with nothing written, when the run would
// - write a file over one of its own inputs (a pack being extracted, a result log, a source pack
//   or a replacement file), whatever the spelling: symbolic links, hard links and ".." included;
// - write through a symbolic link standing below the target folder (the folder itself may be
//   one: the user named it), or replace a folder by a pack;
// - let two different packs share one folder (extraction) or one new pack (insertion), so that
//   one would silently take the other's files;
// - have nothing to do: its logs name no pack to rebuild.
// An input that cannot be read is passed over: its own error comes when the run reaches it.
void CheckRun(const RunRequest& request);

// The packs an insertion (FKind ikLog or ikList) would write into its target folder, in the order
// the run comes to them and each once: TargetDir + "/" + the file name of every source pack that
// a "#Format: RPQ" group of its logs names. A log or source pack that cannot be read ends the
// walk of that log, as its error ends the run there. An extraction writes no pack: empty.
std::vector<std::string> PacksAnInsertWrites(const RunRequest& request);

// The files an extraction (FKind ikPack) would write over that hold other bytes than it would
// write there (edited since an earlier extraction, say), in the order the run comes to them.
// Files that hold exactly those bytes, and an insertion, give nothing. A pack that cannot be
// read is passed over, as CheckRun passes it.
std::vector<std::string> FilesAnExtractionWouldChange(const RunRequest& request);

}  // namespace rpq
