#include "cli/Program.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/CommandLine_p.h"
#include "cli/MakeCommand.h"
#include "cli/Messages_p.h"
#include "cli/ProjectCommands.h"
#include "cli/StopSignals.h"
#include "engine/MosaicEngine.h"

namespace quorvel::cli {

namespace {

int run(const std::vector<std::string>& words) {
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
    MosaicEngine::startImageLibraries();
    if (command == "make") return makeCommand(rest, signals);
    if (command == "export") return exportCommand(rest, signals);
    if (command == "info") return infoCommand(rest);
    return usageError("unknown command '" + command + "'");
}

}  // namespace

int runProgram(int argc, char** argv) {
    // A reader of standard output that goes away (`| head`) makes the write fail with EPIPE,
    // which the command reports with exit status 1, instead of ending the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    // Each command reports the failures of its steps; what is left (running out of memory
    // while the words are read, for one) ends here, with its reason.
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (...) {
        return reportFailure(std::current_exception(), Step::building());
    }
}

}  // namespace quorvel::cli
