// The one conversion of quorvel-cli from a failure of any layer to the message its command ends
// with, for each kind of step.

#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Messages_p.h"
#include "engine/MosaicError.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicFailure.h"
#include "project/MosaicProject.h"

using namespace quorvel;
using namespace quorvel::cli;

namespace {

template <class E>
std::exception_ptr thrown(E e) {
    return std::make_exception_ptr(e);
}

MosaicFailure failure(MosaicError error, MosaicFailure::Cause cause = MosaicFailure::Cause::none,
                      int systemError = 0, std::filesystem::path path = {}) {
    return {error, cause, systemError, std::move(path)};
}

const std::string memory = notEnoughMemoryDescription();
const std::string render = description(MosaicError::cannotCreateImage);
const std::string damaged = "This project is damaged or uses an unsupported format.";
const std::string opened = "The project \xE2\x80\x9Cp.qvrz\xE2\x80\x9D could not be opened.";

}  // namespace

TEST(FailureMessage, EveryLayersFailureInEveryStep) {
    const Step build = Step::building();
    const Step read = Step::reading("in/p.qvrz");
    const Step print = Step::writing("out.png", "The print file could not be saved.");
    const Step printRecorded =
        Step::writing("out.png", "The print file could not be saved.", EFBIG);
    const Step save = Step::writing("p.qvrz", "The project could not be saved.", EACCES);
    struct Case {
        const char* name;
        std::exception_ptr failure;
        Step step;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a build's case", thrown(failure(MosaicError::noUsableTiles)), build,
         "No usable photos were found in that folder."},
        {"a build's cause with the system's reason",
         thrown(failure(MosaicError::noUsableTiles, MosaicFailure::Cause::systemError, ENOENT,
                        "/pictures/gone")),
         build,
         "The folder \xE2\x80\x9Cgone\xE2\x80\x9D could not be read: No such file or directory."},
        {"a stopped build", thrown(MosaicFailure::stopped()), build, std::nullopt},
        {"memory", thrown(std::bad_alloc()), build, memory},
        {"a thread the system could not start",
         thrown(std::system_error(EAGAIN, std::system_category())), build, memory},
        {"another system error", thrown(std::system_error(EACCES, std::system_category())), build,
         render},
        {"a library's failure", thrown(std::runtime_error("vips said no")), build, render},
        {"something else", thrown(42), build, render},

        {"a damaged project", thrown(MosaicProject::ProjectError::invalid), read,
         "in/p.qvrz: " + damaged},
        {"a project the system could not open",
         thrown(MosaicProject::ProjectError::fileSystem(opened, ENOENT)), read,
         "The project \xE2\x80\x9Cp.qvrz\xE2\x80\x9D could not be opened: No such file or "
         "directory."},
        {"a project the decoder refused",
         thrown(MosaicProject::ProjectError::format("The project could not be read because it "
                                                    "is not a property list.")),
         read, "The project could not be read because it is not a property list."},
        {"memory while reading", thrown(std::bad_alloc()), read, memory},
        {"something else while reading", thrown(std::runtime_error("?")), read,
         "in/p.qvrz: " + damaged},

        {"an export the system refused", thrown(MosaicExport::ExportError(ENOSPC)), print,
         "out.png: The print file could not be saved: No space left on device."},
        {"an export with the reason its file recorded", thrown(MosaicExport::ExportError()),
         printRecorded, "out.png: The print file could not be saved: File too large."},
        {"an export without a reason", thrown(MosaicExport::ExportError()), print,
         "out.png: The print file could not be saved: Input/output error."},
        {"a file's own failure", nullptr, printRecorded,
         "out.png: The print file could not be saved: File too large."},
        {"memory while writing", thrown(std::bad_alloc()), print, memory},
        {"something else while writing", thrown(std::runtime_error("?")), print,
         "out.png: The print file could not be saved: Input/output error."},
        {"a project the system could not save",
         thrown(MosaicProject::ProjectError::fileSystem("The project could not be saved.", EROFS)),
         save, "p.qvrz: The project could not be saved: Read-only file system."},
        {"a project that would not open again", thrown(MosaicProject::ProjectError::invalid), save,
         "p.qvrz: " + damaged},
        {"a project whose main image is gone", thrown(failure(MosaicError::unreadableMainImage)),
         save,
         "p.qvrz: The main image could not be opened. Choose a JPEG, PNG, HEIC, or another "
         "supported image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureMessage(c.failure, c.step), c.expected);
    }
}
