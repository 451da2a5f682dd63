#include "Dispatch.h"

#include "Dialogs.h"
#include "SysUtils.h"

#include <QObject>
#include <QPointer>

#include <list>
#include <utility>

namespace {

struct AfterHandler {
    QPointer<const QObject> Owner;
    std::function<void()> Work;
};

// A list: work may register more while it runs.
std::list<AfterHandler>& AfterHandlers() {
    static std::list<AfterHandler> registered;
    return registered;
}

int Running = 0; // handlers running, one inside another where a handler runs the event loop

struct CountedAsRunning {
    CountedAsRunning() { ++Running; }
    ~CountedAsRunning() { --Running; }
    CountedAsRunning(const CountedAsRunning&) = delete;
    CountedAsRunning& operator=(const CountedAsRunning&) = delete;
};

} // namespace

void AfterEachHandler(const QObject* owner, std::function<void()> work) {
    AfterHandlers().push_back(AfterHandler{owner, std::move(work)});
}

bool HandlerRunning() {
    return Running > 0;
}

void DispatchEvent(const TNotifyEvent& handler, TObject* sender) {
    if (!handler)
        return;
    try {
        const CountedAsRunning running;
        handler(sender);
    } catch (const std::exception& error) {
        ShowExceptionMessage(error); // as the application object shows it
    } catch (...) {
        ShowExceptionMessage(Exception("Unknown exception"));
    }
    // What the handler changed is on screen before the event loop takes the next event: a sent frame's
    // line with its click, a tick's bytes at that tick.
    std::list<AfterHandler>& registered = AfterHandlers();
    std::erase_if(registered, [](const AfterHandler& after) { return after.Owner.isNull(); });
    for (const AfterHandler& after : registered) {
        if (!after.Owner.isNull())
            after.Work();
    }
}
