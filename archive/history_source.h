#pragma once
// History read where it is kept: the bench's own archive file or the lab's server.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_history.h"
#include "platform/sql_database.h"

namespace heatbench {

// The archive at `target` (a file, or a postgresql:// URL), opened to be read: a file that
// does not exist is not made, and one that may not be written is read all the same. A file
// whose write-ahead log cannot be used without writing beside it is read without the log,
// and `notes` says so. A file of the bench's archive has the files the bench wrote beside it
// when a newer program's file stood in the way ("archive.sqlite", "archive-2.sqlite", ...):
// they are read as one, and `notes` names each other file read. BenchError: a URL that holds
// a password, a file that holds no archive, a server without this program's schema; a URL is
// named without a password.
std::unique_ptr<SqlDatabase> openArchiveToRead(const std::string& target, const SqlOpener& open,
                                               std::vector<std::string>* notes = nullptr);

// Every check of `serial` in the archive at `target`, opened as openArchiveToRead does,
// newest first. BenchError also for a fault reading it; a URL is named without a password in
// every text.
std::vector<HistoryCheck> historyAt(const std::string& target, const std::string& serial,
                                    const SqlOpener& open,
                                    std::vector<std::string>* notes = nullptr);

// The files of one archive of a bench: `file`, or the first of its name without "-N", and
// each "-2", "-3", ... beside it, as far as they go.
std::vector<std::filesystem::path> archiveFilesBeside(const std::filesystem::path& file);

}  // namespace heatbench
