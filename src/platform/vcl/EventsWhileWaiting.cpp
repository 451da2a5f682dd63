/*
 * Runs one pass of Qt's pending events, leaving user input queued.
 */
#include "EventsWhileWaiting.h"

#include <QCoreApplication>
#include <QEventLoop>

void ProcessEventsButInput() {
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
