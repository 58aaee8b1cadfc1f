#include "cli/Messages_p.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

#include "cli/StopSignals.h"
#include "cli/Text_p.h"
#include "engine/MosaicError.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicFailure.h"
#include "project/MosaicProject.h"

namespace quorvel::cli {

int usageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\nTry 'quorvel-cli --help' for more information.\n",
                 printable(message).c_str());
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\n", printable(message).c_str());
    return 1;
}

std::string savingFailure(const std::filesystem::path& path, const std::string& sentence,
                          int error) {
    return path.string() + ": " + withSystemReason(sentence, error);
}

namespace {

int stopped(const StopSignals* signals) {
    std::fprintf(stderr, "quorvel-cli: interrupted; no output was written\n");
    return signals ? signals->exitCode() : 1;
}

// `text` after the step's file, when it has one.
std::string about(const Step& step, const std::string& text) {
    return step.file.empty() ? text : step.file.string() + ": " + text;
}

// An output that could not be written, for the first of the reasons that is known.
std::string notWritten(const Step& step, int carried) {
    const int error = carried ? carried : step.systemError;
    return savingFailure(step.file, step.sentence, error ? error : EIO);
}

// A failure of no known kind ends like the step's own failure.
std::string stepFailure(const Step& step) {
    switch (step.kind) {
        case Step::Kind::build:
            break;
        case Step::Kind::readProject:
            return about(step, description(MosaicProject::ProjectError::invalid));
        case Step::Kind::writeOutput:
            return notWritten(step, 0);
    }
    return description(MosaicError::cannotCreateImage);
}

}  // namespace

std::optional<std::string> failureMessage(std::exception_ptr failure, const Step& step) {
    if (!failure) return stepFailure(step);
    const bool writing = step.kind == Step::Kind::writeOutput;
    try {
        std::rethrow_exception(failure);
    } catch (const MosaicFailure& e) {
        if (e.wasStopped()) return std::nullopt;
        return about(step, description(e));
    } catch (const MosaicExport::ExportError& e) {
        if (writing) return notWritten(step, e.systemError());
        return about(step, description(e));
    } catch (const MosaicProject::ProjectError& e) {
        switch (e.kind()) {
            case MosaicProject::ProjectError::Kind::invalid:
                return about(step, description(e));
            case MosaicProject::ProjectError::Kind::fileSystem:
                if (writing) return notWritten(step, e.systemError());
                break;
            case MosaicProject::ProjectError::Kind::format:
                break;
        }
        return description(e);  // it names the file itself
    } catch (const std::bad_alloc&) {
        return std::string(notEnoughMemoryDescription());
    } catch (const std::system_error& e) {
        // A thread or another resource the system could not give: it has run out of memory.
        if (e.code() == std::errc::resource_unavailable_try_again ||
            e.code() == std::errc::not_enough_memory)
            return std::string(notEnoughMemoryDescription());
    } catch (...) {
    }
    return stepFailure(step);
}

int reportFailure(std::exception_ptr failure, const Step& step, const StopSignals* signals) {
    const std::optional<std::string> message = failureMessage(failure, step);
    if (!message) return stopped(signals);
    return cli::failure(*message);
}

int interrupted(const StopSignals& signals) { return stopped(&signals); }

}  // namespace quorvel::cli
