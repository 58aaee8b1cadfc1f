// Fuzzes the two readers of settings the program finds on disk: GTK's settings.ini, for the
// theme's name (first byte even), and a stored window geometry, for whether it places a window
// on a screen (first byte odd). Besides not crashing, a theme name read must be text of the
// input, on one line, and a geometry said to be on a screen must carry the geometry format's
// header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifndef QUORVEL_FUZZ_DESKTOP_SETTINGS_UNAVAILABLE

#include <QByteArray>
#include <QRect>

#include "app/WindowPlacement_p.h"
#include "desktop/DesktopColorScheme.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        const QString theme = DesktopColorScheme::gtkThemeFromSettingsIni(bytes);
        if (theme.contains(QLatin1Char('\n'))) std::abort();
        if (!theme.isEmpty() && !QString::fromUtf8(bytes).contains(theme)) std::abort();
        return 0;
    }
    const std::vector<QRect> screens{QRect(0, 0, 1600, 1000), QRect(1600, -200, 1920, 1200)};
    if (placement::placesOnScreen(bytes, screens) &&
        !bytes.startsWith(QByteArray::fromHex("01d9d0cb")))
        std::abort();
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }

#endif
