#pragma once

// How quorvel-cli reports errors on standard error, with its exit codes.

#include <cstdio>
#include <string>

namespace quorvel::cli {

/// Prints a usage error with a pointer to --help; returns exit code 2.
inline int usageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\nTry 'quorvel-cli --help' for more information.\n",
                 message.c_str());
    return 2;
}

/// Prints why a command failed; returns exit code 1.
inline int failure(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
    return 1;
}

}  // namespace quorvel::cli
