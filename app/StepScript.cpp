#include "app/StepScript_p.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

#include "app/MosaicWorkspaceWindow.h"
#include "app/Paths_p.h"
#include "engine/MosaicAnimationSpeed.h"
#include "preview/MosaicDocumentView.h"
#include "preview/MosaicScrollView.h"
#include "preview/MosaicViewport.h"
#include "workspace/MosaicModel.h"
#include "workspace/MosaicZoom.h"

namespace quorvel {

namespace {

// Seconds since the epoch from the system clock, so that the figure can be compared with times
// taken in other processes.
double wallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

/// CPU time the calling thread has used.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Takes the text only as a whole: "12" gives 12, while "12x", "12 " and an empty text give
// nothing. A sign is accepted and a value out of range comes back clamped by strtoll, so limits
// are left to the caller.
std::optional<std::int64_t> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return value;
}

std::optional<bool> onOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

// The visible dialogs of the whole application, not just children of `window`; `window` itself is
// left out should it be a dialog.
std::vector<QDialog*> visibleDialogs(QWidget& window) {
    std::vector<QDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->window() != window.window())
            dialogs.push_back(dialog);
    }
    return dialogs;
}

}  // namespace

void StepScript::startFromEnvironment(MosaicWorkspaceWindow& window, NewWindow newWindow) {
    const QByteArray name = qgetenv("QUORVEL_STEPS");
    if (name.isEmpty()) return;
    std::ifstream in(name.toStdString(), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quorvel steps: cannot read %s\n", name.constData());
        std::exit(1);
    }
    std::vector<Step> steps;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#') continue;
        const auto end = text.find_first_of(" \t", start);
        Step step{line, text.substr(start, end - start), {}};
        if (end != std::string::npos) {
            const auto rest = text.find_first_not_of(" \t", end);
            if (rest != std::string::npos) step.rest = text.substr(rest);
        }
        steps.push_back(std::move(step));
    }
    // Owned by the window, so it ends with it.
    auto* script = new StepScript(window, std::move(newWindow), std::move(steps));
    script->setParent(&window);
    QTimer::singleShot(0, script, &StepScript::advance);
}

StepScript::StepScript(MosaicWorkspaceWindow& window, NewWindow newWindow, std::vector<Step> steps)
    : window_(&window),
      windows_{&window},
      newWindow_(std::move(newWindow)),
      steps_(std::move(steps)) {
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, &StepScript::advance);
    answerPoll_.setInterval(20);
    connect(&answerPoll_, &QTimer::timeout, this, &StepScript::answerPanels);
    probe_.setInterval(5);
    probe_.setTimerType(Qt::PreciseTimer);
    connect(&probe_, &QTimer::timeout, this, [this] {
        if (!windows_.front()) return;
        const QString& message = windows_.front()->model().message();
        if (messages_.empty() || messages_.back() != message) messages_.push_back(message);
        std::vector<std::int64_t> placed;
        for (const QPointer<MosaicWorkspaceWindow>& window : windows_)
            placed.push_back(window ? window->model().placedCount() : 0);
        samples_.push_back({probeClock_.nsecsElapsed() / 1e9, std::move(placed), threadSeconds(),
                            messages_.size() - 1});
    });
    qApp->installEventFilter(this);
}

bool StepScript::eventFilter(QObject* watched, QEvent* event) {
    if (!firstPaint_ && event->type() == QEvent::Paint && windows_.front()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == windows_.front().data()) {
            // Taken once the whole repaint has been flushed to the screen, when control is
            // back in the event loop.
            firstPaint_ = 0;
            QTimer::singleShot(0, this, [this] { firstPaint_ = wallClock(); });
        }
    }
    return QObject::eventFilter(watched, event);
}

void StepScript::advance() {
    while (window_ && next_ < steps_.size()) {
        if (!perform(steps_[next_])) {
            // The clock starts with the first failed attempt and is cleared after success, so each
            // step has the full timeout to itself. "sleep" has already started it inside
            // perform().
            if (!waiting_.isValid()) waiting_.start();
            if (waiting_.elapsed() > timeoutSeconds_ * 1000)
                fail(steps_[next_], QStringLiteral("still waiting after %1 s; status: %2")
                                        .arg(timeoutSeconds_)
                                        .arg(window_->model().message()));
            if (!poll_.isActive()) poll_.start();
            return;
        }
        waiting_.invalidate();
        ++next_;
    }
    poll_.stop();
}

