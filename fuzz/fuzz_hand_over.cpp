// Fuzzes the reading of a hand-over request, what a later launch or any program on the session
// bus sends the running instance: the input's lines are the startup id, the activation token
// and then the URIs of Open. Besides not crashing, the reader must keep its promises: every URI
// is either a local absolute path or refused as given, in order; a kept identity is well
// formed; and the paths read back unchanged from the URIs a launch makes of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifndef QUORVEL_FUZZ_HAND_OVER_UNAVAILABLE

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "app/HandOverRequest_p.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    QVariantMap platform;
    if (lines.size() > 0) platform.insert(handover::startupIdKey, QString::fromUtf8(lines[0]));
    if (lines.size() > 1) platform.insert(handover::tokenKey, QString::fromUtf8(lines[1]));
    QStringList uris;
    for (qsizetype i = 2; i < lines.size(); ++i) uris.append(QString::fromUtf8(lines[i]));

    const std::optional<handover::Request> request = handover::read(uris, platform);
    if (!request) {
        if (uris.size() <= handover::maxUris) {
            bool long_ = false;
            for (const QString& uri : uris)
                long_ = long_ || uri.toUtf8().size() > handover::maxUriBytes;
            if (!long_) std::abort();  // refused as a whole without being over a limit
        }
        return 0;
    }
    if (request->paths.size() + request->refused.size() != uris.size()) std::abort();
    for (const QString& path : request->paths)
        if (!path.startsWith(u'/') || path.contains(QChar(0))) std::abort();
    for (const QString& refused : request->refused)
        if (!uris.contains(refused)) std::abort();
    for (const QByteArray& identity : {request->activation.startupId, request->activation.token})
        if (!identity.isEmpty() && !WindowActivation::wellFormed(identity)) std::abort();
    // Escaping can make a URI longer than the limit; the others must read back unchanged.
    const QStringList sent = handover::uris(request->paths);
    for (const QString& uri : sent)
        if (uri.toUtf8().size() > handover::maxUriBytes) return 0;
    const std::optional<handover::Request> again = handover::read(sent, {});
    if (!again || again->paths != request->paths || !again->refused.isEmpty()) std::abort();
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }

#endif
