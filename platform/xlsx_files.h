#pragma once
// The file operations of the workbook engine: read a workbook whole, and replace it only
// with a complete new file. Tests derive from SystemWorkbookFiles to stage what a test
// running as root cannot stage on disk (a read-only workbook, a disk that fills up).
// Every failure is a BenchError whose text names the file and the reason.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace heatbench {

class WorkbookFiles {
public:
    virtual ~WorkbookFiles() = default;
    virtual std::string readAll(const std::filesystem::path& path) = 0;
    // Why `target` must not be replaced now (no write permission, open in another
    // program), or nullopt.
    virtual std::optional<std::string> whyNotReplaceable(const std::filesystem::path& target) = 0;
    // Writes `bytes` to a new file beside `target` and renames it over `target` once it is
    // complete and on the disk; the new file keeps the mode of the file it replaces. On
    // failure `target` is as it was and the new file is gone.
    virtual void replace(const std::filesystem::path& target, std::string_view bytes) = 0;
    // Creates `path`, which must not exist yet; false when it does.
    virtual bool createNew(const std::filesystem::path& path, std::string_view bytes) = 0;
};

// The lock files that a spreadsheet program keeps beside a workbook it has open.
std::filesystem::path libreOfficeLockFile(const std::filesystem::path& workbook);
std::filesystem::path excelOwnerFile(const std::filesystem::path& workbook);

class SystemWorkbookFiles : public WorkbookFiles {
public:
    static SystemWorkbookFiles& instance();

    std::string readAll(const std::filesystem::path& path) override;
    std::optional<std::string> whyNotReplaceable(const std::filesystem::path& target) override;
    void replace(const std::filesystem::path& target, std::string_view bytes) override;
    bool createNew(const std::filesystem::path& path, std::string_view bytes) override;

protected:
    // The workbook's own permission: its mode has a write bit and this process may write
    // it. Root passes access() for any file, so the mode bits are asked as well.
    virtual bool writePermitted(const std::filesystem::path& path);
    // Writes all of `bytes` to `fd` and flushes them to the disk.
    virtual void writeAll(int fd, const std::filesystem::path& path, std::string_view bytes);
};

}  // namespace heatbench
