// quorvel: the desktop program. One running instance per user session: `quorvel FILE…` opens
// the files in the running instance when there is one (and ends), and otherwise starts it with
// one workspace window that the files open in.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include "app/ColorSchemeFollower_p.h"
#include "app/MosaicWorkspaceWindow.h"
#include "app/Paths_p.h"
#include "app/QuorvelApp.h"
#include "app/SingleInstance.h"
#include "app/StepScript_p.h"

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

void printUsage(std::FILE* to) {
    std::fputs(
        "Usage: quorvel [--new-instance] [FILE...]\n"
        "Opens a workspace window. A project (.qvrz, .mos or .quorvel) opens in it, or in a\n"
        "window of its own when one is in use; a photo becomes the main image, a folder the\n"
        "tile folder. When Quorvel is running already, the files open there and this command\n"
        "ends.\n"
        "\n"
        "  --new-instance  start a separate Quorvel that neither hands files over nor takes any\n"
        "                  from later launches\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, which needs a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    // No application display name: Qt would add it to every window title ("Quorvel Help —
    // Quorvel"), and the windows name themselves.
    QGuiApplication::setDesktopFileName(QStringLiteral("local.varnet.Quorvel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel/local.varnet.Quorvel.png")));
    chooseIconTheme();

    // QApplication has taken its own options out of argv; what is left is ours. The path is
    // kept as the bytes it was given, whatever their encoding.
    std::vector<const char*> given;
    bool newInstance = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options && std::strcmp(argument, "--") == 0) {
            options = false;
        } else if (options &&
                   (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)) {
            printUsage(stdout);
            return 0;
        } else if (options && std::strcmp(argument, "--new-instance") == 0) {
            newInstance = true;
        } else if (options && argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(stderr, "quorvel: unknown option %s\n", argument);
            printUsage(stderr);
            return 2;
        } else {
            given.push_back(argument);
        }
    }
    QStringList files;
    for (const char* argument : given) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(argument, error);
        if (error) absolute = argument;
        files << quorvel::qtPath(absolute);
    }

    // A running instance takes the files and this launch ends; one that does not answer in
    // time is left alone, and this launch runs on its own.
    std::optional<quorvel::SingleInstance> instance;
    if (!newInstance) {
        instance.emplace();
        if (instance->start(files) == quorvel::SingleInstance::Outcome::handedOver) return 0;
    }

    // A dark desktop gets dark windows, which Qt does not give by itself.
    const quorvel::ColorSchemeFollower colors;
    quorvel::QuorvelApp app;
    quorvel::MosaicWorkspaceWindow* first = app.newWindow();
    // Does nothing unless QUORVEL_STEPS names a script (screenshots, benchmarks, tests).
    quorvel::StepScript::startFromEnvironment(*first, [&app] { return app.newWindow(); });
    if (instance && instance->isListening()) {
        QObject::connect(&*instance, &quorvel::SingleInstance::received, &app,
                         [&app](const QStringList& paths) { app.openFiles(paths); });
    }
    if (!files.isEmpty()) {
        // Opened once the window is on screen, so that it shows the empty workspace first
        // and a failure ends in its status line.
        QTimer::singleShot(0, &app, [&app, files] { app.openFiles(files); });
    }
    return QApplication::exec();
}
