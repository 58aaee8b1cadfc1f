// quorvel: the desktop program. One running instance per desktop session: `quorvel FILE…`
// opens the files in the running instance of this display when there is one (and ends), and
// otherwise starts it with one workspace window that the files open in.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QThreadPool>
#include <QTimer>

#include "app/ColorSchemeFollower_p.h"
#include "app/MosaicWorkspaceWindow.h"
#include "app/Paths_p.h"
#include "app/ProgramOptions_p.h"
#include "app/QuitSignals_p.h"
#include "app/QuorvelApp.h"
#include "app/SingleInstance.h"
#include "app/StepScript_p.h"
#include "desktop/WindowActivation.h"
#include "preview/ThreadPools.h"

namespace {

/// Icons come from the desktop's theme. Without a desktop (a bare X server, a window manager
/// that sets none) Qt falls back to "hicolor", which holds application icons only, so the
/// freedesktop icons of the controls come from an installed full theme instead.
void chooseIconTheme() {
    const QStringList full{QStringLiteral("Adwaita"), QStringLiteral("breeze")};
    const auto installed = [](const QString& theme) {
        for (const QString& root : QIcon::themeSearchPaths()) {
            if (QFileInfo::exists(root + QLatin1Char('/') + theme + QStringLiteral("/index.theme")))
                return true;
        }
        return false;
    };
    for (const QString& theme : full) {
        if (!installed(theme)) continue;
        const QString current = QIcon::themeName();
        if (current.isEmpty() || current == QLatin1String("hicolor") || !installed(current))
            QIcon::setThemeName(theme);
        if (QIcon::fallbackThemeName().isEmpty() ||
            QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(theme);
        return;
    }
}

// A window system to open windows on: a display named in the environment, or one chosen
// explicitly for Qt (which then reports on its own when it cannot be reached).
bool haveDisplay(const quorvel::ProgramOptions& options) {
    return options.platformChosen || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// How long a start by the session bus waits for the desktop to ask for a window.
constexpr std::chrono::seconds serviceIdle{25};

}  // namespace

int main(int argc, char** argv) {
    using quorvel::ProgramOptions;
    // The launcher's startup identity, before Qt takes the X11 one for its first window.
    const quorvel::WindowActivation launch = quorvel::WindowActivation::fromEnvironment();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
    // Everything on the command line is checked before any window system is touched.
    const ProgramOptions options = ProgramOptions::parse(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "quorvel: %s\n%s", qPrintable(options.error),
                     qPrintable(ProgramOptions::helpText()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(ProgramOptions::helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", qPrintable(ProgramOptions::versionText()));
        return 0;
    }
    if (!haveDisplay(options)) {
        std::fputs(
            "quorvel: there is no display to show windows on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set).\n",
            stderr);
        return 1;
    }

    // QApplication sees the program's name and Qt's own options only, so that it never takes
    // a file name for one of them. It keeps the vector it is given.
    std::vector<QByteArray> qtWords{QByteArray(argv[0])};
    for (const QString& word : options.qtArguments) qtWords.push_back(QFile::encodeName(word));
    std::vector<char*> qtArgv;
    for (QByteArray& word : qtWords) qtArgv.push_back(word.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtWords.size());
    QApplication application(qtArgc, qtArgv.data());
    // Under a memory limit, the threads that draw pictures are started while there is room.
    quorvel::ThreadPools::keepUnderMemoryLimits(*QThreadPool::globalInstance());
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    // No application display name: Qt would add it to every window title ("Quorvel Help —
    // Quorvel"), and the windows name themselves.
    QGuiApplication::setDesktopFileName(QStringLiteral("local.varnet.Quorvel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel/local.varnet.Quorvel.png")));
    chooseIconTheme();

    QStringList files;
    for (const QString& given : options.files) {
        std::error_code error;
        const std::filesystem::path path = quorvel::stdPath(given);
        std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error) absolute = path;
        files << quorvel::qtPath(absolute);
    }

    // A running instance of this display takes the files and this launch ends; one that does
    // not answer in time is left alone, and this launch runs on its own.
    std::optional<quorvel::SingleInstance> instance;
    if (!options.newInstance) {
        instance.emplace();
        if (options.service) {
            // Started by the session bus: the desktop asks for the windows.
            if (instance->serve() != quorvel::SingleInstance::Outcome::primary) return 1;
        } else if (instance->start(files, launch) == quorvel::SingleInstance::Outcome::handedOver) {
            return 0;
        }
    }

    // A dark desktop gets dark windows, which Qt does not give by itself.
    const quorvel::ColorSchemeFollower colors;
    quorvel::QuorvelApp app;
    // SIGTERM (the session's end, a service manager) and SIGINT end the program as Quit does,
    // without asking.
    const quorvel::QuitSignals stop([&app] { app.quitWithoutAsking(); });
    if (instance && instance->isServing()) {
        QObject::connect(&*instance, &quorvel::SingleInstance::received, &app,
                         [&app](const QStringList& paths, const QStringList& refused,
                                const quorvel::WindowActivation& activation) {
                             app.openHandedOver(paths, refused, activation);
                         });
    }
    if (options.service) {
        // Nobody asked for a window after all: nothing to do.
        QTimer::singleShot(serviceIdle, &app, [&app] {
            if (app.workspaceWindows().empty()) QCoreApplication::quit();
        });
    } else {
        quorvel::MosaicWorkspaceWindow* first = app.newWindow();
        // Does nothing unless QUORVEL_STEPS names a script (screenshots, benchmarks, tests).
        quorvel::StepScript::startFromEnvironment(*first, [&app] { return app.newWindow(); });
    }
    if (!files.isEmpty()) {
        // Opened once the window is on screen, so that it shows the empty workspace first
        // and a failure ends in its status line.
        QTimer::singleShot(0, &app, [&app, files] { app.openFiles(files); });
    }
    const int status = QApplication::exec();
    return stop.exitCode() ? stop.exitCode() : status;
}
