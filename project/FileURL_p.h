#pragma once

// Private file-URL helpers of the project format: reading the URL strings that locations are
// stored as (FileURL writes them).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::detail {

/// The parts of a URL reference (RFC 3986); `has…` tells an empty part from an absent one.
struct URLParts {
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
    std::string fragment;
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

/// The parts of `text`, or none when it is no valid URL string: empty, a character that may
/// not appear in a URL, a "%" not followed by two hexadecimal digits, or a malformed scheme.
std::optional<URLParts> parseURL(std::string_view text);

/// `reference` resolved against the absolute URL `base` (RFC 3986, section 5.2).
URLParts resolveURL(const URLParts& reference, const URLParts& base);

/// The local path of a file URL: scheme "file", no host or "localhost", an absolute path that
/// decodes to no NUL byte. Trailing slashes are dropped (except for the root). None otherwise.
std::optional<std::filesystem::path> localPath(const URLParts& url);

}  // namespace quorvel::detail
