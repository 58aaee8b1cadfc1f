#pragma once

// How quorvel-cli reports errors on standard error, with its exit codes: the one place where a
// failure of any layer becomes the message a command ends with.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::cli {

class StopSignals;

/// Prints a usage error with a pointer to --help; returns exit code 2.
int usageError(const std::string& message);

/// Prints why a command failed; returns exit code 1.
int failure(const std::string& message);

/// Reports a stop signal: prints that nothing was written; returns the signal's exit code.
int interrupted(const StopSignals& signals);

/// Why an output could not be written: the path, the output's own sentence and the system's
/// reason, as in "out.png: The print file could not be saved: No space left on device."
std::string savingFailure(const std::filesystem::path& path, const std::string& sentence,
                          int error);

/// What a command was doing when it failed, which decides how its message names the file and
/// what a failure of no known kind says. A plain value.
struct Step {
    enum class Kind {
        build,        ///< building the mosaic, or anything else without a file of its own
        readProject,  ///< reading the project `file`
        writeOutput,  ///< writing the output `file`
    };

    Kind kind = Kind::build;
    std::filesystem::path file;  ///< the project read or the output written
    std::string sentence;        ///< an output's failure ("The print file could not be saved.")
    int systemError = 0;         ///< the errno the output's file recorded (0: none)

    static Step building() { return {}; }
    static Step reading(std::filesystem::path project) {
        return {Kind::readProject, std::move(project), {}, 0};
    }
    static Step writing(std::filesystem::path output, std::string sentence, int systemError = 0) {
        return {Kind::writeOutput, std::move(output), std::move(sentence), systemError};
    }
};

/// The message a command ends with after `failure` (none: `step` failed without a thrown
/// failure, for a reason of the file's own), without the program's name:
/// - a MosaicFailure's description, after "FILE: " when the step has a file;
/// - for an output, an ExportError or a file-system ProjectError as savingFailure() words it,
///   with the reason the failure carries, else `step.systemError`, else EIO;
/// - a ProjectError's description, after "FILE: " for the format's rejection;
/// - "There is not enough memory to finish…" for std::bad_alloc and for a thread or another
///   resource the system could not give;
/// - for anything else the step's own failure: the render failure, the project's rejection, or
///   the output's sentence with `step.systemError` or EIO.
/// Nothing for a build that was stopped: that is reported as an interruption. Any thread.
std::optional<std::string> failureMessage(std::exception_ptr failure, const Step& step);

/// Ends a command after `failure` (none: see failureMessage()): prints the message and returns
/// 1, or for a stopped build says that nothing was written and returns the exit code of
/// `signals` (a command that no signal stops passes none).
int reportFailure(std::exception_ptr failure, const Step& step,
                  const StopSignals* signals = nullptr);

}  // namespace quorvel::cli
