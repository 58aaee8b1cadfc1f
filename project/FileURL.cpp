/*
 * Turns paths into file URL strings and back, without touching the files they name. Reading runs
 * in three steps: parseURL checks a string and cuts it into parts, resolveURL completes a
 * reference that lacks a scheme from its base, and localPath turns the result into a path. The
 * parts stay percent-encoded until localPath decodes them, so parsing and resolving see just the
 * delimiters that were written literally. FileURL::fromPath goes the other way and shares the
 * unreserved set with the parser. Nothing here keeps state between calls.
 */
#include "project/FileURL.h"
#include "project/FileURL_p.h"

#include <system_error>

namespace quorvel::detail {

namespace {

// Plain range tests keep these checks independent of the locale and well defined for negative char
// values, which the <cctype> functions are not.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// Returns -1 for anything but a hexadecimal digit; callers must test for it before combining
// digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Characters that may stand unencoded somewhere in a URL (unreserved, gen-delims, sub-delims).
bool isURLCharacter(char c) {
    // "%" is absent from the set below, because parseURL handles escapes before it asks here.
    if (isUnreserved(c)) return true;
    switch (c) {
        case ':':
        case '/':
        case '?':
        case '#':
        case '[':
        case ']':
        case '@':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// Folds ASCII letters only, so other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Segments move from `in` to `output`, and ".." takes the last one back. For "/a/b/../c",
    // output grows to "/a/b", then "/../c" cuts it to "/a" and leaves "/c", giving "/a/c".
    std::string output;
    std::string in(input);
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            // Erases two of the three characters, so the second slash stays to begin the next
            // segment.
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string("/") : in.substr(3);
            // With nothing left to take back, output is simply emptied, so ".." cannot climb above
            // the root: "/../a" gives "/a".
            const auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // The search skips a leading slash so that it moves together with its segment. At
            // least one character moves each time, which guarantees that the loop ends.
            const std::size_t start = in[0] == '/' ? 1 : 0;
            const std::size_t next = in.find('/', start);
            const std::size_t end = next == std::string::npos ? in.size() : next;
            output.append(in, 0, end);
            in.erase(0, end);
        }
    }
    return output;
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
            if (i + 2 >= text.size()) return std::nullopt;
            if (hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
            i += 2;
        } else if (!isURLCharacter(c)) {
            return std::nullopt;
        }
    }

    URLParts parts;
    std::string_view rest = text;
    // A scheme is letters, digits, "+", "-" and "." starting with a letter, ended by ":" before
    // any "/", "?" or "#". A ":" in the first segment of a relative reference is not allowed.
    const std::size_t delimiter = rest.find_first_of(":/?#");
    // Only the first delimiter counts: in "a/b:c" it is "/", so there is no scheme.
    if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
        const std::string_view scheme = rest.substr(0, delimiter);
        if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
        for (const char c : scheme) {
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        }
        parts.scheme = std::string(scheme);
        parts.hasScheme = true;
        rest.remove_prefix(delimiter + 1);
    }
    // The fragment is cut off before the query because it may itself contain "?": "a?b#c?d" has
    // the query "b" and the fragment "c?d".
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        parts.hasFragment = true;
        if (parts.fragment.find('#') != std::string::npos) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        parts.hasQuery = true;
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        parts.authority = std::string(rest.substr(0, slash));
        parts.hasAuthority = true;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = std::string(rest);
    // Brackets belong to IP literals in the authority only.
    if (parts.path.find_first_of("[]") != std::string::npos ||
        parts.query.find_first_of("[]") != std::string::npos ||
        parts.fragment.find_first_of("[]") != std::string::npos) {
        return std::nullopt;
    }
    return parts;
}

// Expects a base that already has a scheme; the project decoder checks this before calling.
URLParts resolveURL(const URLParts& reference, const URLParts& base) {
    URLParts target;
    if (reference.hasScheme) {
        target = reference;
        target.path = removeDotSegments(reference.path);
        return target;
    }
    target.scheme = base.scheme;
    target.hasScheme = base.hasScheme;
    if (reference.hasAuthority) {
        target.authority = reference.authority;
        target.hasAuthority = true;
        target.path = removeDotSegments(reference.path);
        target.query = reference.query;
        target.hasQuery = reference.hasQuery;
    } else {
        target.authority = base.authority;
        target.hasAuthority = base.hasAuthority;
        // An empty reference path means the base document itself, so the base query is kept unless
        // the reference brings its own.
        if (reference.path.empty()) {
            target.path = base.path;
            target.query = reference.hasQuery ? reference.query : base.query;
            target.hasQuery = reference.hasQuery || base.hasQuery;
        } else {
            if (reference.path[0] == '/') {
                target.path = removeDotSegments(reference.path);
            } else {
                std::string merged;
                if (base.hasAuthority && base.path.empty()) {
                    merged = "/" + reference.path;
                } else {
                    // The reference replaces what follows the base's last slash: "c" against
                    // "/a/b" gives "/a/c".
                    const auto slash = base.path.rfind('/');
                    merged = (slash == std::string::npos ? std::string()
                                                         : base.path.substr(0, slash + 1)) +
                             reference.path;
                }
                target.path = removeDotSegments(merged);
            }
            target.query = reference.query;
            target.hasQuery = reference.hasQuery;
        }
    }
    // The fragment comes from the reference alone, never from the base.
    target.fragment = reference.fragment;
    target.hasFragment = reference.hasFragment;
    return target;
}

std::optional<std::filesystem::path> localPath(const URLParts& url) {
    if (!url.hasScheme || !equalsIgnoringCase(url.scheme, "file")) return std::nullopt;
    if (url.hasAuthority && !url.authority.empty() &&
        !equalsIgnoringCase(url.authority, "localhost")) {
        return std::nullopt;
    }
    if (url.path.empty() || url.path[0] != '/') return std::nullopt;
    std::string decoded;
    decoded.reserve(url.path.size());
    for (std::size_t i = 0; i < url.path.size(); ++i) {
        const char c = url.path[i];
        if (c == '%') {
            if (i + 2 >= url.path.size()) return std::nullopt;
            const int hi = hexValue(url.path[i + 1]), lo = hexValue(url.path[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%C3" gives 12 * 16 + 3 = 195. Decoded bytes are not scanned again, so "%2541"
            // becomes "%41".
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    // System calls take paths as NUL-terminated strings, so a decoded "%00" would silently shorten
    // the name.
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    return std::filesystem::path(decoded);
}

}  // namespace quorvel::detail

namespace quorvel {

std::string FileURL::fromPath(const std::filesystem::path& path, bool directory) {
    std::filesystem::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ec;
        auto made = std::filesystem::absolute(path, ec);
        if (!ec) absolute = made;
    }
    const std::string bytes = absolute.string();
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Room for the worst case: three characters for every byte, plus the closing slash.
    url.reserve(url.size() + bytes.size() * 3 + 1);
    for (const char c : bytes) {
        if (detail::isUnreserved(c) || c == '/') {
            url.push_back(c);
        } else {
            // Where char is signed, bytes from 0x80 up are negative and would index outside `hex`.
            // Byte 0xC3 is written as "%C3".
            const auto b = static_cast<unsigned char>(c);
            url.push_back('%');
            url.push_back(hex[b >> 4]);
            url.push_back(hex[b & 15]);
        }
    }
    if (directory && url.back() != '/') url.push_back('/');
    return url;
}

}  // namespace quorvel
