// "Send to Excell" into a large protocol workbook: the report reads the whole package,
// rewrites the worksheets it must and copies the rest, so its time grows with the workbook.
//
//   bench_report --report WORKBOOK            the report of eight meters, check 2, into sheet 2
//                                             of WORKBOOK, saved over it, as the window runs it
//   bench_report --workbook WORKBOOK [benchmark options]
//                                             Google Benchmark: the same report, the workbook's
//                                             bytes put back before each run
//
// bench/report_speed.sh times --report against openpyxl loading, setting the same cells
// and saving; bench/report_memory.sh measures its peak memory in a workbook of 10^6 rows.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assembly/controls_settings.h"
#include "platform/event_boundary.h"
#include "platform/virtual_clock.h"
#include "platform/xlsx_automation.h"
#include "report/report.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"

namespace {

using namespace heatbench;

struct Bench {
    explicit Bench(const std::string& workbook) {
        table.setRowCount(9);
        for (int m = 1; m <= 8; ++m) {
            const std::string n = std::to_string(m);
            table.setText(0, m, "0012345" + n);
            table.setText(2, m, m % 2 ? "14" : "45");
            table.setText(6, m, "10" + n + ".5");
            table.setText(9, m, "11" + n + ".25");
            table.setText(11, m, "12." + n);
            table.setText(12, m, "123" + n);
            panels.SetMeterLabels(m,
                                  {"0012345" + n, "1.0", "45.3" + n, "30.1" + n, "12." + n, "0.5"});
        }
        controls.setChecked(Control::SecondPass, true);
        controls.setText(Control::Edit_filepath, workbook);
        settings.Edit_cell1 = "B4";
        settings.Edit_cell2 = "C5";
        settings.Edit_cell3 = "L7";
        settings.Edit_next_meter = "9";
        settings.UD_activeSheet = 2;
        settings.Check_startExcell = false;
    }
    // False with the error on stderr.
    bool send() {
        XlsxAutomation automation;
        VirtualClock clock;
        MemoryLog log;
        const BenchContext context{clock, log, dialogs, {}, RegionalFormat::system()};
        const ControlsSettings inputs{controls};
        ExcelReport report(table, panels, inputs, settings, automation, context);
        bool ok = true;
        runAtEventBoundary([&] { report.Butt_excellClick(); },
                           [&](const std::string& text) {
                               std::fprintf(stderr, "bench_report: %s\n", text.c_str());
                               ok = false;
                           });
        return ok && dialogs.messages.empty();
    }

    MeterTable table;
    MeterPanels panels;
    MapControls controls;
    ReportSettingsForm settings;
    ScriptedDialogs dialogs;
};

std::string gWorkbook;

void BM_ReportIntoWorkbook(benchmark::State& state) {
    std::ifstream in(gWorkbook, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), {});
    Bench bench(gWorkbook);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(gWorkbook, std::ios::binary | std::ios::trunc) << original;
        state.ResumeTiming();
        if (!bench.send()) state.SkipWithError("the report failed");
    }
    std::ofstream(gWorkbook, std::ios::binary | std::ios::trunc) << original;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(original.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--report") == 0) return Bench(argv[2]).send() ? 0 : 1;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--workbook") == 0 && i + 1 < argc) {
            gWorkbook = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (gWorkbook.empty()) {
        std::fprintf(
            stderr,
            "usage: bench_report --report WORKBOOK | --workbook WORKBOOK [benchmark options]\n");
        return 2;
    }
    benchmark::RegisterBenchmark("BM_ReportIntoWorkbook", BM_ReportIntoWorkbook)
        ->Unit(benchmark::kMillisecond);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
