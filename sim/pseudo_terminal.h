#pragma once
// One pseudo-terminal pair and a symbolic link to its slave side, for the bench to open as
// its serial port. The slave side is put in raw mode, and this object keeps it open itself,
// so the pair does not hang up while the bench closes and reopens the port. It also watches
// who opens and closes the slave, so that the exclusive mode a bench set is cleared when no
// one but the simulator holds the terminal any more.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/bench_error.h"

namespace heatbench::sim {

// A system call of the simulator failed; the text names the call, the path and the cause.
class SimError : public BenchError {
  public:
    explicit SimError(const std::string& what) : BenchError(what) {}
};

class PseudoTerminal {
  public:
    // Opens the pair and points `link` at the slave. An existing symbolic link is replaced;
    // anything else at `link` is left alone and refused. Throws SimError.
    explicit PseudoTerminal(std::filesystem::path link);
    // Closes the pair and removes the link, unless it now points elsewhere.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int masterFd() const { return master_; }
    // Readable when a program closed the slave side; then call noteOpeners().
    int openersFd() const { return openers_; }
    const std::string& slavePath() const { return slavePath_; }
    const std::filesystem::path& link() const { return link_; }

    // Bytes the bench wrote; 0 when none wait. Throws SimError.
    std::size_t read(std::span<std::uint8_t> out);
    // Writes what the terminal takes now and returns how many bytes that was: a reply
    // nobody reads for a long time is cut off, as on a line nobody listens to.
    std::size_t write(std::span<const std::uint8_t> bytes);
    // Drops what went to the bench but was never read, once a program has closed the slave
    // side since the last call: written while the bench's port was closed, it would meet a
    // reopened port ahead of the new reply. A port that stayed open keeps what waits for it,
    // as a real line's driver does; its reader may already have been told it is there.
    void dropUnread();
    // Takes the closes of the slave side seen since the last call. When the last
    // program other than the simulator has closed it, exclusive mode (TIOCEXCL) is cleared:
    // a bench that was killed never cleared it, and as the simulator keeps the terminal
    // open, the system does not either, so every later open would find the line busy.
    // Throws SimError.
    void noteOpeners();

  private:
    void createLink();
    void watchOpeners();
    bool heldByAnotherProcess() const;

    std::filesystem::path link_;
    int master_ = -1;
    int slave_ = -1;
    int openers_ = -1;  // inotify descriptor watching the slave side
    std::string slavePath_;
    bool linked_ = false;
    bool closedSinceDrop_ = false;  // a program closed the slave since dropUnread() last ran
};

}  // namespace heatbench::sim
