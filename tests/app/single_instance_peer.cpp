// A launch of the program as far as the single-instance hand-over goes, for the tests' second
// process: single_instance_peer SOCKET TIMEOUT_MS [FILE...]. It prints what start() did
// ("handed-over", "primary" or "alone"); a running instance then prints "received:" and the
// paths it gets, joined by "|", until its standard input closes.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include "app/SingleInstance.h"

using namespace quorvel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 2) return 2;
    SingleInstance::Options options;
    options.socketPath = arguments.takeFirst();
    options.timeout = std::chrono::milliseconds(arguments.takeFirst().toInt());
    SingleInstance instance(options);
    auto say = [](const QString& line) {
        std::fputs(qPrintable(line + u'\n'), stdout);
        std::fflush(stdout);
    };
    switch (instance.start(arguments)) {
        case SingleInstance::Outcome::handedOver:
            say(QStringLiteral("handed-over"));
            return 0;
        case SingleInstance::Outcome::primary:
            say(QStringLiteral("primary"));
            break;
        case SingleInstance::Outcome::alone:
            say(QStringLiteral("alone"));
            break;
    }
    QObject::connect(&instance, &SingleInstance::received, [&](const QStringList& paths) {
        say(QStringLiteral("received:") + paths.join(u'|'));
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0) app.quit();
    });
    return app.exec();
}
