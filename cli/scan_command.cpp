#include "cli/scan_command.h"

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/console_dialogs.h"
#include "cli/json_text.h"
#include "cli/run_options.h"
#include "cli/run_settings.h"
#include "link/mbus_link.h"
#include "platform/bench_log.h"
#include "platform/qt_devices.h"
#include "platform/regional_format.h"
#include "platform/whole_number.h"
#include "table/meter_list_writer.h"
#include "table/meter_table.h"

namespace heatbench {

const char* const kScanUsage =
    "usage: heatbench-cli scan --meter-port DEV [--meter-speed N] [--meter-parity P]\n"
    "                          [--table-out FILE]\n"
    "\n"
    "  asks every primary address from 0 to 250 with REQ_UD2 and prints one JSON line\n"
    "  per address that gave bytes: a meter's answer or a damaged answer. --table-out\n"
    "  writes the meters found as a meter list (as `heatbench-cli run --table-out`).\n"
    "  Speed and parity are taken as the window's fields take them (2400, Even).\n";

namespace {

constexpr int kExitDone = 0, kExitFailure = 1, kExitUsage = 2;
constexpr int kWatchMs = 50;

volatile std::sig_atomic_t gSignal = 0;
extern "C" void onScanSignal(int signo) {
    gSignal = signo;
}

// A signal that would end the process stops the scan instead, so that what was found is
// still printed and written. One the caller ignores stays ignored.
void catchEndingSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction catcher {};
    catcher.sa_handler = onScanSignal;
    sigemptyset(&catcher.sa_mask);
    catcher.sa_flags = SA_RESTART;
    for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction before {};
        if (sigaction(signo, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        sigaction(signo, &catcher, nullptr);
    }
}

void complain(const std::string& text) {
    std::fprintf(stderr, "heatbench-cli scan: %s\n", text.c_str());
}

struct ScanOptions {
    std::string meterPort;
    std::string meterSpeed = "2400";
    std::string meterParity = "Even";
    std::string tableOut;
};

std::optional<ScanOptions> parse(const std::vector<std::string>& args, std::string& error) {
    ScanOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a != "--meter-port" && a != "--meter-speed" && a != "--meter-parity" &&
            a != "--table-out") {
            error = "unknown option '" + a + "'";
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = "option " + a + " needs a value";
            return std::nullopt;
        }
        const std::string& value = args[++i];
        if (a == "--meter-port") {
            o.meterPort = value;
        } else if (a == "--meter-speed") {
            if (!readWholeNumber(value)) {
                error = "--meter-speed takes a whole number, not '" + value + "'";
                return std::nullopt;
            }
            o.meterSpeed = value;
        } else if (a == "--meter-parity") {
            o.meterParity = value;
        } else {
            o.tableOut = value;
        }
    }
    if (o.meterPort.empty()) {
        error = "--meter-port is required";
        return std::nullopt;
    }
    std::error_code ec;
    const auto absolute = [&](const std::string& p) {
        const auto abs = std::filesystem::absolute(p, ec);
        return ec ? p : abs.lexically_normal().string();
    };
    // A device given as a relative path ("sim/mbus"); "COM3" and "ttyUSB0" are names.
    if (o.meterPort.find('/') != std::string::npos) o.meterPort = absolute(o.meterPort);
    if (!o.tableOut.empty()) o.tableOut = absolute(o.tableOut);
    return o;
}

// The scan asks with frames of its own and waits as long as the standard lets a meter: it
// has no reply timeout and no single read.
class NoReadings : public LinkSettings {
  public:
    std::string replyTimeoutText() const override { return {}; }
    std::string singleReadAddressText() const override { return {}; }
};

