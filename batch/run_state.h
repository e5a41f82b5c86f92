// What a run keeps between its inputs and hands back to the front end: the result log being
// built, the target directory, the codec, the run's choices and a dry run's counts. A replay's
// own working state (the log's lines, the open source pack, the format in force) lives in the
// replay. Exactly one run uses it at a time.
#pragma once

#include <string>

#include "codecs/codec.h"
#include "packs/extract.h"
#include "packs/rebuild.h"
#include "toolkit/string_list.h"

namespace rpq {

struct RunState {
    StringList ResultLog;   // lines of the result log being built
    std::string TargetDir;  // the directory chosen for the run
    TTCodec TCodec;         // the one codec

    // Choices of the run, set from its request.
    ExtractOptions Extract;      // which entries extraction writes, how names become file names
    bool KeepUnchanged = false;  // unchanged files keep the stored bytes in a rebuild
    bool DryRun = false;         // a replay says what each entry would get and writes nothing
    DryRunCounts Dry;            // what a dry run found, over all its inputs
};

}  // namespace rpq
