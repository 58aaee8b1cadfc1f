#include "app/ProgramOptions_p.h"

#include <algorithm>
#include <initializer_list>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "app/BuildSettings_p.h"

namespace quorvel {
namespace {

// The options QGuiApplication and QApplication read from the command line (their
// documentation's list), and whether each takes a value.
struct QtOption {
    const char* name;
    bool value;
};
constexpr QtOption qtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"reverse", false},      {"session", true},
    {"display", true},       {"geometry", true},
    {"style", true},         {"stylesheet", true},
    {"widgetcount", false},
};

// Whether one of `names` ("-h", "--help", …) comes before a "--" in `arguments`.
bool asked(const QStringList& arguments, std::initializer_list<const char*> names) {
    for (const QString& argument : arguments) {
        if (argument == u"--") return false;
        for (const char* name : names)
            if (argument == QLatin1String(name)) return true;
    }
    return false;
}

// "Missing value after '-platform'." as "missing value after '-platform'".
QString sentence(QString text) {
    if (text.endsWith(u'.')) text.chop(1);
    if (!text.isEmpty()) text[0] = text[0].toLower();
    return text;
}

}  // namespace

ProgramOptions ProgramOptions::parse(const QStringList& arguments) {
    ProgramOptions result;
    // Answered whatever else the line holds, as the usage is what a wrong line needs.
    if (asked(arguments, {"-h", "--help", "-help"})) {
        result.help = true;
        return result;
    }
    if (asked(arguments, {"--version", "-version"})) {
        result.version = true;
        return result;
    }

    QCommandLineParser parser;
    // "-platform" is one option, as Qt spells its own, and "--new-instance" the same.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption newInstance(QStringLiteral("new-instance"));
    QCommandLineOption service(QStringLiteral("dbus-service"));
    service.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(newInstance);
    parser.addOption(service);
    std::vector<QCommandLineOption> qt;
    for (const QtOption& option : qtOptions) {
        QCommandLineOption entry(QString::fromLatin1(option.name));
        if (option.value) entry.setValueName(QStringLiteral("value"));
        entry.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(entry);
        qt.push_back(entry);
    }
    parser.addPositionalArgument(QStringLiteral("FILE"), QString(), QStringLiteral("[FILE...]"));

    if (!parser.parse(QStringList{QStringLiteral("quorvel")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Named as it was typed, dashes and all.
            QString typed = QStringLiteral("--") + unknown.front();
            for (const QString& argument : arguments) {
                if (argument == u"--") break;
                QString name = argument;
                while (name.startsWith(u'-')) name.remove(0, 1);
                name = name.section(u'=', 0, 0);
                if (argument.startsWith(u'-') && name == unknown.front()) {
                    typed = argument;
                    break;
                }
            }
            result.error = QStringLiteral("unknown option ") + typed;
        } else {
            result.error = sentence(parser.errorText());
        }
        return result;
    }
    result.newInstance = parser.isSet(newInstance);
    result.service = parser.isSet(service);
    result.files = parser.positionalArguments();
    for (const QCommandLineOption& option : qt) {
        if (!parser.isSet(option)) continue;
        const QString name = QStringLiteral("-") + option.names().front();
        if (option.valueName().isEmpty()) {
            result.qtArguments << name;
        } else {
            for (const QString& value : parser.values(option)) result.qtArguments << name << value;
        }
        if (option.names().front() == u"platform") result.platformChosen = true;
    }
    return result;
}

QString ProgramOptions::helpText() {
    return QStringLiteral(
        "Usage: quorvel [--new-instance] [FILE...]\n"
        "Opens a workspace window. A project (.qvrz, .mos or .quorvel) opens in it, or in a\n"
        "window of its own when one is in use; a photo becomes the main image, a folder the\n"
        "tile folder. When Quorvel is running already on this display, the files open there\n"
        "and this command ends.\n"
        "\n"
        "  --new-instance  start a separate Quorvel that neither hands files over nor takes any\n"
        "                  from later launches\n"
        "  --help          show this text\n"
        "  --version       show the version and build number\n"
        "\n"
        "Exit status: 0 when the windows are closed or the files were handed over, 1 when there\n"
        "is no display, 2 for usage errors, 128 + the signal's number when SIGTERM or SIGINT\n"
        "ended it.\n");
}

QString ProgramOptions::versionText() {
    return QStringLiteral("quorvel ") + QStringLiteral(QUORVEL_VERSION_TEXT) +
           QStringLiteral(" (build ") + QStringLiteral(QUORVEL_BUILD_TEXT) + u')';
}

}  // namespace quorvel
