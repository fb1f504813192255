#pragma once
// The file operations the settings file needs, behind an interface so that tests can stage
// what a test running as root cannot: a read-only file, a failing rename, a full disk.
// A settings file is replaced whole on each write (a temporary file beside it, then a
// rename), so a crash leaves either the old file or the new one, never half of one.
// Every failure is a BenchError whose text names the settings file and the reason.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace heatbench {

class SettingsFiles {
public:
    virtual ~SettingsFiles() = default;

    // The file's bytes; nullopt when there is no file of that name.
    virtual std::optional<std::string> read(const std::filesystem::path& path) = 0;
    // Refuses an existing file that may not be written, before anything is written: a
    // rename would replace a read-only file without complaint.
    virtual void checkWritable(const std::filesystem::path& path) = 0;
    // Permission bits of an existing file; nullopt when there is none.
    virtual std::optional<unsigned> mode(const std::filesystem::path& path) = 0;
    // Writes `bytes` to a new file in the folder of `target` and flushes it to the disk;
    // the new file gets `mode`, or a new file's usual mode without it. Returns its path;
    // on failure nothing of it is left behind.
    virtual std::filesystem::path writeTemporary(const std::filesystem::path& target,
                                                 std::string_view bytes,
                                                 std::optional<unsigned> mode) = 0;
    // Puts `temporary` in the place of `target` in one step, and makes that step durable.
    virtual void replace(const std::filesystem::path& temporary,
                         const std::filesystem::path& target) = 0;
    // Removes a temporary file that will not be used; never fails.
    virtual void discard(const std::filesystem::path& temporary) noexcept = 0;

    // The operating system's files.
    static SettingsFiles& system();
};

// Files in memory, for tests. Errors read as the system layer's do.
class MemorySettingsFiles : public SettingsFiles {
public:
    std::optional<std::string> read(const std::filesystem::path& path) override;
    void checkWritable(const std::filesystem::path& path) override;
    std::optional<unsigned> mode(const std::filesystem::path& path) override;
    std::filesystem::path writeTemporary(const std::filesystem::path& target, std::string_view bytes,
                                         std::optional<unsigned> mode) override;
    void replace(const std::filesystem::path& temporary, const std::filesystem::path& target) override;
    void discard(const std::filesystem::path& temporary) noexcept override;

    std::map<std::filesystem::path, std::string> files;
    std::map<std::filesystem::path, unsigned> modes;  // 0644 for a file not listed
    // Writing one of these is refused, as for a file without write permission.
    std::set<std::filesystem::path> readOnly;
    // Reading one of these fails, as for a file without read permission.
    std::set<std::filesystem::path> unreadable;
    // Bytes the disk still takes; a temporary file that needs more fails as on a full disk.
    std::optional<std::size_t> spaceLeft;
    bool renameFails = false;
    // Replacements done so far, to count the writes that reached the disk.
    int replacements = 0;
};

}  // namespace heatbench
