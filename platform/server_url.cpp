#include "platform/server_url.h"

#include <cctype>
#include <string_view>

namespace heatbench {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// A URL's scheme is case-insensitive (RFC 3986, 3.1): POSTGRESQL:// is a server too.
bool startsWithScheme(std::string_view text, std::string_view scheme) {
    if (text.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
    return true;
}

struct UrlParts {
    std::string_view scheme, userInfo, rest;  // rest: host, port, path, query
    bool hasUserInfo = false;
};

UrlParts split(std::string_view url) {
    UrlParts p;
    for (const std::string_view s : kSchemes)
        if (startsWithScheme(url, s)) {
            p.scheme = url.substr(0, s.size());
            break;
        }
    std::string_view after = url.substr(p.scheme.size());
    // The authority ends at the first '/', '?' or '#'; its last '@' ends the user part.
    const std::size_t end = after.find_first_of("/?#");
    const std::string_view authority = after.substr(0, end);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        p.hasUserInfo = true;
        p.userInfo = authority.substr(0, at);
        p.rest = after.substr(at + 1);
    } else {
        p.rest = after;
    }
    return p;
}

std::string_view passwordOf(const UrlParts& p) {
    const std::size_t colon = p.userInfo.find(':');
    return colon == std::string_view::npos ? std::string_view{} : p.userInfo.substr(colon + 1);
}

bool hasPasswordOption(std::string_view url) {
    const std::size_t q = url.find('?');
    if (q == std::string_view::npos) return false;
    std::string_view query = url.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        if (startsWithScheme(item, "password=") ||
            (item.size() == 8 && startsWithScheme(item, "password")))
            return true;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

}  // namespace

bool isServerUrl(const std::string& target) {
    for (const std::string_view s : kSchemes)
        if (startsWithScheme(target, s)) return true;
    return false;
}

std::optional<std::string> whyServerUrlUnusable(const std::string& url) {
    if (!isServerUrl(url))
        return "\"" + url + "\" is no server address (postgresql://user@host:port/database)";
    const UrlParts p = split(url);
    if (p.userInfo.find(':') != std::string_view::npos || hasPasswordOption(url))
        return "the address " + shownServerUrl(url) +
               " holds a password: give the URL without it and put the password in a "
               "PGPASSFILE (or ~/.pgpass) or in the environment variable PGPASSWORD";
    const std::string_view rest = p.rest;
    const std::size_t hostEnd = rest.find_first_of(":/?#");
    if (rest.substr(0, hostEnd).empty())
        return "the address " + shownServerUrl(url) + " names no host";
    return std::nullopt;
}

std::string shownServerUrl(const std::string& url) {
    const UrlParts p = split(url);
    if (!p.hasUserInfo) return url;
    std::string_view user = p.userInfo.substr(0, p.userInfo.find(':'));
    std::string shown(p.scheme);
    shown += user;
    shown += '@';
    shown += p.rest;
    // A password as a query option goes too.
    const std::size_t q = shown.find('?');
    if (q != std::string::npos && hasPasswordOption(shown)) shown.erase(q);
    return shown;
}

std::string withoutUrlPassword(const std::string& text, const std::string& url) {
    const std::string_view password = passwordOf(split(url));
    if (password.empty()) return text;
    std::string out = text;
    for (std::size_t at = out.find(password); at != std::string::npos;
         at = out.find(password, at + 3))
        out.replace(at, password.size(), "***");
    return out;
}

}  // namespace heatbench

namespace heatbench {
namespace {

bool isSchemeCharacter(char c, bool first) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalpha(u) || (!first && (std::isdigit(u) || c == '+' || c == '-' || c == '.'));
}

// Where a "scheme:/" begins in `text`, or npos: a path that holds one looks like a URL.
std::size_t urlLikeStart(std::string_view text) {
    for (std::size_t colon = text.find(":/"); colon != std::string_view::npos;
         colon = text.find(":/", colon + 1)) {
        std::size_t begin = colon;
        while (begin > 0 && isSchemeCharacter(text[begin - 1], false))
            --begin;
        while (begin < colon && !isSchemeCharacter(text[begin], true))
            ++begin;
        if (begin < colon) return begin;
    }
    return std::string_view::npos;
}

}  // namespace

std::string shownTarget(const std::string& target) {
    if (isServerUrl(target)) return shownServerUrl(target);
    const std::size_t start = urlLikeStart(target);
    if (start == std::string::npos) return target;
    std::string shown = target.substr(0, start);
    std::string_view rest = std::string_view(target).substr(start);
    // In each user part ("/user:secret@"), what follows the ':' goes, as shownServerUrl does.
    while (!rest.empty()) {
        const std::size_t at = rest.find('@');
        if (at == std::string_view::npos) break;
        const std::size_t slash = rest.substr(0, at).rfind('/');
        const std::size_t from = slash == std::string_view::npos ? 0 : slash + 1;
        const std::size_t colon = rest.substr(from, at - from).find(':');
        if (colon == std::string_view::npos) {
            shown += rest.substr(0, at + 1);
        } else {
            shown += rest.substr(0, from + colon);
            shown += '@';
        }
        rest.remove_prefix(at + 1);
    }
    shown += rest;
    // A password as a query option goes with everything after it.
    for (std::size_t q = shown.find_first_of("?&"); q != std::string::npos;
         q = shown.find_first_of("?&", q + 1))
        if (startsWithScheme(std::string_view(shown).substr(q + 1), "password")) {
            shown.erase(q);
            break;
        }
    return shown;
}

}  // namespace heatbench
