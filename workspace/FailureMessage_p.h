#pragma once

// Private: the one place where the workspace model turns a failure into its status line.

#include <exception>

#include <QString>

namespace quorvel::detail {

/// What failed, which decides the status line of a failure of no known kind.
enum class FailureSource {
    build,       ///< a build: the render failure
    project,     ///< saving or opening a project: the project rejection
    exportFile,  ///< a PNG or PDF export: the export failure
};

/// The status line for `failure`, one of the layers' failures or a platform error: the
/// description of a MosaicFailure (its cause named), the description of an ExportError followed
/// by the system's reason when the file system refused ("The print file could not be saved:
/// Read-only file system."), the description of a ProjectError (the file system's or the
/// decoder's own text for theirs); "There is not enough memory…" for std::bad_alloc and for a
/// thread the system could not start; for a project, the text of another platform error
/// (std::exception::what()); and for anything else the fixed description of `source`'s own
/// failure. Any thread.
QString failureMessage(std::exception_ptr failure, FailureSource source);

}  // namespace quorvel::detail
