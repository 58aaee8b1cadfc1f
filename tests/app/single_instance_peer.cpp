// A launch of the program as far as the single-instance hand-over goes, for the tests' second
// process: single_instance_peer TIMEOUT_MS [FILE...], on the session bus of its environment and
// with the startup identity of its environment. It prints what start() did ("handed-over",
// "primary" or "alone"); a running instance then prints one line per hand-over,
// "received:PATHS refused:URIS id:STARTUP_ID token:TOKEN" (lists joined by "|"), until its
// standard input closes.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/SingleInstance.h"
#include "desktop/WindowActivation.h"

using namespace quorvel;

int main(int argc, char** argv) {
    const WindowActivation launch = WindowActivation::fromEnvironment();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) return 2;
    SingleInstance::Options options;
    options.timeout = std::chrono::milliseconds(arguments.takeFirst().toInt());
    SingleInstance instance(options);
    auto say = [](const QString& line) {
        std::fputs(qPrintable(line + u'\n'), stdout);
        std::fflush(stdout);
    };
    switch (instance.start(arguments, launch)) {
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
    QObject::connect(&instance, &SingleInstance::received,
                     [&](const QStringList& paths, const QStringList& refused,
                         const WindowActivation& activation) {
                         say(QStringLiteral("received:") + paths.join(u'|') +
                             QStringLiteral(" refused:") + refused.join(u'|') +
                             QStringLiteral(" id:") + QString::fromLatin1(activation.startupId) +
                             QStringLiteral(" token:") + QString::fromLatin1(activation.token));
                     });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0) app.quit();
    });
    return app.exec();
}
