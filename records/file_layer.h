#pragma once
// The few file operations the bench's own files need (the record file, the meter list),
// behind an interface so that tests can make them fail: a read-only file, a full disk.
// Tests run as root, which ignores file modes, so such failures cannot be staged on disk.
// Every failure is a BenchError whose text names the file and the system's reason.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "decoding/bench_error.h"

namespace heatbench {

// The one wording of a file error: `Cannot open file "/opt/bench/msrs.dat": Permission denied`
// for fileError("Cannot open file", path, EACCES).
BenchError fileError(std::string_view what, const std::filesystem::path& path, int error);

enum class FileAccess { read, readWrite };
enum class FileLock { shared, exclusive };

class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual std::uint64_t size() = 0;
    // Waits while another holder has a conflicting lock; released when the file closes.
    // Locks of other programs count too, since they are the file system's.
    virtual void lock(FileLock kind) = 0;
    // Reads on from the current position; fewer bytes than asked only at the end, 0 there.
    virtual std::size_t read(std::span<char> buffer) = 0;
    // All of `bytes` at `offset`, or a BenchError (the bytes may be partly written then).
    virtual void writeAt(std::uint64_t offset, std::span<const char> bytes) = 0;
    virtual void truncate(std::uint64_t size) = 0;
    // Returns once everything written is on the disk.
    virtual void sync() = 0;
};

class FileLayer {
public:
    virtual ~FileLayer() = default;
    virtual bool exists(const std::filesystem::path& path) = 0;
    // Opens an existing file; never creates one.
    virtual std::unique_ptr<OpenFile> open(const std::filesystem::path& path, FileAccess access) = 0;

    // The operating system's files.
    static FileLayer& system();
};

}  // namespace heatbench
