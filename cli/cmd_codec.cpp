// rpq codec compress|decompress [--alg rle|lzss|none]: standard input through the coders to
// standard output, as a stream: memory stays bounded whatever the input's length, and RLE
// decoding ends at the stream's end record. The raw-codec entry point for modders and tests.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/report.h"
#include "codecs/codec.h"
#include "codecs/rle.h"
#include "codecs/stream_coder.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"

namespace rpq::cli {

namespace {

// Standard input, a block at a time. Bytes the decoder did not use (those after the stream's
// end record) are put back when standard input is a file, so that a reader after this one gets
// them; a pipe cannot take them back.
class InputSource final : public ByteSource {
  public:
    size_t Read(uint8_t* buffer, size_t count) override {
        return ReadStandardInputBlock(buffer, count);
    }
    void Unread(size_t count) override { UnreadStandardInput(count); }
};

class OutputSink final : public ByteSink {
  public:
    void Write(const uint8_t* data, size_t size) override { WriteStandardOutput(data, size); }
};

// Coded bytes on a terminal are noise and may be taken by it as commands: standard output must be
// a file or a pipe unless the user insists.
[[noreturn]] void RunCodec(bool compress, TCAlg algorithm, bool force) {
    if (!force && IsTerminal(1)) {
        PrintError({}, "refusing to write coded bytes to a terminal (use -f to force)");
        throw CommandExit{kExitError};
    }
    try {
        InputSource input;
        OutputSink output;
        if (compress)
            StreamCompress(algorithm, input, output, kRLEChunk, kRLELow);
        else
            StreamDecompress(algorithm, input, output, kRLEChunk, kRLELow);
    } catch (...) {
        Failed();
    }
    throw CommandExit{kExitOk};
}

}  // namespace

void AddCodecCommand(CLI::App& app) {
    CLI::App* codec =
        app.add_subcommand("codec", "Compress or decompress standard input to standard output");
    codec->require_subcommand(1);
    // --alg may come before or after compress/decompress.
    codec->fallthrough();
    // The option keeps the coder's name (IsMember writes it in lower case) so that help and
    // errors show names, never the enumeration's bytes.
    using Coders = std::vector<std::pair<std::string, TCAlg>>;
    static const Coders kCoders = {{"rle", algRLE}, {"lzss", algLZSS}, {"none", algDefault}};
    auto coder = std::make_shared<std::string>("rle");
    codec->add_option("--alg", *coder, "Coder: rle (chunk 127, low 125), lzss or none")
        ->transform(CLI::IsMember(kCoders, CLI::ignore_case))
        ->type_name("NAME")
        ->default_str("rle");
    auto force = std::make_shared<bool>(false);
    codec->add_flag("-f,--force", *force, "Write to standard output even when it is a terminal");
    for (bool compress : {true, false}) {
        CLI::App* sub = codec->add_subcommand(
            compress ? "compress" : "decompress",
            compress ? "Compress standard input" : "Decompress standard input");
        sub->callback([coder, compress, force] {
            const auto named = [&](const Coders::value_type& c) { return c.first == *coder; };
            RunCodec(compress, std::find_if(kCoders.begin(), kCoders.end(), named)->second, *force);
        });
    }
}

}  // namespace rpq::cli
