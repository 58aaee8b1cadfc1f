#pragma once

// How quorvel-cli reads the words of its commands: long options only, each with or without a
// value, before, between or after the positional words.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

/// One long option a command takes: its name without the dashes and whether it takes a value.
struct OptionSpec {
    const char* name;
    bool value;
};

/// Why the words are not a valid command line.
struct OptionError {
    enum class Kind {
        /// Not an option of the command (a misspelling, an abbreviation, a short option).
        unknown,
        /// The option needs a value and none follows.
        missingValue,
        /// "--NAME=VALUE" for an option that takes no value.
        unexpectedValue,
    };
    Kind kind;
    /// The word as given, without an "=VALUE" part ("--colour", "-x").
    std::string word;
};

/// Reads `words` with getopt_long: "--NAME VALUE" and "--NAME=VALUE" for an option with a value
/// (which may be empty or start with a dash), "--NAME" for one without; only the full names of
/// `options` count; "--" ends the options, so the words after it are positional even when they
/// start with a dash. Calls `found` with the option's index in `options` and its value (empty
/// without one) in the order given; when `found` returns false, reading stops and gives nothing.
/// Gives the positional words in order, or nothing with `error` set for the first word that is
/// not valid. Uses getopt's process-wide state: one thread at a time.
std::optional<std::vector<std::string>> readOptions(
    const std::vector<std::string>& words, const std::vector<OptionSpec>& options,
    const std::function<bool(std::size_t option, const std::string& value)>& found,
    std::optional<OptionError>& error);

/// Whether `words` ask for the help text ("--help" or "-h") or the version ("--version")
/// anywhere before a "--": those are answered whatever else the command line holds.
bool asksFor(const std::vector<std::string>& words, const char* longName, const char* shortName);

/// "quorvel-cli 1.2.0 (build 34)": the program's name, version and build number.
std::string versionText();

}  // namespace quorvel::cli
