// The product's LZSS coder against the plain one in bench/lzss_baseline.cpp, on text, asset-like
// and random data. Each iteration codes the same input with both, one right after the other, so
// both see the same machine load. Times are the process's CPU time (std::clock), not the wall
// clock, so that waiting for a core on a shared machine counts for neither side. The benchmark's
// time is the product coder's, "x_plain" is the
// plain coder's total time divided by the product coder's (above 1: the product coder is faster)
// and "plain_MBps" the plain coder's speed. Both are checked to give the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench/lzss_baseline.h"
#include "bench/sample_text.h"
#include "codecs/lzss.h"
#include "tests/support/pack_builder.h"
#include "toolkit/streams.h"

namespace {

using rpq::MemoryStream;
// The process's CPU time, in seconds.
struct Clock {
    using time_point = double;
    static double now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
};

constexpr size_t kSize = 1 << 20;

enum Kind { kText, kAsset, kRandom };
const char* const kKindNames[] = {"text", "asset", "random"};

const std::string& Input(int kind) {
    static std::map<int, std::string> cache;
    std::string& s = cache[kind];
    if (s.empty()) {
        switch (kind) {
            case kText:
                s = rpq::bench::MakeText(kSize, 42);
                break;
            case kAsset:
                s = rpq::test::MakeContent(rpq::test::ContentKind::AssetLike, kSize, 42);
                break;
            default:
                s = rpq::test::MakeContent(rpq::test::ContentKind::Random, kSize, 44);
                break;
        }
    }
    return s;
}

double Seconds(double from, double to) {
    return to - from;
}

void Report(benchmark::State& state, int kind, double ours, double plain) {
    state.SetLabel(kKindNames[kind]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    state.counters["x_plain"] = ours > 0 ? plain / ours : 0;
    state.counters["plain_MBps"] =
        plain > 0 ? 1e-6 * static_cast<double>(state.iterations() * kSize) / plain : 0;
}

void BM_LzssEncodeAgainstPlain(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string& raw = Input(kind);
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    MemoryStream input, output;
    input.Write(raw.data(), raw.size());
    std::vector<uint8_t> plainOut;
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        input.Seek(0);
        output.Reset();
        rpq::LZSSEncode(input, output);
        benchmark::DoNotOptimize(output.Data());
        const auto t1 = Clock::now();
        plainOut = rpq::bench::LzssBaselineEncode(bytes, raw.size());
        benchmark::DoNotOptimize(plainOut.data());
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        plain += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (static_cast<size_t>(output.Size()) != plainOut.size() ||
        std::memcmp(output.Data(), plainOut.data(), plainOut.size()) != 0)
        state.SkipWithError("the coders' outputs differ");
    Report(state, kind, ours, plain);
    state.counters["ratio"] = static_cast<double>(output.Size()) / static_cast<double>(kSize);
}
BENCHMARK(BM_LzssEncodeAgainstPlain)
    ->DenseRange(kText, kRandom)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LzssDecodeAgainstPlain(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string& raw = Input(kind);
    const std::vector<uint8_t> coded =
        rpq::bench::LzssBaselineEncode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    MemoryStream input, output;
    input.Write(coded.data(), coded.size());
    std::vector<uint8_t> plainOut;
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        input.Seek(0);
        output.Reset();
        rpq::LZSSDecode(input, output);
        benchmark::DoNotOptimize(output.Data());
        const auto t1 = Clock::now();
        plainOut = rpq::bench::LzssBaselineDecode(coded.data(), coded.size());
        benchmark::DoNotOptimize(plainOut.data());
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        plain += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (static_cast<size_t>(output.Size()) != raw.size() || plainOut.size() != raw.size() ||
        std::memcmp(output.Data(), raw.data(), raw.size()) != 0 ||
        std::memcmp(plainOut.data(), raw.data(), raw.size()) != 0)
        state.SkipWithError("decoded bytes differ");
    Report(state, kind, ours, plain);
}
BENCHMARK(BM_LzssDecodeAgainstPlain)
    ->DenseRange(kText, kRandom)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
