#pragma once
// Files in memory, for tests: what a disk does, and the failures a disk has that a test
// running as root cannot stage (a read-only file, a full disk, a failing read or flush).
// Errors read as the system layer's do. Locks are not kept: the real layer's are tested on
// real files.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/file_layer.h"

namespace heatbench {

class MemoryFiles : public FileLayer {
public:
    bool exists(const std::filesystem::path& path) override { return files.contains(path); }
    std::unique_ptr<OpenFile> open(const std::filesystem::path& path, FileAccess access) override;

    std::map<std::filesystem::path, std::string> files;
    // Opening one of these for writing fails as it does for a read-only file.
    std::set<std::filesystem::path> readOnly;
    // Bytes the disk still takes beyond the files' present ends; a write that needs more
    // writes what fits and fails as on a full disk.
    std::optional<std::uint64_t> spaceLeft;
    // A read that reaches past this many bytes of a file fails, as on a bad sector.
    std::optional<std::uint64_t> readFailsAfter;
    bool syncFails = false;
    // Every open, in order.
    std::vector<std::pair<std::filesystem::path, FileAccess>> opened;
};

}  // namespace heatbench