// Does not return, and callers rely on that: they use a value right after reporting it missing.
// _Exit skips destructors and the flushing of streams, hence the explicit flush above it.
void StepScript::fail(const Step& step, const QString& why) {
    std::fprintf(stderr, "quorvel steps: line %d (%s): %s\n", step.line, step.word.c_str(),
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

bool StepScript::perform(const Step& step) {
    MosaicModel& model = window_->model();
    const std::string& w = step.word;
    const std::string& rest = step.rest;
    const auto needNumber = [&] {
        const auto value = number(rest);
        if (!value) fail(step, QStringLiteral("needs a whole number"));
        return *value;
    };
    const auto needSwitch = [&] {
        const auto value = onOff(rest);
        if (!value) fail(step, QStringLiteral("needs on or off"));
        return *value;
    };
    const auto needPath = [&] {
        if (rest.empty()) fail(step, QStringLiteral("needs a path"));
        return std::filesystem::path(rest);
    };

    if (w == "window") {
        if (rest == "new") {
            if (!newWindow_) fail(step, QStringLiteral("this program makes no new windows"));
            MosaicWorkspaceWindow* made = newWindow_();
            if (!made) fail(step, QStringLiteral("no window was made"));
            windows_.emplace_back(made);
            window_ = made;
            return true;
        }
        const auto index = number(rest);
        if (!index || *index < 1 || std::size_t(*index) > windows_.size() ||
            !windows_[std::size_t(*index) - 1])
            fail(step, QStringLiteral("needs new or the number of an open window of the script"));
        window_ = windows_[std::size_t(*index) - 1];
    } else if (w == "main") {
        model.chooseMain(needPath());
    } else if (w == "folder") {
        model.chooseFolder(needPath());
    } else if (w == "open") {
        window_->openLocation(needPath());
    } else if (w == "columns") {
        model.setColumns(double(needNumber()));
    } else if (w == "clarity") {
        model.setColorStrength(double(needNumber()));
    } else if (w == "inches") {
        model.setLongEdgeInches(needNumber());
    } else if (w == "uses") {
        model.setMaxUses(needNumber());
    } else if (w == "spacing") {
        model.setRepeatGap(needNumber());
    } else if (w == "faces") {
        model.setFaceCropping(needSwitch());
    } else if (w == "speed") {
        const auto speed = MosaicAnimationSpeeds::fromRaw(needNumber());
        if (!speed) fail(step, QStringLiteral("unknown speed"));
        model.setAnimationSpeed(*speed);
    } else if (w == "outlines") {
        model.setShowLowResolution(needSwitch());
    } else if (w == "zoom") {
        const std::optional<MosaicZoom> zoom = MosaicZooms::fromTitle(QString::fromStdString(rest));
        if (!zoom) fail(step, QStringLiteral("unknown zoom"));
        model.setZoom(*zoom);
    } else if (w == "size") {
        int width = 0;
        int height = 0;
        if (std::sscanf(rest.c_str(), "%d %d", &width, &height) != 2 || width <= 0 || height <= 0)
            fail(step, QStringLiteral("needs a width and a height"));
        window_->resize(width, height);
    } else if (w == "create") {
        if (!model.canGenerate()) fail(step, QStringLiteral("cannot create now"));
        model.generate();
    } else if (w == "pause" || w == "resume") {
        if (model.isPaused() != (w == "resume")) return true;
        model.togglePause();
    } else if (w == "skip") {
        model.skipAnimation();
    } else if (w == "replay") {
        model.replay();
    } else if (w == "inspect") {
        model.inspectCenterTile();
    } else if (w == "close-dialogs") {
        for (QDialog* dialog : visibleDialogs(*window_)) dialog->reject();
    } else if (w == "answer") {
        answer_ = qtPath(needPath());
        answerPoll_.start();
    } else if (w == "export" || w == "save") {
        if (!model.canSave()) fail(step, QStringLiteral("nothing to save"));
        if (w == "save") {
            model.saveProject();
        } else if (rest == "png" || rest == "pdf") {
            model.save(rest == "pdf");
        } else {
            fail(step, QStringLiteral("needs png or pdf"));
        }
        answerPoll_.stop();
        if (answer_) fail(step, QStringLiteral("no file panel was shown"));
    } else if (w == "wait") {
        if (rest == "finished") return !model.isWorking() && !model.result().isNull();
        if (rest == "idle") {
            if (model.animating()) model.skipAnimation();
            return !model.isWorking();
        }
        if (rest == "inspector") return !visibleDialogs(*window_).empty();
        if (rest == "painted") return firstPaint_.value_or(0) > 0;
        if (rest.rfind("placed ", 0) == 0) {
            const auto count = number(rest.substr(7));
            if (!count) fail(step, QStringLiteral("needs a count"));
            if (!model.isWorking() && !model.result().isNull())
                fail(step, QStringLiteral("the mosaic finished first"));
            return model.placedCount() >= *count;
        }
        fail(step, QStringLiteral("waits for finished, idle, inspector, painted or placed N"));
    } else if (w == "sleep") {
        const std::int64_t ms = needNumber();
        if (!waiting_.isValid()) waiting_.start();
        return waiting_.elapsed() >= ms;
    } else if (w == "expect") {
        if (!model.message().startsWith(QString::fromStdString(rest)))
            fail(step, QStringLiteral("the status line is: ") + model.message());
    } else if (w == "status") {
        std::ofstream out(needPath());
        out << model.message().toStdString() << '\n';
        if (!out) fail(step, QStringLiteral("cannot write the file"));
    } else if (w == "grab") {
        // What the steps before changed is shown first: the window's pending refresh and
        // layout, and the preview's reductions of a new picture, which arrive from a pool.
        window_->refreshNow();
        const auto* viewport = window_->findChild<MosaicViewport*>();
        const auto busy = [viewport] {
            return viewport && viewport->isVisible() &&
                   viewport->scrollView()->documentView()->busy();
        };
        if (busy()) return false;
        // Drawing may ask for a finer reduction of the picture at its zoom: then the picture is
        // taken again once that has arrived.
        const QPixmap picture = grab();
        if (busy()) return false;
        if (!picture.save(qtPath(needPath()), "PNG"))
            fail(step, QStringLiteral("cannot write the PNG"));
    } else if (w == "measure") {
        if (rest == "start") {
            samples_.clear();
            messages_.clear();
            probeClock_.start();
            probe_.start();
        } else if (rest.rfind("stop ", 0) == 0) {
            probe_.stop();
            writeMeasurement(step, rest.substr(5));
        } else {
            fail(step, QStringLiteral("needs start or stop FILE"));
        }
    } else if (w == "painted") {
        if (firstPaint_.value_or(0) <= 0) return false;
        std::ofstream out(needPath());
        out.precision(17);
        out << *firstPaint_ << '\n';
        if (!out) fail(step, QStringLiteral("cannot write the file"));
    } else if (w == "timeout") {
        timeoutSeconds_ = double(needNumber());
    } else if (w == "quit") {
        QApplication::exit(0);
        next_ = steps_.size();
    } else {
        fail(step, QStringLiteral("unknown step"));
    }
    return true;
}

QPixmap StepScript::grab() const {
    // The window and, at their places over it, the dialogs it shows (the inspector, a panel):
    // rendered by the widgets themselves, so without any window manager's frame.
    QWidget& window = *window_;
    QRect area = window.geometry();
    const std::vector<QDialog*> dialogs = visibleDialogs(window);
    for (QDialog* dialog : dialogs) area |= dialog->geometry();
    const qreal ratio = window.devicePixelRatioF();
    QPixmap picture((area.size() * ratio));
    picture.setDevicePixelRatio(ratio);
    picture.fill(window.palette().color(QPalette::Window).darker(130));
    {
        QPainter painter(&picture);
        painter.drawPixmap(window.geometry().topLeft() - area.topLeft(), window.grab());
        for (QDialog* dialog : dialogs)
            painter.drawPixmap(dialog->geometry().topLeft() - area.topLeft(), dialog->grab());
    }
    return picture;
}

void StepScript::answerPanels() {
    if (!answer_ || !window_) return;
    for (QDialog* dialog : visibleDialogs(*window_)) {
        auto* panel = qobject_cast<QFileDialog*>(dialog);
        if (panel == nullptr) continue;
        // Qt's own file dialog names its file name field this way; a panel without such a field
        // gets the path through selectFile().
        if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            field->setText(*answer_);
        else
            panel->selectFile(*answer_);
        // Cleared before accept(), so that a tick arriving while accept() runs, should it ask a
        // question of its own, cannot answer a second time.
        answer_.reset();
        answerPoll_.stop();
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
        // still reaches the file dialog's version.
        static_cast<QDialog*>(panel)->accept();
        return;
    }
}

void StepScript::writeMeasurement(const Step& step, const std::filesystem::path& file) {
    // The largest gap between two ticks of the 5 ms timer is the longest time the GUI thread
    // did not get back to its event loop. Each window's animation rate is taken between 10 % and
    // 90 % of its tiles placed, away from the start and the end of its animation. The top-level
    // "placed_per_second" and "expected_per_second" are the first window's.
    double maxGap = samples_.empty() ? 0 : samples_.front().seconds;
    for (std::size_t i = 1; i < samples_.size(); ++i)
        maxGap = std::max(maxGap, samples_[i].seconds - samples_[i - 1].seconds);
    struct Rate {
        std::int64_t total = 0;
        MosaicAnimationSpeed speed = MosaicAnimationSpeed::five;
        double placed = 0;
        double expected = 0;
    };
    std::vector<Rate> rates;
    for (std::size_t w = 0; w < windows_.size(); ++w) {
        if (!windows_[w]) continue;
        const MosaicModel& model = windows_[w]->model();
        Rate rate;
        rate.total = model.totalCount();
        const auto reaching = [&](double fraction) -> const Sample* {
            for (const Sample& sample : samples_)
                if (w < sample.placed.size() &&
                    double(sample.placed[w]) >= fraction * double(rate.total))
                    return &sample;
            return nullptr;
        };
        const Sample* from = reaching(0.1);
        const Sample* to = reaching(0.9);
        if (from != nullptr && to != nullptr && to->seconds > from->seconds)
            rate.placed = double(to->placed[w] - from->placed[w]) / (to->seconds - from->seconds);
        rate.speed = model.animationSpeed();
        rate.expected = double(MosaicAnimationSpeeds::placementsPerFrame(rate.speed, rate.total)) /
                        MosaicAnimationSpeeds::placementInterval(rate.speed);
        rates.push_back(rate);
    }
    const Rate first = rates.empty() ? Rate() : rates.front();
    // The five longest gaps, each with the time it ended, the GUI thread's own CPU time in it
    // (the rest it waited for a processor or for a lock), the tiles placed in the first window
    // then and its status line, to tell what held the thread.
    std::vector<std::size_t> order;
    for (std::size_t i = 1; i < samples_.size(); ++i) order.push_back(i);
    const auto gap = [&](std::size_t i) { return samples_[i].seconds - samples_[i - 1].seconds; };
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return gap(a) > gap(b); });
    order.resize(std::min<std::size_t>(order.size(), 5));
    std::ofstream out(file);
    out << "{\"seconds\": " << (samples_.empty() ? 0 : samples_.back().seconds)
        << ", \"ticks\": " << samples_.size() << ", \"max_gap_ms\": " << maxGap * 1000
        << ", \"total\": " << first.total
        << ", \"speed\": " << MosaicAnimationSpeeds::rawValue(first.speed)
        << ", \"placed_per_second\": " << first.placed
        << ", \"expected_per_second\": " << first.expected << ", \"windows\": [";
    for (std::size_t w = 0; w < rates.size(); ++w) {
        out << (w ? ", " : "") << "{\"total\": " << rates[w].total
            << ", \"placed_per_second\": " << rates[w].placed
            << ", \"expected_per_second\": " << rates[w].expected << "}";
    }
    out << "], \"longest_gaps\": [";
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Sample& at = samples_[order[k]];
        QString message = messages_[at.message];
        message.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        message.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        const double busy = at.busy - samples_[order[k] - 1].busy;
        out << (k ? ", " : "") << "{\"ms\": " << gap(order[k]) * 1000
            << ", \"busy_ms\": " << busy * 1000 << ", \"at\": " << at.seconds
            << ", \"placed\": " << (at.placed.empty() ? 0 : at.placed.front()) << ", \"status\": \""
            << message.toStdString() << "\"}";
    }
    out << "]}\n";
    if (!out) fail(step, QStringLiteral("cannot write the file"));
}

}  // namespace quorvel
