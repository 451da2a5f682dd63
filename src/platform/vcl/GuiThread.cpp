/*
 * Posts a callable to the application object, so the event loop of its thread runs it.
 */
#include "GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>

void RunOnGuiThread(std::function<void()> call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}
