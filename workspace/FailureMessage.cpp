#include "workspace/FailureMessage_p.h"

#include <new>
#include <system_error>

#include "engine/MosaicError.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicFailure.h"
#include "project/MosaicProject.h"

namespace quorvel::detail {

namespace {

QString fallback(FailureSource source) {
    switch (source) {
        case FailureSource::build:
            break;
        case FailureSource::project:
            return QString::fromStdString(description(MosaicProject::ProjectError::invalid));
        case FailureSource::exportFile:
            return QString::fromUtf8(description(MosaicExport::ExportError::cannotSave));
    }
    return QString::fromUtf8(description(MosaicError::cannotCreateImage));
}

}  // namespace

QString failureMessage(std::exception_ptr failure, FailureSource source) {
    try {
        std::rethrow_exception(failure);
    } catch (const MosaicFailure& failure) {
        return QString::fromStdString(description(failure));
    } catch (const MosaicExport::ExportError& error) {
        if (error.systemError() != 0)
            return QString::fromStdString(
                withSystemReason(description(error), error.systemError()));
        return QString::fromUtf8(description(error));
    } catch (const MosaicProject::ProjectError& error) {
        return QString::fromStdString(description(error));
    } catch (const std::bad_alloc&) {
        return QString::fromUtf8(notEnoughMemoryDescription());
    } catch (const std::system_error& error) {
        // A thread that could not be started: the system is out of the memory it takes.
        if (error.code() == std::errc::resource_unavailable_try_again ||
            error.code() == std::errc::not_enough_memory) {
            return QString::fromUtf8(notEnoughMemoryDescription());
        }
        if (source == FailureSource::project) return QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        // A project's document commands show the platform's own text; anything else that
        // escaped a library ends like the source's own failure.
        if (source == FailureSource::project) return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return fallback(source);
}

}  // namespace quorvel::detail
