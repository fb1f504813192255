// heatbench-sim over real pseudo-terminals: started as a child process, talked to through
// its links with plain termios, ended by its process id.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoding/mbus_decode.h"
#include "decoding/vif_table.h"
#include "link/mbus_frames.h"
#include "sim/water_properties.h"
#include "tests/case_names.h"
#include "tests/integration/sim_process.h"
#include "tests/telegram_builder.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;
using heatbench::PrintTo;  // rows print as their names
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kAnswerBound{3'000};
constexpr milliseconds kSilence{150};  // a paced answer never pauses this long

using test::kStartBound;
using test::remainingMs;
using test::SimProcess;
using test::TempDir;

// One end of a simulated serial line, opened as the bench would open a port.
class Tty {
  public:
    explicit Tty(const fs::path& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B2400);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~Tty() { close(fd_); }

    void send(std::span<const std::uint8_t> bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void send(std::string_view text) {
        send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // When a byte can first be read, so a test knows the simulator had its request by
    // then; none when nothing comes within `bound`.
    std::optional<Clock::time_point> firstByte(milliseconds bound = kAnswerBound) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
        return Clock::now();
    }

    // Everything that arrives until `silence` passes without a byte; nothing when no byte
    // comes within `first`. `pieces` counts the reads it took.
    Bytes readUntilSilence(milliseconds first = kAnswerBound, int* pieces = nullptr) {
        const auto deadline = Clock::now() + kAnswerBound + first;
        Bytes got;
        int reads = 0;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int wait =
                got.empty() ? static_cast<int>(first.count()) : static_cast<int>(kSilence.count());
            if (poll(&p, 1, std::min(wait, remainingMs(deadline))) <= 0) break;
            std::uint8_t buf[512];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            ++reads;
        }
        if (pieces) *pieces = reads;
        return got;
    }

  private:
    int fd_ = -1;
};

// Opens `path` as a program without the right to override exclusive mode would (the tests
// may run as root, who has it), trying again while it is busy until `bound` has passed.
// Returns 0 when the open succeeded, else its errno. Runs in a child process, which drops
// CAP_SYS_ADMIN for good.
int openAsUser(const fs::path& path, milliseconds bound) {
    const pid_t child = fork();
    if (child < 0) return errno;
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (syscall(SYS_capget, &header, caps) != 0) _exit(126);
        const auto bit = 1u << (CAP_SYS_ADMIN % 32);
        caps[CAP_SYS_ADMIN / 32].effective &= ~bit;
        caps[CAP_SYS_ADMIN / 32].permitted &= ~bit;
        caps[CAP_SYS_ADMIN / 32].inheritable &= ~bit;
        if (syscall(SYS_capset, &header, caps) != 0) _exit(126);
        const auto deadline = Clock::now() + bound;
        for (;;) {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) _exit(0);
            if (errno != EBUSY || Clock::now() >= deadline) _exit(errno & 0x7F);
            usleep(10'000);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// A bench in a child process: opens `path`, sets exclusive mode as a serial port library
// does, and waits to be killed. Returns its pid once the mode is set, or -1.
pid_t exclusiveHolder(const fs::path& path) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    pollfd p{ready[0], POLLIN, 0};
    const bool told = child > 0 && poll(&p, 1, static_cast<int>(kStartBound.count())) == 1 &&
                      read(ready[0], &ok, 1) == 1;
    close(ready[0]);
    if (child > 0 && (!told || ok != 1)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

template <std::size_t N>
Bytes bytesOf(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

template <std::size_t N>
std::span<const std::uint8_t> frame(const std::array<std::uint8_t, N>& a) {
    return std::span<const std::uint8_t>(a);
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

class SimOverPty : public testing::Test {
  protected:
    void start(const std::string& config = {}, std::vector<std::string> extra = {"--meters", "2"}) {
        if (!config.empty()) {
            const fs::path file = dir.path() / "sim.conf";
            std::ofstream(file) << config;
            extra.insert(extra.end(), {"--config", file.string()});
        }
        extra.insert(extra.end(), {"--seed", "1"});
        sim = std::make_unique<SimProcess>(links, extra, dir.path() / "sim.err");
        const auto l = sim->lines(2);
        ASSERT_EQ(l.size(), 2u) << errors();
        ASSERT_TRUE(l[0].starts_with("mbus /dev/")) << l[0];
        ASSERT_TRUE(l[1].starts_with("generator /dev/")) << l[1];
        EXPECT_EQ(fs::read_symlink(links / "mbus").string(), l[0].substr(5));
        EXPECT_EQ(fs::read_symlink(links / "generator").string(), l[1].substr(10));
    }

    std::string errors() const {
        std::ifstream in(dir.path() / "sim.err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The answer to a read request to `address`, decoded.
    MbusDecode readMeter(Tty& mbus, std::uint8_t address, int* pieces = nullptr) {
        mbus.send(frame(buildReqUd2(address)));
        const Bytes answer = mbus.readUntilSilence(kAnswerBound, pieces);
        const FrameCheck check = checkMbusFrame(answer);
        EXPECT_EQ(check.kind, FrameKind::Long);
        EXPECT_EQ(check.length, answer.size());
        MbusDecode m = test::loaded(answer);
        EXPECT_EQ(m.Decode_wiredMbus(), kDecodeOk);
        return m;
    }

    TempDir dir;
    fs::path links = dir.path() / "links";  // missing: the simulator creates it
    std::unique_ptr<SimProcess> sim;
};

TEST_F(SimOverPty, ReadRequestGetsAPacedLongFrameWithTheConfiguredSerial) {
    start("meter 1 serial=87654321\n");
    Tty mbus(links / "mbus");
    int pieces = 0;
    const MbusDecode m = readMeter(mbus, 1, &pieces);
    EXPECT_EQ(m.charID, "87654321");
    EXPECT_EQ(m.address, 1);
    EXPECT_EQ(m.medium, 0x04);
    EXPECT_GE(m.ReturnSpecifiedValue(1), 1000.0);
    EXPECT_GT(pieces, 1);  // paced: the answer comes in pieces
    EXPECT_EQ(readMeter(mbus, 2).charID, "12345602");
}

TEST_F(SimOverPty, ResetIsAcknowledgedAndTheBroadcastAddressGetsSilence) {
    start();
    Tty mbus(links / "mbus");
    mbus.send(frame(buildSndNke(1)));
    EXPECT_EQ(mbus.readUntilSilence(), Bytes{kMbusAck});
    mbus.send(frame(buildBaudChange(1)));
    EXPECT_EQ(mbus.readUntilSilence(), Bytes{kMbusAck});
    for (auto request :
         {bytesOf(buildSndNke(255)), bytesOf(buildReqUd2(255)), bytesOf(buildBaudChange(255))}) {
        mbus.send(request);
        EXPECT_TRUE(mbus.readUntilSilence(milliseconds(300)).empty());
    }
}

TEST_F(SimOverPty, GeneratorCountGrowsAndEndsInLfCr) {
    start();
    Tty gen(links / "generator");
    gen.send("set str1");
    gen.send("get curr");
    const Bytes first = gen.readUntilSilence();
    ASSERT_EQ(first.size(), 7u) << text(first);
    EXPECT_EQ(first[5], '\n');
    EXPECT_EQ(first[6], '\r');
    const int firstCount = std::stoi(text(first).substr(0, 5));
    // Ask again, 200 ms apart, until the count has grown (bounded).
    const auto deadline = Clock::now() + kAnswerBound;
    int count = firstCount;
    while (count <= firstCount && Clock::now() < deadline) {
        ASSERT_TRUE(gen.readUntilSilence(milliseconds(200)).empty()) << "unasked answer";
        gen.send("get curr");
        const Bytes next = gen.readUntilSilence();
        ASSERT_EQ(next.size(), 7u) << text(next);
        EXPECT_EQ(text(next).substr(5), "\n\r");
        count = std::stoi(text(next).substr(0, 5));
    }
    EXPECT_GT(count, firstCount);
}

TEST_F(SimOverPty, FaultsFromTheConfig) {
    start("meter 1 fault=bad-checksum\nmeter 2 fault=silent\ngenerator fault=no-line-end\n");
    Tty mbus(links / "mbus");
    mbus.send(frame(buildReqUd2(1)));
    const Bytes answer = mbus.readUntilSilence();
    ASSERT_GT(answer.size(), 20u);
    EXPECT_EQ(answer.size(), answer[1] + 6u);  // whole, but its checksum is wrong
    EXPECT_EQ(checkMbusFrame(answer).kind, FrameKind::Garbage);
    EXPECT_EQ(test::loaded(answer).Decode_wiredMbus(), kDecodeBadChecksum);

    mbus.send(frame(buildReqUd2(2)));
    EXPECT_TRUE(mbus.readUntilSilence(milliseconds(500)).empty());
    mbus.send(frame(buildSndNke(2)));
    EXPECT_TRUE(mbus.readUntilSilence(milliseconds(300)).empty());

    Tty gen(links / "generator");
    gen.send("get curr");
    EXPECT_EQ(text(gen.readUntilSilence()), "00000");
}

TEST_F(SimOverPty, PortClosedAndReopenedKeepsWorking) {
    start();
    {
        Tty mbus(links / "mbus");
        EXPECT_EQ(readMeter(mbus, 1).charID, "12345601");
    }
    Tty again(links / "mbus");
    EXPECT_EQ(readMeter(again, 1).charID, "12345601");
}

// A bench killed with -9 never takes its port out of exclusive mode; as the simulator
// holds the terminal open, the system does not either.
TEST_F(SimOverPty, ExclusiveModeOfAKilledBenchIsCleared) {
    start();
    for (const char* name : {"mbus", "generator"}) {
        SCOPED_TRACE(name);
        const fs::path path = links / name;
        const pid_t bench = exclusiveHolder(path);
        ASSERT_GT(bench, 0);
        EXPECT_EQ(openAsUser(path, milliseconds(0)), EBUSY);  // the mode is in force
        kill(bench, SIGKILL);
        waitpid(bench, nullptr, 0);
        EXPECT_EQ(openAsUser(path, kAnswerBound), 0);
    }
    Tty mbus(links / "mbus");
    EXPECT_EQ(readMeter(mbus, 1).charID, "12345601");
}

TEST_F(SimOverPty, ExclusiveModeOfALiveBenchIsKept) {
    start();
    const fs::path path = links / "mbus";
    // Frozen while the bench opens and another program comes and goes, the simulator finds
    // the two opens waiting as one event (the kernel merges equal unread events): counting
    // events would take the close for the bench's.
    sim->pause();
    const pid_t bench = exclusiveHolder(path);
    ASSERT_GT(bench, 0);
    {
        Tty other(path);  // a program allowed past exclusive mode comes and goes
    }
    sim->resume();
    // A round trip on the other terminal: the simulator has taken those events by then.
    Tty gen(links / "generator");
    gen.send("get curr");
    EXPECT_FALSE(gen.readUntilSilence().empty());
    EXPECT_EQ(openAsUser(path, milliseconds(0)), EBUSY);
    Tty probe(path);
    EXPECT_EQ(readMeter(probe, 2).charID, "12345602");
    EXPECT_EQ(openAsUser(path, milliseconds(0)), EBUSY);
    kill(bench, SIGKILL);
    waitpid(bench, nullptr, 0);
}

TEST_F(SimOverPty, SigtermEndsItCleanlyAndRemovesTheLinks) {
    start();
    ASSERT_TRUE(fs::is_symlink(links / "mbus"));
    const int status = sim->stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(links / "mbus")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(links / "generator")));
}

TEST_F(SimOverPty, StaleLinkIsReplaced) {
    fs::create_directories(links);
    fs::create_symlink("/nonexistent/pts/99", links / "mbus");
    start();
    Tty mbus(links / "mbus");
    EXPECT_EQ(readMeter(mbus, 2).charID, "12345602");
}

TEST_F(SimOverPty, FileInPlaceOfALinkIsLeftAloneAndRefused) {
    fs::create_directories(links);
    std::ofstream(links / "generator") << "keep me";
    sim = std::make_unique<SimProcess>(links, std::vector<std::string>{}, dir.path() / "sim.err");
    const int status = sim->waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors().find("generator exists and is not a symbolic link"), std::string::npos)
        << errors();
    std::ifstream kept(links / "generator");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(links / "mbus")));  // the first link is undone
}

TEST_F(SimOverPty, BadConfigLineEndsItWithTheLineNamed) {
    const fs::path file = dir.path() / "bad.conf";
    std::ofstream(file) << "meter 1 serial=1\nmeter 1 fault=sleepy\n";
    sim = std::make_unique<SimProcess>(links, std::vector<std::string>{"--config", file.string()},
                                       dir.path() / "sim.err");
    const int status = sim->waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors().find("bad.conf line 2: unknown fault 'sleepy'"), std::string::npos)
        << errors();
}

// --- the record of the wire ----------------------------------------------------------------

// One member of a line the simulator recorded, as it stands: a number, or the contents of
// a string. Empty when the line has no such member.
std::string member(const std::string& line, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":";
    const auto at = line.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    if (from < line.size() && line[from] == '"') {
        const auto end = line.find('"', from + 1);
        return line.substr(from + 1, end - from - 1);
    }
    return line.substr(from, line.find_first_of(",}", from) - from);
}

// A time or count as the simulator writes it, "12.345000000", in billionths; -1 when it is
// not written that way.
long long billionths(const std::string& fixed) {
    const auto dot = fixed.find('.');
    if (dot == std::string::npos || dot == 0 || fixed.size() - dot - 1 != 9 ||
        fixed.find_first_not_of("0123456789.") != std::string::npos)
        return -1;
    return std::stoll(fixed.substr(0, dot)) * 1'000'000'000 + std::stoll(fixed.substr(dot + 1));
}

long long nanoseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

class SimEvents : public SimOverPty {
  protected:
    void startWithEvents() { start({}, {"--meters", "2", "--events", events.string()}); }

    // The whole lines in the file now.
    std::vector<std::string> lines() const {
        std::ifstream in(events, std::ios::binary);
        const std::string all(std::istreambuf_iterator<char>(in), {});
        std::vector<std::string> out;
        for (std::size_t from = 0, nl; (nl = all.find('\n', from)) != std::string::npos;
             from = nl + 1)
            out.push_back(all.substr(from, nl - from));
        return out;
    }

    // The lines with `name` equal to `value`, once `count` of them are in the file (or
    // what there is when the bound has passed). The simulator records some events just
    // after the bytes went out, so a line may come a moment after its answer.
    std::vector<std::string> where(std::string_view name, std::string_view value,
                                   std::size_t count) const {
        const auto deadline = Clock::now() + kAnswerBound;
        for (;;) {
            std::vector<std::string> found;
            for (const auto& l : lines())
                if (member(l, name) == value) found.push_back(l);
            if (found.size() >= count || Clock::now() >= deadline) return found;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    struct Asked {
        Clock::time_point sent;
        Clock::time_point answered;  // its first byte could be read
        Bytes answer;
    };

    // Sends `request` and takes the answer, with our clock read around both.
    std::optional<Asked> ask(Tty& tty, std::span<const std::uint8_t> request) {
        Asked a;
        a.sent = Clock::now();
        tty.send(request);
        const auto first = tty.firstByte();
        if (!first) return std::nullopt;
        a.answered = *first;
        a.answer = tty.readUntilSilence();
        return a;
    }

    fs::path events = dir.path() / "events.jsonl";
};

// An answer the bench has not read yet when its next request goes out: a port that stayed
// open keeps it (its reader may already have been told it is there, as the bench's was
// when the answer came late under load); one that was closed meanwhile never sees it. The
// record says when each answer is out, so nothing is read before the second one is.
struct UnreadAnswer {
    const char* name;
    const char* port;
    Bytes request;
    std::size_t answerBytes;
    const char* recordedAs;  // the record's member and value once the answer went out
    const char* recordedValue;
    bool closedBetween;
};

const UnreadAnswer kUnreadAnswers[] = {
    {"CountOnAnOpenPort", "generator", Bytes{'g', 'e', 't', ' ', 'c', 'u', 'r', 'r'}, 7, "command",
     "get curr", false},
    {"CountAfterAReopen", "generator", Bytes{'g', 'e', 't', ' ', 'c', 'u', 'r', 'r'}, 7, "command",
     "get curr", true},
    {"AckOnAnOpenPort", "mbus", bytesOf(buildSndNke(1)), 1, "answer", "ACK", false},
    {"AckAfterAReopen", "mbus", bytesOf(buildSndNke(1)), 1, "answer", "ACK", true},
};

class SimUnreadAnswer : public SimEvents, public testing::WithParamInterface<UnreadAnswer> {};

TEST_P(SimUnreadAnswer, IsKeptUnlessThePortWasClosed) {
    const UnreadAnswer& c = GetParam();
    startWithEvents();
    auto tty = std::make_unique<Tty>(links / c.port);
    tty->send(c.request);
    ASSERT_EQ(where(c.recordedAs, c.recordedValue, 1).size(), 1u);
    if (c.closedBetween) {
        tty.reset();
        tty = std::make_unique<Tty>(links / c.port);
    }
    tty->send(c.request);
    ASSERT_EQ(where(c.recordedAs, c.recordedValue, 2).size(), 2u);
    const Bytes got = tty->readUntilSilence();
    EXPECT_EQ(got.size(), (c.closedBetween ? 1 : 2) * c.answerBytes) << text(got);
}

INSTANTIATE_TEST_SUITE_P(SimEvents, SimUnreadAnswer, testing::ValuesIn(kUnreadAnswers),
                         [](const auto& row) { return std::string(row.param.name); });

// Everything here is read from the file while the simulator runs: each line is there as
// soon as it happened.
TEST_F(SimEvents, RequestIsRecordedAtItsArrivalWithTheGeneratorsCountThen) {
    startWithEvents();
    Tty gen(links / "generator");
    Tty mbus(links / "mbus");
    gen.send("set str1");
    const auto starts = where("command", "set str1", 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(member(starts[0], "restarted"), "true");
    EXPECT_EQ(member(starts[0], "frequency"), "50");
    const long long startedAt = billionths(member(starts[0], "t"));

    const auto first = ask(mbus, frame(buildReqUd2(1)));
    ASSERT_TRUE(first);
    const auto second = ask(mbus, frame(buildReqUd2(2)));
    ASSERT_TRUE(second);
    const std::string_view getCurr = "get curr";
    const auto count =
        ask(gen, std::span(reinterpret_cast<const std::uint8_t*>(getCurr.data()), getCurr.size()));
    ASSERT_TRUE(count);

    const auto requests = where("frame", "REQ_UD2", 2);
    const auto answers = where("answer", "RSP_UD", 2);
    const auto gets = where("command", "get curr", 1);
    const auto head = where("event", "start", 1);
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_EQ(gets.size(), 1u);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(lines().front(), head[0]);
    EXPECT_EQ(member(requests[0], "address"), "1");
    EXPECT_EQ(member(requests[1], "address"), "2");

    // The simulator's clock starts at its own start, ours long before: only spacings compare.
    // Each request reached it after we sent it and before its answer could be read.
    const long long t1 = billionths(member(requests[0], "t"));
    const long long t2 = billionths(member(requests[1], "t"));
    EXPECT_GE(t2 - t1, nanoseconds(second->sent - first->answered));
    EXPECT_LE(t2 - t1, nanoseconds(second->answered - first->sent));
    // Both clocks are the system's monotonic clock, and the first line says where the
    // simulator's begins on it.
    const long long epoch = billionths(member(head[0], "monotonic"));
    ASSERT_GT(epoch, 0) << head[0];
    EXPECT_GE(epoch + t1, nanoseconds(first->sent.time_since_epoch()));
    EXPECT_LE(epoch + t1, nanoseconds(first->answered.time_since_epoch()));
    EXPECT_GE(epoch + t2, nanoseconds(second->sent.time_since_epoch()));
    EXPECT_LE(epoch + t2, nanoseconds(second->answered.time_since_epoch()));

    // One run at 50 Hz: the count is the time since the start times 50, to the billionth,
    // and the meters have seen just as many pulses.
    const long long c2 = billionths(member(requests[1], "count"));
    EXPECT_EQ(billionths(member(requests[0], "count")), (t1 - startedAt) * 50);
    EXPECT_EQ(c2, (t2 - startedAt) * 50);
    EXPECT_EQ(member(requests[1], "total"), member(requests[1], "count"));

    // "get curr" asked right after says what the count had grown to since, within the
    // pulses that the time between our request and its answer allows.
    const std::string digits = text(count->answer).substr(0, 5);
    EXPECT_EQ(member(gets[0], "answer"), digits);
    const long long asked = std::stoll(digits) * 1'000'000'000;
    const long long cGet = billionths(member(gets[0], "count"));
    EXPECT_EQ(cGet / 1'000'000'000 * 1'000'000'000, asked);
    EXPECT_GE(cGet, c2);
    EXPECT_LE(cGet - c2, nanoseconds(count->answered - second->sent) * 50);

    // Each answer is recorded when its first byte went out, after the turnaround and one
    // byte on the line, with what it carried.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("meter " + std::to_string(i + 1));
        const Asked& a = i == 0 ? *first : *second;
        const long long request = i == 0 ? t1 : t2;
        const long long at = billionths(member(answers[i], "t"));
        EXPECT_GE(at - request, 5'000'000 + 4'583'333);
        EXPECT_LE(epoch + at, nanoseconds(a.answered.time_since_epoch()));
        EXPECT_EQ(member(answers[i], "serial"), "1234560" + std::to_string(i + 1));
        EXPECT_EQ(member(answers[i], "bytes"), std::to_string(a.answer.size()));
        EXPECT_EQ(std::stoll(member(answers[i], "pulses")),
                  billionths(member(requests[i], "total")) / 1'000'000'000);
        MbusDecode m = test::loaded(a.answer);
        ASSERT_EQ(m.Decode_wiredMbus(), kDecodeOk);
        EXPECT_EQ(member(answers[i], "unit"), "Wh");
        EXPECT_NEAR(std::stod(member(answers[i], "energy")) / 1000,
                    m.ReturnSpecifiedValue(kUnitEnergyKWh), 1e-9);
    }
}

// The physics keys of the config file reach the wire: the register's step in the VIF, and
// a register that is the start plus the recorded pulses' heat at the configured error,
// pressure and installation, cut down to the step.
TEST_F(SimEvents, MetersCountTheConfiguredHeat) {
    start(
        "meter 1 step=0.01 error=+1% pressure=25 installation=flow energy=0.3 forward=55 "
        "return=40\n"
        "meter 2 energy-unit=kwh\n",
        {"--meters", "2", "--events", events.string()});
    Tty gen(links / "generator");
    Tty mbus(links / "mbus");
    const auto before = ask(mbus, frame(buildReqUd2(1)));
    ASSERT_TRUE(before);
    ASSERT_GT(before->answer.size(), 21u);
    EXPECT_EQ(before->answer[20], 0x04);  // 10 Wh
    MbusDecode m = test::loaded(before->answer);
    ASSERT_EQ(m.Decode_wiredMbus(), kDecodeOk);
    EXPECT_NEAR(m.ReturnSpecifiedValue(kUnitEnergyKWh), 0.3, 1e-12);  // no pulses yet
    EXPECT_NEAR(m.ReturnSpecifiedValue(kUnitFlowTemp), 55, 1e-9);
    EXPECT_NEAR(m.ReturnSpecifiedValue(kUnitReturnTemp), 40, 1e-9);
    EXPECT_NEAR(m.ReturnSpecifiedValue(kUnitTempDiff), 15, 1e-9);

    gen.send("set str1");
    ASSERT_EQ(where("command", "set str1", 1).size(), 1u);
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(ask(mbus, frame(buildReqUd2(1))));
    const auto other = ask(mbus, frame(buildReqUd2(2)));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->answer[20], 0x06);  // whole kWh

    const auto answers = where("answer", "RSP_UD", 3);
    ASSERT_EQ(answers.size(), 3u);
    const double k = sim::heatCoefficient(*sim::waterIsobar(25), 55, 40, 55);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(answers[i]);
        const long long pulses = std::stoll(member(answers[i], "pulses"));
        EXPECT_EQ(pulses > 0, i == 1);
        const long double kWh = 0.3L + pulses * 1e-3L * k * 15 * 1.01L;
        EXPECT_EQ(std::stoll(member(answers[i], "energy")),
                  static_cast<long long>(std::floor(kWh * 100)));
        EXPECT_EQ(member(answers[i], "unit"), "10 Wh");
    }
    // Meter 2 has the defaults: 2000 kWh at start, 70 / 50 °C, 16 bar, no error.
    const long long pulses = std::stoll(member(answers[2], "pulses"));
    const long double kWh =
        2000 + pulses * 1e-3L * sim::heatCoefficient(*sim::waterIsobar(16), 70, 50, 50) * 20;
    EXPECT_EQ(std::stoll(member(answers[2], "energy")), static_cast<long long>(kWh));
    EXPECT_EQ(member(answers[2], "unit"), "kWh");
}

TEST_F(SimEvents, LinesAreThereAsTheyHappenAndSurviveAKill) {
    startWithEvents();
    Tty mbus(links / "mbus");
    mbus.send(frame(buildSndNke(1)));
    EXPECT_EQ(mbus.readUntilSilence(), Bytes{kMbusAck});
    mbus.send(frame(buildBaudChange(2)));
    EXPECT_EQ(mbus.readUntilSilence(), Bytes{kMbusAck});
    ASSERT_EQ(where("answer", "ACK", 2).size(), 2u);
    const auto before = lines();
    ASSERT_EQ(before.size(), 5u);  // the start, two frames, two acknowledgements
    EXPECT_EQ(member(before[1], "frame"), "SND_NKE");
    EXPECT_EQ(member(before[3], "frame"), "SND_UD");
    EXPECT_EQ(member(before[3], "baud"), "2400");
    const int status = sim->killHard();
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(lines(), before);
    std::ifstream in(events, std::ios::binary);
    const std::string all(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), '\n');  // no line cut short
}

TEST_F(SimEvents, PathThatCannotBeWrittenIsRefusedAtStart) {
    const fs::path bad = dir.path() / "no-such-folder" / "events.jsonl";
    sim = std::make_unique<SimProcess>(links, std::vector<std::string>{"--events", bad.string()},
                                       dir.path() / "sim.err");
    const int status = sim->waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(errors().find("heatbench-sim: cannot write events file '" + bad.string() +
                            "': No such file or directory"),
              std::string::npos)
        << errors();
    EXPECT_NE(errors().find("usage: heatbench-sim"), std::string::npos) << errors();
    EXPECT_FALSE(fs::exists(links));  // refused before anything was set up
}

// A record with a hole must not pass for a whole one: the simulator stops and says why.
TEST_F(SimEvents, FileThatTakesNoMoreStopsTheSimulatorWithTheCause) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    sim = std::make_unique<SimProcess>(links, std::vector<std::string>{"--events", "/dev/full"},
                                       dir.path() / "sim.err");
    const int status = sim->waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors().find(
                  "heatbench-sim: cannot write events file '/dev/full': No space left on device"),
              std::string::npos)
        << errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(links / "mbus")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(links / "generator")));
}

}  // namespace
}  // namespace heatbench
