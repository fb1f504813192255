#include "sim/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace heatbench::sim {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw SimError(what + ": " + std::strerror(error));
}

void setFlags(int fd, int addFd, int addFl) {
    const int fdFlags = fcntl(fd, F_GETFD);
    const int flFlags = fcntl(fd, F_GETFL);
    if (fdFlags < 0 || flFlags < 0 || fcntl(fd, F_SETFD, fdFlags | addFd) < 0 ||
        fcntl(fd, F_SETFL, flFlags | addFl) < 0)
        fail("fcntl", errno);
}

// Raw: no echo, no line editing, no character translation, 8 data bits. What the bench
// sets afterwards takes over; this only makes the start independent of it.
void makeRaw(int fd, const std::string& path) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) fail("tcgetattr " + path, errno);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) fail("tcsetattr " + path, errno);
}

}  // namespace

PseudoTerminal::PseudoTerminal(std::filesystem::path link) : link_(std::move(link)) {
    try {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0) fail("posix_openpt", errno);
        setFlags(master_, FD_CLOEXEC, O_NONBLOCK);
        if (grantpt(master_) != 0) fail("grantpt", errno);
        if (unlockpt(master_) != 0) fail("unlockpt", errno);
        char name[256];
        if (const int e = ptsname_r(master_, name, sizeof name); e != 0) fail("ptsname_r", e);
        slavePath_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave_ < 0) fail("open " + slavePath_, errno);
        makeRaw(slave_, slavePath_);
        watchOpeners();
        createLink();
    } catch (...) {
        if (openers_ >= 0) close(openers_);
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
        throw;
    }
}

// Every close of the slave side, by any program, makes the inotify descriptor readable.
void PseudoTerminal::watchOpeners() {
    openers_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openers_ < 0) fail("inotify_init1", errno);
    if (inotify_add_watch(openers_, slavePath_.c_str(), IN_CLOSE) < 0)
        fail("inotify_add_watch " + slavePath_, errno);
}

void PseudoTerminal::createLink() {
    struct stat st {};
    if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw SimError(link_.string() + " exists and is not a symbolic link; not replacing it");
    // A fresh link renamed over the old one: the path never points at nothing.
    const std::filesystem::path fresh = link_.string() + ".new." + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(slavePath_.c_str(), fresh.c_str()) != 0) fail("symlink " + fresh.string(), errno);
    if (rename(fresh.c_str(), link_.c_str()) != 0) {
        const int e = errno;
        unlink(fresh.c_str());
        fail("rename " + fresh.string() + " to " + link_.string(), e);
    }
    linked_ = true;
}

PseudoTerminal::~PseudoTerminal() {
    if (linked_) {
        char target[256];
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0 && slavePath_ == std::string(target, static_cast<std::size_t>(n)))
            unlink(link_.c_str());
    }
    close(openers_);
    close(slave_);
    close(master_);
}

std::size_t PseudoTerminal::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(master_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        fail("read " + link_.string(), errno);
    }
}

std::size_t PseudoTerminal::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail("write " + link_.string(), errno);
        } else {
            break;
        }
    }
    return done;
}

void PseudoTerminal::dropUnread() {
    if (!closedSinceDrop_) return;
    closedSinceDrop_ = false;
    tcflush(slave_, TCIFLUSH);
}

void PseudoTerminal::noteOpeners() {
    bool closed = false;
    for (;;) {
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(openers_, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) fail("read inotify " + slavePath_, errno);
        if (n == 0) break;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
            inotify_event e{};
            std::memcpy(&e, events + at, sizeof e);
            if ((e.mask & (IN_CLOSE | IN_Q_OVERFLOW)) != 0) closed = true;
            at += sizeof e + e.len;
        }
    }
    if (closed) closedSinceDrop_ = true;
    // The events only say that something closed: the kernel merges equal events that wait
    // unread (two opens in a row read as one), so they cannot be counted. Who still holds
    // the terminal is asked of the system instead.
    if (closed && !heldByAnotherProcess() && ioctl(slave_, TIOCNXCL) != 0)
        fail("ioctl TIOCNXCL " + slavePath_, errno);
}

// Whether a process other than this one has the slave side open, from /proc/PID/fd. The
// descriptors of other users' processes cannot be read unless we run as root; such a
// process counts as not holding it.
bool PseudoTerminal::heldByAnotherProcess() const {
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (std::filesystem::directory_iterator proc("/proc", ec), end; !ec && proc != end;
         proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fdError;
        for (std::filesystem::directory_iterator fd(proc->path() / "fd", fdError), fdEnd;
             !fdError && fd != fdEnd; fd.increment(fdError)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd->path(), linkError) == slavePath_ && !linkError)
                return true;
        }
    }
    return false;
}

}  // namespace heatbench::sim
