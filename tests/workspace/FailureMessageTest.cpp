// The one conversion of the workspace model from a failure of any layer to its status line,
// for each kind of command.

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QtTest>

#include "engine/MosaicError.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicFailure.h"
#include "project/MosaicProject.h"
#include "workspace/FailureMessage_p.h"

using namespace quorvel;
using detail::FailureSource;

Q_DECLARE_METATYPE(FailureSource)
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

template <class E>
std::exception_ptr thrown(E e) {
    return std::make_exception_ptr(e);
}

MosaicFailure failure(MosaicError error, MosaicFailure::Cause cause = MosaicFailure::Cause::none,
                      int systemError = 0, std::filesystem::path path = {}) {
    return {error, cause, systemError, std::move(path)};
}

}  // namespace

class FailureMessageTest : public QObject {
    Q_OBJECT

  private slots:
    void statusLineOfEveryFailure_data() {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<FailureSource>("source");
        QTest::addColumn<QString>("expected");
        using Error = MosaicProject::ProjectError;
        const QString memory = QString::fromUtf8(notEnoughMemoryDescription());
        const QString render = QString::fromUtf8(description(MosaicError::cannotCreateImage));
        const QString damaged =
            QStringLiteral("This project is damaged or uses an unsupported format.");
        const QString notSaved = QStringLiteral("The print file could not be saved.");
        const auto build = FailureSource::build, project = FailureSource::project,
                   print = FailureSource::exportFile;

        QTest::newRow("a build's case")
            << thrown(failure(MosaicError::repetitionTooStrict)) << build
            << QString::fromUtf8(description(MosaicError::repetitionTooStrict));
        QTest::newRow("a build's cause with the system's reason")
            << thrown(failure(MosaicError::unreadableMainImage, MosaicFailure::Cause::systemError,
                              EACCES, "/p/main.jpg"))
            << build
            << QStringLiteral("The main image “main.jpg” could not be opened: Permission denied.");
        QTest::newRow("memory") << thrown(std::bad_alloc()) << build << memory;
        QTest::newRow("a thread the system could not start")
            << thrown(std::system_error(EAGAIN, std::system_category())) << build << memory;
        QTest::newRow("a library's failure")
            << thrown(std::runtime_error("vips said no")) << build << render;
        QTest::newRow("something else") << thrown(42) << build << render;

        QTest::newRow("a damaged project") << thrown(Error::invalid) << project << damaged;
        QTest::newRow("a project the system could not open")
            << thrown(Error::fileSystem("The project “p.qvrz” could not be opened.", ENOENT))
            << project
            << QStringLiteral(
                   "The project “p.qvrz” could not be opened: No such file or directory.");
        QTest::newRow("a project the decoder refused")
            << thrown(Error::format(
                   "The project “p.qvrz” could not be read because it is not a property list."))
            << project
            << QStringLiteral(
                   "The project “p.qvrz” could not be read because it is not a property list.");
        QTest::newRow("memory for a project") << thrown(std::bad_alloc()) << project << memory;
        QTest::newRow("a platform error of a project")
            << thrown(std::runtime_error("no room")) << project << QStringLiteral("no room");
        QTest::newRow("something else for a project") << thrown(42) << project << damaged;

        // An export's failure names the system's reason when the file system gave one.
        for (const auto& [errorNumber, reason] :
             {std::pair(ENOSPC, "No space left on device"),
              std::pair(EROFS, "Read-only file system"), std::pair(EACCES, "Permission denied")})
            QTest::newRow(
                qPrintable(QStringLiteral("an export the system refused: %1").arg(reason)))
                << thrown(MosaicExport::ExportError(errorNumber)) << print
                << QStringLiteral("The print file could not be saved: %1.").arg(reason);
        QTest::newRow("an export without a reason")
            << thrown(MosaicExport::ExportError::cannotSave) << print << notSaved;
        QTest::newRow("memory for an export") << thrown(std::bad_alloc()) << print << memory;
        QTest::newRow("something else for an export")
            << thrown(std::runtime_error("?")) << print << notSaved;
    }

    void statusLineOfEveryFailure() {
        QFETCH(std::exception_ptr, failure);
        QFETCH(FailureSource, source);
        QFETCH(QString, expected);
        QCOMPARE(detail::failureMessage(failure, source), expected);
    }
};

QTEST_GUILESS_MAIN(FailureMessageTest)
#include "FailureMessageTest.moc"
