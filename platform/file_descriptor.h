#pragma once
// A POSIX file descriptor that is closed when it goes out of scope.

#include <unistd.h>

#include <utility>

namespace heatbench {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and tells whether that went well: some file systems (NFS) report late
    // write errors only here. errno says why when it did not.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

}  // namespace heatbench
