#include "platform/settings_files.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "decoding/bench_error.h"

namespace heatbench {
namespace {

// `Cannot write settings file "/opt/bench/heatbench.ini": Permission denied`
[[noreturn]] void fail(std::string_view what, const std::filesystem::path& path, int error) {
    throw BenchError(std::string(what) + " \"" + path.string() + "\": " +
                     std::generic_category().message(error));
}

[[noreturn]] void failWith(std::string_view what, const std::filesystem::path& path,
                           std::string_view reason) {
    throw BenchError(std::string(what) + " \"" + path.string() + "\": " + std::string(reason));
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class PosixSettingsFiles : public SettingsFiles {
public:
    std::optional<std::string> read(const std::filesystem::path& path) override {
        // O_NONBLOCK: a FIFO of that name must not hang the window; it is refused below.
        const int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) return std::nullopt;
            fail("Cannot read settings file", path, errno);
        }
        FileDescriptor file(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) fail("Cannot read settings file", path, errno);
        if (!S_ISREG(st.st_mode)) failWith("Cannot read settings file", path, "not a regular file");
        std::string bytes;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot read settings file", path, errno);
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    void checkWritable(const std::filesystem::path& path) override {
        // Opening for writing without O_TRUNC changes nothing, and asks the kernel the one
        // question that counts (modes, read-only mounts, immutable files).
        const int fd = openRetrying(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) return;  // the first write creates it
            fail("Cannot write settings file", path, errno);
        }
        ::close(fd);
    }

    std::optional<unsigned> mode(const std::filesystem::path& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return std::nullopt;
            fail("Cannot read settings file", path, errno);
        }
        return static_cast<unsigned>(st.st_mode & 07777);
    }

    std::filesystem::path writeTemporary(const std::filesystem::path& target, std::string_view bytes,
                                         std::optional<unsigned> mode) override {
        // Beside the target, so that the rename stays on one file system.
        std::filesystem::path temporary;
        int fd = -1;
        for (unsigned attempt = 0; fd < 0; ++attempt) {
            temporary = target;
            temporary += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            // 0666 less the umask: the mode a new settings file would have had.
            fd = openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && (errno != EEXIST || attempt == 100))
                fail("Cannot write settings file", target, errno);
        }
        FileDescriptor file(fd);
        try {
            if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
                fail("Cannot write settings file", target, errno);
            while (!bytes.empty()) {
                const ssize_t n = ::write(fd, bytes.data(), bytes.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail("Cannot write settings file", target, errno);
                }
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            if (::fsync(fd) != 0) fail("Cannot write settings file", target, errno);
            if (!file.close()) fail("Cannot write settings file", target, errno);
        } catch (...) {
            discard(temporary);
            throw;
        }
        return temporary;
    }

    void replace(const std::filesystem::path& temporary, const std::filesystem::path& target) override {
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            fail("Cannot replace settings file", target, errno);
        // The rename itself reaches the disk only with the folder's entry.
        std::filesystem::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) fail("Cannot flush the folder of settings file", target, errno);
        FileDescriptor dir(fd);
        if (::fsync(fd) != 0 && errno != EINVAL)  // some file systems cannot sync a folder
            fail("Cannot flush the folder of settings file", target, errno);
    }

    void discard(const std::filesystem::path& temporary) noexcept override {
        ::unlink(temporary.c_str());
    }
};

}  // namespace

SettingsFiles& SettingsFiles::system() {
    static PosixSettingsFiles files;
    return files;
}

// ---- in memory

std::optional<std::string> MemorySettingsFiles::read(const std::filesystem::path& path) {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    if (unreadable.contains(path)) fail("Cannot read settings file", path, EACCES);
    return it->second;
}

void MemorySettingsFiles::checkWritable(const std::filesystem::path& path) {
    if (files.contains(path) && readOnly.contains(path))
        fail("Cannot write settings file", path, EACCES);
}

std::optional<unsigned> MemorySettingsFiles::mode(const std::filesystem::path& path) {
    if (!files.contains(path)) return std::nullopt;
    const auto it = modes.find(path);
    return it == modes.end() ? 0644u : it->second;
}

std::filesystem::path MemorySettingsFiles::writeTemporary(const std::filesystem::path& target,
                                                          std::string_view bytes,
                                                          std::optional<unsigned> mode) {
    if (spaceLeft && bytes.size() > *spaceLeft) fail("Cannot write settings file", target, ENOSPC);
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    files[temporary] = std::string(bytes);
    modes[temporary] = mode.value_or(0644u);
    return temporary;
}

void MemorySettingsFiles::replace(const std::filesystem::path& temporary,
                                  const std::filesystem::path& target) {
    if (renameFails) fail("Cannot replace settings file", target, EIO);
    files[target] = std::move(files.at(temporary));
    modes[target] = modes.at(temporary);
    files.erase(temporary);
    modes.erase(temporary);
    ++replacements;
}

void MemorySettingsFiles::discard(const std::filesystem::path& temporary) noexcept {
    files.erase(temporary);
    modes.erase(temporary);
}

}  // namespace heatbench
