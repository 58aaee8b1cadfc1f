#pragma once

#include <QScrollArea>
#include <QUrl>

#include "app/BuildInfo.h"

namespace quorvel {

class AppUpdates;

/// The About window's content: the application's icon, name, maker, tagline and version line,
/// the update controls (an `AppUpdatesView` of the same controller as the updates window), and
/// four information cards with links to the maker's website and the downloads page, opened in
/// the default web browser. Title "About", object name "mosaic-about"; at least 480 × 520, by
/// default 580 × 720. Holds no state beyond the build information it shows. GUI thread.
class MosaicAboutView : public QScrollArea {
    Q_OBJECT

  public:
    /// The view of this build with the process-wide update controller.
    explicit MosaicAboutView(QWidget* parent = nullptr);
    /// The view of `info` with `updates`, which must outlive the view.
    MosaicAboutView(const BuildInfo& info, AppUpdates& updates, QWidget* parent = nullptr);

    /// The maker's website; empty when none was set or it is not an http or https address.
    QUrl website() const { return website_; }
    /// The product's downloads page, under the same rule.
    QUrl downloads() const { return downloads_; }

    /// "Version " + version + " · Build " + build, each missing value shown as "—".
    static QString versionLine(const BuildInfo& info);
    /// `text` as a web address to open: an http or https address with a host; empty otherwise.
    static QUrl webAddress(const QString& text);

    QSize sizeHint() const override { return {580, 720}; }

  private:
    QUrl website_;
    QUrl downloads_;
};

}  // namespace quorvel
