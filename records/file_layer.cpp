#include "records/file_layer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace heatbench {
namespace {

[[noreturn]] void fail(std::string_view what, const std::filesystem::path& path, int error) {
    throw fileError(what, path, error);
}

class PosixFile : public OpenFile {
public:
    PosixFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    ~PosixFile() override { ::close(fd_); }  // also releases the lock

    std::uint64_t size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) fail("Cannot read the size of", path_, errno);
        return static_cast<std::uint64_t>(st.st_size);
    }

    void lock(FileLock kind) override {
        // flock, not fcntl: an fcntl lock is dropped when any descriptor of the file closes.
        const int operation = kind == FileLock::exclusive ? LOCK_EX : LOCK_SH;
        while (::flock(fd_, operation) != 0)
            if (errno != EINTR) fail("Cannot lock", path_, errno);
    }

    std::size_t read(std::span<char> buffer) override {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot read file", path_, errno);
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    void writeAt(std::uint64_t offset, std::span<const char> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot write file", path_, errno);
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
    }

    void truncate(std::uint64_t size) override {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("Cannot shorten", path_, errno);
    }

    void sync() override {
        if (::fsync(fd_) != 0) fail("Cannot flush file", path_, errno);
    }

private:
    int fd_;
    std::filesystem::path path_;
};

class PosixFiles : public FileLayer {
public:
    bool exists(const std::filesystem::path& path) override {
        std::error_code error;
        return std::filesystem::exists(path, error);
    }

    std::unique_ptr<OpenFile> open(const std::filesystem::path& path, FileAccess access) override {
        // No O_CREAT: the bench never creates these files. O_NONBLOCK keeps a FIFO of that
        // name from blocking the window; regular files ignore it.
        const int mode = access == FileAccess::read ? O_RDONLY : O_RDWR;
        int fd = -1;
        do {
            fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) fail("Cannot open file", path, errno);
        return std::make_unique<PosixFile>(fd, path);
    }
};

}  // namespace

BenchError fileError(std::string_view what, const std::filesystem::path& path, int error) {
    return BenchError(std::string(what) + " \"" + path.string() + "\": " +
                      std::generic_category().message(error));
}

FileLayer& FileLayer::system() {
    static PosixFiles files;
    return files;
}

}  // namespace heatbench