class HeadlessScan {
  public:
    explicit HeadlessScan(const ScanOptions& o)
        : options_(o),
          log_([](std::string_view line) {
              std::fprintf(stderr, "heatbench-cli scan: %.*s\n", static_cast<int>(line.size()),
                           line.data());
          }),
          report_([this](const std::string& text) { log_.append(text); }),
          devices_(systemDevices(report_)),
          context_{*devices_.clock, log_, dialogs_, report_, RegionalFormat::system()},
          port_(options_.meterPort, options_.meterSpeed, options_.meterParity),
          link_(*devices_.meterPort, *devices_.probe, port_, noReadings_, context_),
          scan_(link_, context_) {
        scan_.onFinding([this](const ScanFinding& f) { print(f); });
        scan_.onFinished([] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        });
    }

    int run() {
        if (!scan_.start()) {
            complain("the meter port " + options_.meterPort + " cannot be opened (" +
                     port_.status() + ")");
            return kExitFailure;
        }
        if (scan_.running()) watch();
        int status = kExitDone;
        if (scan_.state() == BusScan::State::Failed) {
            complain("the scan stopped at address " + std::to_string(scan_.address()) + ": " +
                     scan_.failure());
            status = kExitFailure;
        } else if (scan_.state() == BusScan::State::Cancelled) {
            status = kExitFailure;  // its cause is printed already
        }
        // What was found is kept whatever ended the scan.
        if (!writeTable()) status = kExitFailure;
        return status;
    }

  private:
    void watch() {
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            if (!scan_.running()) return;
            if (gSignal != 0) {
                const int signo = gSignal;
                const char* name = strsignal(signo);
                complain("interrupted by signal " + std::to_string(signo) + " (" +
                         (name ? name : "?") + "): the scan was stopped");
                scan_.cancel();
            } else if (stdoutGone_) {
                complain("the standard output cannot be written (" + stdoutError_ +
                         "): the scan was stopped");
                scan_.cancel();
            }
        });
        watchdog.start(kWatchMs);
        QCoreApplication::exec();
    }

    // One line per finding, flushed as it comes, so that a scan that is killed keeps every
    // line printed until then.
    void print(const ScanFinding& f) {
        if (stdoutGone_) return;
        const std::string line = scanJsonLine(f) + "\n";
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
            std::fflush(stdout) == 0)
            return;
        stdoutGone_ = true;
        stdoutError_ = errno != 0 ? std::strerror(errno) : "the write failed";
    }

    bool writeTable() {
        if (stdoutGone_ && scan_.state() != BusScan::State::Cancelled)
            complain("the standard output cannot be written (" + stdoutError_ + ")");
        if (options_.tableOut.empty()) return !stdoutGone_;
        try {
            MeterTable table;
            fillTableWithScan(table, scan_.findings());
            writeMeterList(table, options_.tableOut);
        } catch (const std::exception& e) {
            complain(e.what());
            return false;
        }
        return !stdoutGone_;
    }

    ScanOptions options_;
    MemoryLog log_;
    ErrorReporter report_;
    ConsoleDialogs dialogs_{"scan"};
    BenchDevices devices_;
    BenchContext context_;
    OptionPortFields port_;
    NoReadings noReadings_;
    MbusLink link_;
    BusScan scan_;
    bool stdoutGone_ = false;
    std::string stdoutError_;
};

}  // namespace

std::string scanJsonLine(const ScanFinding& f) {
    std::string out = "{\"address\":" + std::to_string(f.address) + ",\"outcome\":";
    if (f.outcome == ScanFinding::Outcome::Answer) {
        out += "\"answer\",\"serial\":";
        appendJsonString(out, f.serial);
        out += ",\"manufacturer\":";
        appendJsonString(out, f.manufacturer);
        out += ",\"version\":" + std::to_string(f.version);
        out += ",\"medium\":" + std::to_string(f.medium) + ",\"type\":";
        appendJsonString(out, mediumTypeText(f.medium));
    } else {
        out += "\"damaged\",\"bytes\":" + std::to_string(f.bytes.size()) + ",\"reason\":";
        appendJsonString(out, f.reason);
        std::string hex;
        for (const std::uint8_t b : f.bytes) {
            if (!hex.empty()) hex += ' ';
            hex += hexByteText(b);
        }
        out += ",\"hex\":";
        appendJsonString(out, hex);
    }
    out += ",\"tries\":" + std::to_string(f.tries) + "}";
    return out;
}

int runScanCommand(const std::vector<std::string>& args) {
    catchEndingSignals();
    std::string error;
    const std::optional<ScanOptions> options = parse(args, error);
    if (!options) {
        std::fprintf(stderr, "heatbench-cli scan: %s\n\n%s", error.c_str(), kScanUsage);
        return kExitUsage;
    }
    // A table that could not be written must be known before the scan, not minutes after.
    if (!options->tableOut.empty()) {
        RunOptions outputs;
        outputs.tableOut = options->tableOut;
        if (const CheckedOutputs checked = checkRunOutputs(outputs); !checked.error.empty()) {
            complain(checked.error);
            return kExitUsage;
        }
    }
    try {
        HeadlessScan scan(*options);
        return scan.run();
    } catch (const std::exception& e) {
        complain(e.what());
        return kExitFailure;
    }
}

}  // namespace heatbench
