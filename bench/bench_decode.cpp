// Decoding throughput over a mix of heat and water meter frames.
//
//   bench_decode [benchmark options]   Google Benchmark runs
//   bench_decode --count-frames N      decodes N frames of the mix, nothing else, for
//                                      instruction counting (see measure_instructions.sh)
//   bench_decode --print-hex [N]       N frames of the mix (default: the mix once) as hex
//                                      lines, pairs separated by blanks
//   bench_decode --print-hex-compact [N]   the same without blanks
//   bench_decode --mix-stats           frames, average bytes, average records of the mix

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/telegram_mix.h"
#include "cli/decode_json.h"
#include "decoding/mbus_decode.h"
#include "decoding/vif_table.h"

namespace {

using heatbench::bench::Frame;
using heatbench::bench::telegramMix;

// What the reading cycle does with each answer: a fresh decoder, the main value and
// the four heat quantities it shows.
double readFrame(const Frame& frame) {
    heatbench::MbusDecode meter;
    std::memcpy(meter.telegram.data(), frame.data(), frame.size());
    meter.telegram_length = static_cast<std::int32_t>(frame.size());
    meter.valuesCount = 0;
    double sum = meter.Decode_wiredMbus();
    sum += meter.ReturnSpecifiedValue(heatbench::DecodeMediumUnit(meter.medium));
    sum += meter.ReturnSpecifiedValue(heatbench::kUnitTempDiff);
    sum += meter.ReturnSpecifiedValue(heatbench::kUnitFlowTemp);
    sum += meter.ReturnSpecifiedValue(heatbench::kUnitReturnTemp);
    sum += meter.ReturnSpecifiedValue(heatbench::kUnitFlowLh);
    return sum;
}

// Bytes of the first `frames` frames of the endlessly repeated mix.
std::int64_t bytesOf(std::int64_t frames) {
    const auto& mix = telegramMix();
    const auto k = static_cast<std::int64_t>(mix.frames.size());
    std::int64_t bytes = frames / k * static_cast<std::int64_t>(mix.totalBytes);
    for (std::int64_t i = 0; i < frames % k; ++i)
        bytes += static_cast<std::int64_t>(mix.frames[static_cast<std::size_t>(i)].size());
    return bytes;
}

void BM_DecodeWiredMbus(benchmark::State& state) {
    const auto& frames = telegramMix().frames;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readFrame(frames[i]));
        if (++i == frames.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytesOf(state.iterations()));
}
BENCHMARK(BM_DecodeWiredMbus);

void BM_DecodeJsonLine(benchmark::State& state) {
    const auto& frames = telegramMix().frames;
    std::string out;
    out.reserve(4096);  // reused: the CLI appends into one growing buffer too
    std::size_t i = 0;
    std::size_t jsonBytes = 0;
    for (auto _ : state) {
        out.clear();
        heatbench::appendDecodeJson(out, frames[i].data(), frames[i].size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        jsonBytes += out.size();
        if (++i == frames.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytesOf(state.iterations()));
    state.counters["json_bytes/frame"] = benchmark::Counter(
        static_cast<double>(jsonBytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DecodeJsonLine);

bool parseCount(const char* text, long& n) {
    const std::string_view s(text);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    return r.ec == std::errc{} && r.ptr == s.data() + s.size() && n >= 0;
}

int countFrames(long n) {
    const auto& frames = telegramMix().frames;
    double sum = 0;
    std::size_t i = 0;
    for (long k = 0; k < n; ++k) {
        sum += readFrame(frames[i]);
        if (++i == frames.size()) i = 0;
    }
    // Printed so the loop cannot be optimised away.
    std::printf("decoded %ld frames, checksum %.6f\n", n, sum);
    return 0;
}

int printHex(long n, bool blanks) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto& frames = telegramMix().frames;
    std::string line;
    for (long k = 0; k < n; ++k) {
        line.clear();
        for (const auto b : frames[static_cast<std::size_t>(k) % frames.size()]) {
            if (blanks && !line.empty()) line += ' ';
            line += kHex[b >> 4];
            line += kHex[b & 0x0F];
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int mixStats() {
    const auto& mix = telegramMix();
    const auto k = static_cast<double>(mix.frames.size());
    std::printf("%zu %.1f %.1f\n", mix.frames.size(), static_cast<double>(mix.totalBytes) / k,
                static_cast<double>(mix.totalRecords) / k);
    return 0;
}

int usage() {
    std::fputs(
        "usage: bench_decode [benchmark options] | --count-frames N | --print-hex [N] |\n"
        "       --print-hex-compact [N] | --mix-stats\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        const std::string_view mode = argv[1];
        long n = static_cast<long>(telegramMix().frames.size());
        if (mode == "--count-frames") {
            if (argc != 3 || !parseCount(argv[2], n)) return usage();
            return countFrames(n);
        }
        if (mode == "--print-hex" || mode == "--print-hex-compact") {
            if (argc > 3 || (argc == 3 && !parseCount(argv[2], n))) return usage();
            return printHex(n, mode == "--print-hex");
        }
        if (mode == "--mix-stats") return argc == 2 ? mixStats() : usage();
    }
    telegramMix();  // built and checked before any timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
