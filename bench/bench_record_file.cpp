// Loading an old test scans the whole record file, which grows for years: it has to run at
// the speed of reading the file.
//
//   bench_record_file [benchmark options]       Google Benchmark: the scan against a plain
//                                               read of the same file, in bytes per second
//   bench_record_file --make FILE N             writes N records of a plausible bench archive
//   bench_record_file --scan FOLDER SERIAL      "Зареди стар тест" on FOLDER/msrs.dat, as the
//                                               window runs it; prints the rows it loaded
//
// bench/record_scan.sh times --scan against `cat FILE > /dev/null`.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/controls_settings.h"
#include "platform/virtual_clock.h"
#include "records/record_commands.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"

namespace {

using heatbench::measures;
using heatbench::RecordField;

// Every serial of the archive stands in this many records: three checks and a retest.
constexpr int kRecordsPerSerial = 4;
constexpr std::string_view kProbeSerial = "10000042";

measures archiveRecord(long i) {
    measures m;
    const long meter = i % (1'000'000 / kRecordsPerSerial);
    const auto text = [&m](RecordField f, const std::string& value) { m.setText(f, value); };
    text(RecordField::serial, std::to_string(10'000'000 + meter));
    text(RecordField::address, std::to_string(1 + i % 8));
    text(RecordField::deviceType, "1A");
    text(RecordField::value1, std::to_string(1000 + i % 900));
    text(RecordField::value2, std::to_string(1010 + i % 900));
    text(RecordField::value3, std::to_string(1020 + i % 900));
    text(RecordField::value4, "30000");
    text(RecordField::pulses1, "1000");
    text(RecordField::pulses2, "16000");
    text(RecordField::pulses3, "46000");
    text(RecordField::pulses4, "03.05.");
    for (RecordField f : {RecordField::deltaT1, RecordField::deltaT2, RecordField::deltaT3})
        text(f, "15.20");
    text(RecordField::deltaT4, "14:03:");
    text(RecordField::diffPulses, "30000");
    text(RecordField::msrDate, "03.05.2024");
    text(RecordField::msrTime, "14:03:27");
    text(RecordField::forwardTemp, " 45.30");
    text(RecordField::returnTemp, " 30.10");
    m.setCheckno(static_cast<std::int32_t>(1 + i % 3));
    return m;
}

void makeArchive(const std::filesystem::path& path, long records) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    for (long i = 0; i < records; ++i) {
        block.append(archiveRecord(i).bytes().data(), measures::kSize);
        if (block.size() >= (1 << 20) || i + 1 == records) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The load as the window runs it; returns the meter rows it put into the table.
int scanAsTheWindowDoes(const std::filesystem::path& folder, std::string_view serial) {
    heatbench::RecordFile file(folder);
    heatbench::MeterTable table;
    heatbench::MeterPanels panels;
    heatbench::MapControls controls;
    heatbench::MemoryLog log;
    heatbench::ScriptedDialogs dialogs;
    heatbench::VirtualClock clock;
    const heatbench::BenchContext context{
        clock, log, dialogs, {}, heatbench::RegionalFormat::system()};
    const heatbench::ControlsSettings settings{controls};
    heatbench::RecordCommands commands(file, table, panels, settings, context);
    controls.setText(heatbench::Control::Edit_oldTest, serial);
    commands.Button8Click();
    for (const std::string& line : log.lines())
        std::fprintf(stderr, "%s\n", line.c_str());
    for (const std::string& error : dialogs.errors)
        std::fprintf(stderr, "%s\n", error.c_str());
    if (!log.lines().empty() || !dialogs.errors.empty()) return -1;
    return table.rowCount() - 2;  // the header row and the empty row after the last record
}

// A record file in the temporary folder, made once per size, removed at exit.
class Archive {
  public:
    Archive()
        : folder_(std::filesystem::temp_directory_path() /
                  ("heatbench-bench-records-" + std::to_string(::getpid()))) {}
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::filesystem::path& folder(long records) {
        if (made_ != records) {
            std::filesystem::create_directories(folder_);
            makeArchive(folder_ / "msrs.dat", records);
            made_ = records;
        }
        return folder_;
    }

  private:
    std::filesystem::path folder_;
    long made_ = -1;
};

const std::filesystem::path& archiveOf(long records) {
    static Archive archive;
    return archive.folder(records);
}

void BM_LoadOldTest(benchmark::State& state) {
    const auto& folder = archiveOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(scanAsTheWindowDoes(folder, kProbeSerial));
    state.SetBytesProcessed(state.iterations() * state.range(0) *
                            static_cast<long>(measures::kSize));
}

// What `cat` does: read the file in 128 KiB blocks and throw the bytes away.
void BM_PlainRead(benchmark::State& state) {
    const auto path = archiveOf(state.range(0)) / "msrs.dat";
    std::vector<char> buffer(128 * 1024);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (::read(fd, buffer.data(), buffer.size()) > 0)
            benchmark::ClobberMemory();
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) *
                            static_cast<long>(measures::kSize));
}

BENCHMARK(BM_PlainRead)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOldTest)->Arg(100'000)->Unit(benchmark::kMillisecond);

int usage() {
    std::fprintf(stderr,
                 "usage: bench_record_file [benchmark options]\n"
                 "       bench_record_file --make FILE N\n"
                 "       bench_record_file --scan FOLDER SERIAL\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "--make") {
            if (argc != 4) return usage();
            makeArchive(argv[2], std::stol(argv[3]));
            return 0;
        }
        if (mode == "--scan") {
            if (argc != 4) return usage();
            const int rows = scanAsTheWindowDoes(argv[2], argv[3]);
            std::printf("%d\n", rows);
            return rows < 0 ? 1 : 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_record_file: %s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return usage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
