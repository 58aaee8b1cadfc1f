#pragma once

// How quorvel-cli reports errors on standard error, with its exit codes.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/Text_p.h"

namespace quorvel::cli {

/// Prints a usage error with a pointer to --help; returns exit code 2.
inline int usageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\nTry 'quorvel-cli --help' for more information.\n",
                 printable(message).c_str());
    return 2;
}

/// Prints why a command failed; returns exit code 1.
inline int failure(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\n", printable(message).c_str());
    return 1;
}

/// Why an output could not be written: the path, the output's own sentence and the system's
/// reason, as in "out.png: The print file could not be saved: No space left on device."
inline std::string savingFailure(const std::filesystem::path& path, const std::string& sentence,
                                 int error) {
    std::string text = sentence;
    if (!text.empty() && text.back() == '.') text.pop_back();
    return path.string() + ": " + text + ": " + std::strerror(error) + ".";
}

}  // namespace quorvel::cli
