// The state one run works with. Exactly one run uses it at a time.
#pragma once

#include <memory>
#include <string>

#include "batch/result_log.h"
#include "codecs/codec.h"
#include "packs/extract.h"
#include "toolkit/streams.h"
#include "toolkit/string_list.h"

namespace rpq {

struct RunState {
    StringList ResultLog;                    // lines of the result log being built
    StringList ReplayLines;                  // lines of the log being replayed
    std::string TargetDir;                   // the directory chosen for the run
    std::unique_ptr<FileStream> SourcePack;  // open only while a source line is handled
    TTCodec TCodec;                          // the one codec
    TInputKind FFormat = ikNone;             // format named by the latest format line of a replay
    bool FIsText = false;                    // the line being examined is a text line

    // Choices of the run, set from its request.
    ExtractOptions Extract;      // which entries extraction writes, how names become file names
    bool KeepUnchanged = false;  // unchanged files keep the stored bytes in a rebuild
    bool DryRun = false;         // a replay says what each entry would get and writes nothing
    int DryCompressed = 0;       // a dry run's count of entries that would be coded anew
    int DryKept = 0;             // and of those that would keep their stored bytes
};

}  // namespace rpq
