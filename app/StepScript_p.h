#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace quorvel {

class MosaicWorkspaceWindow;

/// Drives a workspace window through a script of steps, for the screenshots, the benchmarks and
/// the program's own test: the only way the program takes scripted input. Off unless the
/// environment variable QUORVEL_STEPS names a script file.
///
/// One step a line; blank lines and lines starting with '#' are skipped; a path is the rest of
/// the line, taken as bytes. Steps act on the current window: the first one, until `window`
/// picks another.
///
///   window new | window N        opens a new workspace window / goes back to the Nth window the
///                                script has (1 is the first), which becomes the current one
///   main PATH | folder PATH | open PATH     choose the main image, the tile folder; openLocation
///   columns N | clarity N | inches N | uses N | spacing N | faces on|off | speed N (raw value)
///   outlines on|off | zoom CHOICE | size W H  settings, the window's size in points; CHOICE
///                                           is a zoom picker item ("Fit", "25%", "Print size")
///   create | pause | resume | skip | replay | inspect | close-dialogs
///   answer PATH                  the next file panel is answered with PATH (typed and accepted)
///   export png|pdf | save        the export and save commands (their panels need an answer)
///   wait placed N | wait finished | wait idle (the build ended either way, its animation skipped)
///   wait inspector | wait painted | sleep MS
///   expect TEXT                  fails unless the status line starts with TEXT
///   status FILE                  writes the status line (UTF-8) to FILE
///   grab FILE                    the window with the dialogs over it, as PNG, once it shows
///                                what the steps before made
///   measure start | measure stop FILE    GUI-thread responsiveness and the animation of every
///                                window the script has (JSON, see writeMeasurement())
///   painted FILE                 the wall-clock time the window was first painted, in seconds
///   timeout SECONDS | quit
///
/// A failing step prints "quorvel steps: line N: …" and ends the program with status 1. GUI
/// thread only.
class StepScript : public QObject {
    Q_OBJECT

  public:
    /// Makes a new workspace window for `window new`.
    using NewWindow = std::function<MosaicWorkspaceWindow*()>;

    /// Starts the script that QUORVEL_STEPS names on `window` once the event loop runs; does
    /// nothing when the variable is unset or empty. An unreadable script ends the program.
    /// `newWindow` serves `window new` (a script that asks for one without it fails).
    static void startFromEnvironment(MosaicWorkspaceWindow& window, NewWindow newWindow = {});

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Step {
        int line = 0;
        std::string word;
        std::string rest;
    };
    /// Ticks of the 5 ms probe timer while a measurement runs.
    struct Sample {
        double seconds;
        /// Tiles placed in each of the script's windows, in their order.
        std::vector<std::int64_t> placed;
        /// CPU time of the GUI thread, seconds.
        double busy;
        /// Index in messages_ of the first window's status line at the tick.
        std::size_t message;
    };

    StepScript(MosaicWorkspaceWindow& window, NewWindow newWindow, std::vector<Step> steps);

    /// Runs steps until one must wait or the script ends.
    void advance();
    /// Runs `step`; false when it has to be tried again later (a wait).
    bool perform(const Step& step);
    [[noreturn]] void fail(const Step& step, const QString& why);
    /// The window with the dialogs over it.
    QPixmap grab() const;
    void answerPanels();
    void writeMeasurement(const Step& step, const std::filesystem::path& file);

    /// The current window.
    QPointer<MosaicWorkspaceWindow> window_;
    /// Every window of the script, the first one first.
    std::vector<QPointer<MosaicWorkspaceWindow>> windows_;
    NewWindow newWindow_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QTimer poll_;
    QElapsedTimer waiting_;
    double timeoutSeconds_ = 300;

    std::optional<QString> answer_;
    QTimer answerPoll_;

    std::optional<double> firstPaint_;

    QTimer probe_;
    QElapsedTimer probeClock_;
    std::vector<Sample> samples_;
    std::vector<QString> messages_;
};

}  // namespace quorvel
