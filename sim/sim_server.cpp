#include "sim/sim_server.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace heatbench::sim {

namespace {

// Even with nothing scheduled the loop comes round this often.
constexpr SimTime kMaxWait = std::chrono::seconds(1);

}  // namespace

SimServer::SimServer(const SimConfig& config, std::uint32_t seed, PseudoTerminal& mbus,
                     PseudoTerminal& generator, EventLog* events)
    : mbus_(mbus),
      generatorPort_(generator),
      bus_(config, seed),
      generator_(config.generator),
      epoch_(std::chrono::steady_clock::now()),
      events_(events) {
    if (!events_) return;
    events_->started(epoch_, config);
    generator_.onCommand([this](const TakenCommand& c) { taken_.push_back(c); });
    bus_.onFrame([this](const BusFrame& f) {
        events_->frame(f, generator_.exactCount(f.at), generator_.exactTotal(f.at));
    });
}

SimTime SimServer::now() const {
    return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - epoch_);
}

PulseState SimServer::pulses(SimTime t) const {
    return {generator_.totalPulses(t), generator_.frequencyHz(), generator_.running()};
}

void SimServer::writeDue(SimTime t) {
    if (const auto held = generator_.takeHeld(t); !held.empty()) generatorPort_.write(held);
    while (!due_.empty() && due_.begin()->first <= t) {
        const TimedChunk& piece = due_.begin()->second;
        // Stamped before the write: the bench may read the bytes before write() returns.
        const SimTime sent = now();
        mbus_.write(piece.bytes);
        if (events_ && piece.opens) events_->answer(*piece.opens, sent);
        due_.erase(due_.begin());
    }
}

void SimServer::recordCommands() {
    if (events_)
        for (const TakenCommand& c : taken_)
            events_->command(c);
    taken_.clear();
}

int SimServer::pollTimeoutMs(SimTime t) const {
    SimTime next = t + kMaxWait;
    if (!due_.empty()) next = std::min(next, due_.begin()->first);
    if (const auto d = bus_.inputDeadline()) next = std::min(next, *d);
    if (const auto d = generator_.idleDeadline()) next = std::min(next, *d);
    if (const auto d = generator_.heldDeadline()) next = std::min(next, *d);
    // Rounded up: waking early would only spin once more.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - t).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

// Bytes count as arrived when read: the clock is read right after, so time spent on the
// other port in the same round does not shift them.
void SimServer::readMbus() {
    std::array<std::uint8_t, 4096> buf{};
    const std::size_t n = mbus_.read(buf);
    if (n == 0) return;
    const SimTime t = now();
    mbus_.dropUnread();
    for (auto& chunk : bus_.receive(std::span(buf.data(), n), t, pulses(t))) {
        const SimTime at = chunk.at;
        due_.emplace(at, std::move(chunk));
    }
}

void SimServer::readGenerator() {
    std::array<std::uint8_t, 4096> buf{};
    const std::size_t n = generatorPort_.read(buf);
    if (n == 0) return;
    const SimTime t = now();
    generatorPort_.dropUnread();
    const auto answer = generator_.receive(std::span(buf.data(), n), t);
    if (!answer.empty()) generatorPort_.write(answer);
    recordCommands();
}

void SimServer::run(int stopFd) {
    for (;;) {
        const SimTime t = now();
        writeDue(t);
        bus_.expire(t);
        generator_.idle(t);
        recordCommands();
        std::array<pollfd, 5> fds{{{stopFd, POLLIN, 0},
                                   {mbus_.masterFd(), POLLIN, 0},
                                   {generatorPort_.masterFd(), POLLIN, 0},
                                   {mbus_.openersFd(), POLLIN, 0},
                                   {generatorPort_.openersFd(), POLLIN, 0}}};
        // From the clock as it stands now: the writes above (and their records) took time.
        const int r = poll(fds.data(), fds.size(), pollTimeoutMs(now()));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SimError(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[0].revents != 0) return;
        // Opens and closes first: they happened before what the bench then sent.
        if (fds[3].revents != 0) mbus_.noteOpeners();
        if (fds[4].revents != 0) generatorPort_.noteOpeners();
        if (fds[1].revents != 0) readMbus();
        if (fds[2].revents != 0) readGenerator();
    }
}

}  // namespace heatbench::sim
