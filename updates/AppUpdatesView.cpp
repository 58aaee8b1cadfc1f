#include "updates/AppUpdatesView.h"

#include <QCheckBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "updates/AppUpdates.h"
#include "updates/ViewStyle.h"

namespace quorvel {
namespace {

constexpr int progressSteps = 1000;

}  // namespace

AppUpdatesView::AppUpdatesView(QWidget* parent) : AppUpdatesView(AppUpdates::shared(), parent) {}

AppUpdatesView::AppUpdatesView(AppUpdates& updates, QWidget* parent)
    : QWidget(parent), m_updates(&updates) {
    using style::Text;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(style::symbolTitle(
        tr("App updates"), {QStringLiteral("software-update-available")}, Text::headline, this));

    m_status = style::label(QString(), Text::callout, this, QPalette::PlaceholderText);
    m_status->setWordWrap(true);
    // Error messages are worth copying into a bug report.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);

    m_automatic = new QCheckBox(tr("Check daily"), this);
    m_autoDownload = new QCheckBox(tr("Download automatically"), this);
    m_check = new QPushButton(tr("Check now"), this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, progressSteps);
    m_progress->setAccessibleName(tr("Download progress"));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_download = new QPushButton(tr("Download verified update"), this);
    m_reveal = new QPushButton(tr("Show in File Manager"), this);
    // One control per row, at its natural width on the leading edge; the bar takes the row.
    const std::initializer_list<QWidget*> rows{m_automatic, m_autoDownload, m_check, m_progress,
                                               m_cancel,    m_download,     m_reveal};
    for (QWidget* row : rows)
        layout->addWidget(row, 0, row == m_progress ? Qt::Alignment() : Qt::AlignLeft);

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
    connect(m_automatic, &QCheckBox::clicked, m_updates, &AppUpdates::setAutomatic);
    connect(m_autoDownload, &QCheckBox::clicked, m_updates, &AppUpdates::setAutoDownload);
    connect(m_check, &QPushButton::clicked, m_updates, &AppUpdates::check);
    connect(m_cancel, &QPushButton::clicked, m_updates, &AppUpdates::cancel);
    connect(m_download, &QPushButton::clicked, m_updates, &AppUpdates::download);
    connect(m_reveal, &QPushButton::clicked, m_updates, &AppUpdates::reveal);

    for (auto signal :
         {&AppUpdates::statusChanged, &AppUpdates::releaseChanged, &AppUpdates::busyChanged,
          &AppUpdates::fractionChanged, &AppUpdates::downloadedChanged,
          &AppUpdates::automaticChanged, &AppUpdates::autoDownloadChanged})
        connect(m_updates, signal, this, &AppUpdatesView::refresh);
    refresh();
}

void AppUpdatesView::refresh() {
    const AppUpdates& u = *m_updates;
    m_status->setText(u.status());
    m_automatic->setChecked(u.automatic());
    m_autoDownload->setChecked(u.autoDownload());
    m_check->setEnabled(!u.busy() && u.configured());
    m_progress->setValue(qRound(qBound(0.0, u.fraction(), 1.0) * progressSteps));
    m_progress->setVisible(u.busy());
    m_cancel->setVisible(u.busy());
    m_download->setVisible(u.hasRelease());
    m_download->setEnabled(!u.busy());
    m_reveal->setVisible(!u.downloaded().isEmpty());
}

void AppUpdatesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Started from the event loop, so that showing the view never runs a check inside the show.
    QMetaObject::invokeMethod(m_updates, &AppUpdates::start, Qt::QueuedConnection);
}

}  // namespace quorvel
