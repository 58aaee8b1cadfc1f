#include "workspace/BuildThreads_p.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QPointer>

#include <sys/resource.h>

namespace quorvel::detail {

namespace {

constexpr int buildNiceness = 5;

struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// Destroyed at process exit after the application: a thread still listed then is stopped and
// joined by its jthread.
std::list<Running>& running() {
    static std::list<Running> threads;
    return threads;
}

// Joins the threads whose job has returned.
void reap() {
    running().remove_if([](const Running& r) { return r.done->load(); });
}

// Hooks stopAll() into the current application once.
void hookApplication() {
    static QPointer<QCoreApplication> hooked;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || hooked == app) return;
    hooked = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &BuildThreads::stopAll);
    qAddPostRoutine(&BuildThreads::stopAll);
}

// A build keeps every processor busy with its worker threads, which inherit the build thread's
// scheduling priority. Running them a few steps nicer than the GUI thread lets the scheduler
// give the GUI thread its time slice at once whenever it wakes (the animation, input), instead
// of queueing it behind a processor's worth of workers; the build loses nothing while the GUI
// thread sleeps. On Linux the nice value belongs to the calling thread only.
void lowerPriority() {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, 0, std::min(current + buildNiceness, 19));
}

}  // namespace

std::stop_source BuildThreads::start(std::function<void(std::stop_token)> job) {
    reap();
    hookApplication();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([job = std::move(job), done](std::stop_token stop) {
        lowerPriority();
        job(stop);
        done->store(true);
    });
    std::stop_source source = thread.get_stop_source();
    running().push_back({std::move(thread), std::move(done)});
    return source;
}

void BuildThreads::stopAll() {
    for (Running& r : running()) r.thread.request_stop();
    running().clear();  // each jthread joins as it is destroyed
}

}  // namespace quorvel::detail
