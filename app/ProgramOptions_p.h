#pragma once

// The desktop program's command line, read before any window system is touched.

#include <QString>
#include <QStringList>

namespace quorvel {

/// What `quorvel` was asked to do. A plain value made by `parse`.
struct ProgramOptions {
    /// Print the usage and end with status 0.
    bool help = false;
    /// Print the name, version and build number and end with status 0.
    bool version = false;
    /// Run apart: neither hand files over nor take any.
    bool newInstance = false;
    /// Started by the session bus for the desktop's launcher: wait for it to ask for a window.
    bool service = false;
    /// The files and folders given, as given.
    QStringList files;
    /// Qt's own options with their values ("-platform", "offscreen", …), for QApplication.
    QStringList qtArguments;
    /// True when Qt's options choose the window system ("-platform").
    bool platformChosen = false;
    /// A usage error, one line without the program's name; empty when the line is valid.
    QString error;

    /// Reads `arguments` (without the program's name) with QCommandLineParser. Options are
    /// long names with one or two dashes; "--" ends them. Besides its own options the program
    /// takes Qt's documented ones (-platform, -style, -session, …), which are handed to
    /// QApplication and never mistaken for files. Any thread.
    static ProgramOptions parse(const QStringList& arguments);

    /// The usage text of --help.
    static QString helpText();
    /// "quorvel 1.2.0 (build 34)".
    static QString versionText();
};

}  // namespace quorvel
