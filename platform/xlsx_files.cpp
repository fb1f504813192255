#include "platform/xlsx_files.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "records/file_layer.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A symbolic link is replaced at the file it names, so the link stays a link.
fs::path realTarget(const fs::path& target) {
    std::error_code error;
    if (fs::is_symlink(target, error)) {
        fs::path resolved = fs::weakly_canonical(target, error);
        if (!error) return resolved;
    }
    return target;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);  // one thread: nothing creates files in between
    ::umask(mask);
    return mask;
}

void syncFolder(const fs::path& folder) {
    FileDescriptor dir(openRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // the rename is done; this only makes it durable sooner
}

}  // namespace

fs::path libreOfficeLockFile(const fs::path& workbook) {
    return workbook.parent_path() / (".~lock." + workbook.filename().string() + "#");
}

fs::path excelOwnerFile(const fs::path& workbook) {
    return workbook.parent_path() / ("~$" + workbook.filename().string());
}

SystemWorkbookFiles& SystemWorkbookFiles::instance() {
    static SystemWorkbookFiles files;
    return files;
}

std::string SystemWorkbookFiles::readAll(const fs::path& path) {
    FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw fileError("Cannot open file", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw fileError("Cannot open file", path, errno);
    if (!S_ISREG(st.st_mode)) throw fileError("Cannot open file", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fileError("Cannot read file", path, errno);
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

bool SystemWorkbookFiles::writePermitted(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;  // a new file: the folder decides
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

std::optional<std::string> SystemWorkbookFiles::whyNotReplaceable(const fs::path& target) {
    const fs::path real = realTarget(target);
    const std::string quoted = "\"" + target.string() + "\"";
    if (!writePermitted(real))
        return "The workbook " + quoted + " is read-only; it was not changed.";
    std::error_code error;
    for (const fs::path& lock : {libreOfficeLockFile(real), excelOwnerFile(real)}) {
        if (fs::exists(fs::symlink_status(lock, error)))
            return "The workbook " + quoted + " is open in another program (its lock file \"" +
                   lock.filename().string() +
                   "\" is beside it); close it there first. The workbook was not changed.";
    }
    return std::nullopt;
}

void SystemWorkbookFiles::writeAll(int fd, const fs::path& path, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fileError("Cannot write file", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) throw fileError("Cannot flush file", path, errno);
}

void SystemWorkbookFiles::replace(const fs::path& target, std::string_view bytes) {
    const fs::path real = realTarget(target);
    struct stat old {};
    const bool replacing = ::stat(real.c_str(), &old) == 0;
    const mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~currentUmask());

    std::string pattern = (real.parent_path() / ("." + real.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) throw fileError("Cannot create a new file beside", real, errno);
    const fs::path temporary = pattern;
    try {
        writeAll(fd.get(), temporary, bytes);
        if (::fchmod(fd.get(), mode) != 0) throw fileError("Cannot set the mode of", temporary, errno);
        // Root saving an operator's workbook leaves it the operator's.
        if (replacing && ::geteuid() == 0) (void)::fchown(fd.get(), old.st_uid, old.st_gid);
        if (!fd.close()) throw fileError("Cannot write file", temporary, errno);
        if (::rename(temporary.c_str(), real.c_str()) != 0) throw fileError("Cannot replace file", real, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(real.parent_path());
}

bool SystemWorkbookFiles::createNew(const fs::path& path, std::string_view bytes) {
    FileDescriptor fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        if (errno == EEXIST) return false;
        throw fileError("Cannot create file", path, errno);
    }
    try {
        writeAll(fd.get(), path, bytes);
        if (!fd.close()) throw fileError("Cannot write file", path, errno);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return true;
}

}  // namespace heatbench
