#pragma once

// Private: the application's palette following the desktop's colour scheme.

#include <functional>
#include <optional>

#include <QObject>
#include <QPalette>

namespace quorvel {

/// Gives the application the dark palette (style::darkPalette) while the desktop asks for dark
/// colours and the palette Qt chose for it is light, and the palette Qt chose back when the
/// desktop stops asking. A desktop whose own theme gives Qt a dark palette already is left as
/// it is. Follows the portal's changes while it lives. GUI thread only.
class ColorSchemeFollower : public QObject {
    Q_OBJECT

  public:
    /// Whether the desktop asks for dark colours now (by default what DesktopColorScheme reads).
    using Reader = std::function<bool()>;

    /// Reads the desktop's scheme and applies it at once; follows the portal's changes.
    explicit ColorSchemeFollower(Reader reader = {}, QObject* parent = nullptr);
    /// Puts back the palette Qt chose, when it was replaced.
    ~ColorSchemeFollower() override;

    /// Reads the desktop's scheme again and applies it.
    void update();
    /// The dark palette is in use.
    bool appliesDark() const { return original_.has_value(); }

  private:
    Reader reader_;
    /// The palette Qt chose, while the dark one replaces it.
    std::optional<QPalette> original_;
};

}  // namespace quorvel
