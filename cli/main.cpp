// quorvel-cli: headless mosaic builds, exports and project information.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/CommandLine_p.h"
#include "cli/MakeCommand.h"
#include "cli/Messages_p.h"
#include "cli/ProjectCommands.h"
#include "cli/StopSignals.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"

namespace {

int run(int argc, char** argv) {
    using namespace quorvel::cli;
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::fputs(helpText(), stderr);
        return 2;
    }
    // The help and the version are answered wherever they are asked for, before anything
    // starts.
    const std::string& command = words.front();
    if (command == "help" || asksFor(words, "--help", "-h")) {
        std::fputs(helpText(), stdout);
        return 0;
    }
    if (asksFor(words, "--version", nullptr)) {
        std::printf("%s\n", versionText().c_str());
        return 0;
    }
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // SIGINT and SIGTERM stop a command at its next step instead of ending the process.
    const StopSignals signals;
    // Every command decodes or encodes through libvips; initialise it once before any of them.
    quorvel::MosaicEngine::startImageLibraries();
    if (command == "make") return makeCommand(rest, signals);
    if (command == "export") return exportCommand(rest, signals);
    if (command == "info") return infoCommand(rest);
    return usageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
    // Running out of memory anywhere (reading a project, encoding an output) ends the command
    // with its reason, never with an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return quorvel::cli::failure(quorvel::notEnoughMemoryDescription());
    }
}
