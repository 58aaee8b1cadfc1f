#include "updates/AppUpdatesView.h"

#include <QCheckBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "style/SymbolLabel.h"
#include "style/TextStyle.h"
#include "updates/AppUpdates.h"

namespace quorvel {
namespace {

// The bar counts in whole numbers, so the fraction is scaled to thousandths: 0.375 becomes step
// 375.
constexpr int progressSteps = 1000;

}  // namespace

AppUpdatesView::AppUpdatesView(QWidget* parent) : AppUpdatesView(AppUpdates::shared(), parent) {}

AppUpdatesView::AppUpdatesView(AppUpdates& updates, QWidget* parent)
    : QWidget(parent), updates_(&updates) {
    using style::Text;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(style::symbolTitle(
        tr("App updates"), {QStringLiteral("software-update-available")}, Text::headline, this));

    status_ = style::label(QString(), Text::callout, this, QPalette::PlaceholderText);
    status_->setWordWrap(true);
    // Error messages are worth copying into a bug report.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    automatic_ = new QCheckBox(tr("Check daily"), this);
    // A packaged build is updated by the system: no daily check to offer, and the view says so.
    if (updates_->packaged()) {
        QLabel* packaged = style::label(
            tr("Your system's package manager keeps this copy of Quorvel up to date, so it does "
               "not check for updates on its own."),
            Text::callout, this, QPalette::PlaceholderText);
        packaged->setObjectName(QStringLiteral("packaged"));
        packaged->setWordWrap(true);
        automatic_->setVisible(false);
        layout->addWidget(packaged);
    }
    autoDownload_ = new QCheckBox(tr("Download automatically"), this);
    check_ = new QPushButton(tr("Check now"), this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, progressSteps);
    progress_->setAccessibleName(tr("Download progress"));
    cancel_ = new QPushButton(tr("Cancel"), this);
    download_ = new QPushButton(tr("Download verified update"), this);
    reveal_ = new QPushButton(tr("Show in File Manager"), this);
    // One control per row, at its natural width on the leading edge; the bar takes the row.
    const std::initializer_list<QWidget*> rows{automatic_, autoDownload_, check_, progress_,
                                               cancel_,    download_,     reveal_};
    for (QWidget* row : rows)
        layout->addWidget(row, 0, row == progress_ ? Qt::Alignment() : Qt::AlignLeft);

    QLabel* advice = style::label(
        tr("Save and close before installing. The app never replaces itself while your mosaic "
           "is open."),
        Text::caption, this);
    advice->setWordWrap(true);
    layout->addWidget(advice);
    QLabel* privacy = style::label(
        tr("Checks send no photos. Network access is only used for release information and "
           "updates."),
        Text::caption, this, QPalette::PlaceholderText);
    privacy->setWordWrap(true);
    layout->addWidget(privacy);

    // `clicked` comes from the user only, so the controller's own changes do not echo back.
    connect(automatic_, &QCheckBox::clicked, updates_, &AppUpdates::setAutomatic);
    connect(autoDownload_, &QCheckBox::clicked, updates_, &AppUpdates::setAutoDownload);
    connect(check_, &QPushButton::clicked, updates_, &AppUpdates::check);
    connect(cancel_, &QPushButton::clicked, updates_, &AppUpdates::cancel);
    connect(download_, &QPushButton::clicked, updates_, &AppUpdates::download);
    connect(reveal_, &QPushButton::clicked, updates_, &AppUpdates::reveal);

    for (auto signal :
         {&AppUpdates::statusChanged, &AppUpdates::releaseChanged, &AppUpdates::busyChanged,
          &AppUpdates::fractionChanged, &AppUpdates::downloadedChanged,
          &AppUpdates::automaticChanged, &AppUpdates::autoDownloadChanged})
        connect(updates_, signal, this, &AppUpdatesView::refresh);
    refresh();
}

void AppUpdatesView::refresh() {
    const AppUpdates& u = *updates_;
    status_->setText(u.status());
    automatic_->setChecked(u.automatic());
    autoDownload_->setChecked(u.autoDownload());
    check_->setEnabled(!u.busy() && u.configured());
    // Bounded before scaling, because QProgressBar ignores a value outside its range and would
    // keep the old one: 1.2 becomes 1000, not 1200.
    progress_->setValue(qRound(qBound(0.0, u.fraction(), 1.0) * progressSteps));
    progress_->setVisible(u.busy());
    cancel_->setVisible(u.busy());
    // While a release is offered the button stays in place and is merely disabled when busy.
    download_->setVisible(u.hasRelease());
    download_->setEnabled(!u.busy());
    reveal_->setVisible(!u.downloaded().isEmpty());
}

void AppUpdatesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Started from the event loop, so that showing the view never runs a check inside the show.
    QMetaObject::invokeMethod(updates_, &AppUpdates::start, Qt::QueuedConnection);
}

}  // namespace quorvel
