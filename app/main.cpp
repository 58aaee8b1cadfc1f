// quorvel: the desktop program. One workspace window; `quorvel PROJECT` opens that project in it.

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

#include "app/DialogFileChooser.h"
#include "app/MosaicWorkspaceWindow.h"
#include "app/StepScript_p.h"
#include "workspace/MosaicModel.h"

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
        "Usage: quorvel [PROJECT]\n"
        "Opens a workspace window; with PROJECT (.qvrz, .mos or .quorvel) opens that "
        "project in it.\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("local.varnet.Quorvel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel/local.varnet.Quorvel.png")));
    chooseIconTheme();

    // QApplication has taken its own options out of argv; what is left is ours. The path is
    // kept as the bytes it was given, whatever their encoding.
    std::vector<const char*> given;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options && std::strcmp(argument, "--") == 0) {
            options = false;
        } else if (options &&
                   (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)) {
            printUsage(stdout);
            return 0;
        } else if (options && argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(stderr, "quorvel: unknown option %s\n", argument);
            printUsage(stderr);
            return 2;
        } else {
            given.push_back(argument);
        }
    }
    if (given.size() > 1) {
        printUsage(stderr);
        return 2;
    }
    std::optional<std::filesystem::path> project;
    if (!given.empty()) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(given.front(), error);
        project = error ? std::filesystem::path(given.front()) : absolute;
    }

    auto model = quorvel::MosaicModel::create();
    quorvel::MosaicWorkspaceWindow window(model);
    model->setFileChooser(std::make_shared<quorvel::DialogFileChooser>(&window));
    // Does nothing unless QUORVEL_STEPS names a script (screenshots, benchmarks, tests).
    quorvel::StepScript::startFromEnvironment(window);
    window.show();

    if (project) {
        // Opened once the window is on screen, so that it shows the empty workspace first
        // and a failure ends in its status line.
        QTimer::singleShot(0, &window,
                           [&window, path = *project] { window.model().openProject(path); });
    }
    return QApplication::exec();
}
