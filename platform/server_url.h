#pragma once
// A PostgreSQL connection URL as the bench takes it: postgresql:// or postgres://, a user and
// a host, never a password. The password belongs in a PGPASSFILE (or ~/.pgpass) or in
// PGPASSWORD, where libpq finds it by itself; a URL that holds one is refused, so that no
// password ever lands in the settings file, a log line, an error text or the archive.

#include <optional>
#include <string>

namespace heatbench {

// postgresql://... or postgres://..., the scheme in any letter case.
bool isServerUrl(const std::string& target);

// Why `url` cannot be used, or nothing when it can. A URL with a password (user:pass@) is
// refused with a text that says where the password goes instead.
std::optional<std::string> whyServerUrlUnusable(const std::string& url);

// The URL as it may be shown: anything after a ':' in the user part is left out, so a
// password given by mistake never reaches a message.
std::string shownServerUrl(const std::string& url);

// An archive's target as it may be shown: a server URL as shownServerUrl shows it, and a
// file path that looks like a URL ("mysql://user:secret@host/db", also as a path joins it:
// "/home/lab/mysql:/user:secret@host/db") without what follows a ':' in a user part or a
// password option. Any other path as it is.
std::string shownTarget(const std::string& target);

// Removes every occurrence of a password that `url` holds from `text` (an error text of the
// driver may quote the connection's options).
std::string withoutUrlPassword(const std::string& text, const std::string& url);

}  // namespace heatbench
