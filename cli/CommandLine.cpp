#include "cli/CommandLine_p.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

#include "cli/BuildVersion_p.h"

namespace quorvel::cli {

namespace {

// Option codes start above every character, so that getopt's short-option answers ('?', ':',
// a letter in optopt) never look like one of the table's options.
constexpr int firstCode = 0x100;

// "--name" of "--name=value".
std::string withoutValue(const char* word) {
    const char* equals = std::strncmp(word, "--", 2) == 0 ? std::strchr(word, '=') : nullptr;
    return equals ? std::string(word, equals) : std::string(word);
}

}  // namespace

std::optional<std::vector<std::string>> readOptions(
    const std::vector<std::string>& words, const std::vector<OptionSpec>& options,
    const std::function<bool(std::size_t option, const std::string& value)>& found,
    std::optional<OptionError>& error) {
    // getopt works on a C argument vector; it gets copies it may rearrange.
    std::vector<std::string> storage;
    storage.reserve(words.size() + 1);
    storage.emplace_back("quorvel-cli");
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : storage) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = int(storage.size());

    std::vector<option> table;
    for (std::size_t i = 0; i < options.size(); ++i) {
        table.push_back({options[i].name, options[i].value ? required_argument : no_argument,
                         nullptr, firstCode + int(i)});
    }
    table.push_back({nullptr, 0, nullptr, 0});

    // "-" returns the positional words in place (whatever POSIXLY_CORRECT says), ":" reports a
    // missing value apart from an unknown option, opterr = 0 keeps getopt's own messages off
    // standard error, and optind = 0 starts a fresh scan.
    opterr = 0;
    optind = 0;
    std::vector<std::string> positional;
    for (;;) {
        // The word getopt looks at in this call; every error below concerns it.
        const int at = std::max(optind, 1);
        const int code = getopt_long(argc, argv.data(), "-:", table.data(), nullptr);
        if (code == -1) break;
        const char* word = at < argc ? argv[at] : "";
        if (code == 1) {
            positional.emplace_back(optarg);
            continue;
        }
        if (code == ':') {
            error = OptionError{OptionError::Kind::missingValue, withoutValue(word)};
            return std::nullopt;
        }
        if (code == '?') {
            const bool ours = optopt >= firstCode;
            error =
                OptionError{ours ? OptionError::Kind::unexpectedValue : OptionError::Kind::unknown,
                            withoutValue(word)};
            return std::nullopt;
        }
        // getopt_long also takes unambiguous abbreviations; only the full name counts here.
        const std::size_t index = std::size_t(code - firstCode);
        if (withoutValue(word) != std::string("--") + options[index].name) {
            error = OptionError{OptionError::Kind::unknown, withoutValue(word)};
            return std::nullopt;
        }
        if (!found(index, optarg ? std::string(optarg) : std::string())) return std::nullopt;
    }
    for (int i = optind; i < argc; ++i) positional.emplace_back(argv[i]);
    return positional;
}

bool asksFor(const std::vector<std::string>& words, const char* longName, const char* shortName) {
    const auto end = std::find(words.begin(), words.end(), "--");
    return std::any_of(words.begin(), end, [&](const std::string& word) {
        return word == longName || (shortName && word == shortName);
    });
}

std::string versionText() {
    return std::string("quorvel-cli ") + QUORVEL_VERSION_TEXT + " (build " + QUORVEL_BUILD_TEXT +
           ")";
}

}  // namespace quorvel::cli
