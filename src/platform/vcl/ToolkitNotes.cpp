#include "ToolkitNotes.h"

#include "GuiThread.h"
#include "StandardErrorNotes.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

namespace {

void WriteToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = qFormatLogMessage(type, context, message).toUtf8();
    WriteStandardErrorNote(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (type == QtFatalMsg)
        FlushStandardErrorNotes(NOTES_FLUSH_AT_END); // the toolkit aborts when this returns
}

QPointer<QSocketNotifier> RoomWatcher;

// On the window's thread: watches descriptor for room until the kept notes are out.
void WatchForRoom(int descriptor) {
    if (RoomWatcher && RoomWatcher->socket() != descriptor)
        delete RoomWatcher.data();
    if (!RoomWatcher) {
        RoomWatcher = new QSocketNotifier(descriptor, QSocketNotifier::Write, QCoreApplication::instance());
        QObject::connect(RoomWatcher.data(), &QSocketNotifier::activated, [] {
            if (!FlushStandardErrorNotes())
                RoomWatcher->setEnabled(false);
        });
    }
    RoomWatcher->setEnabled(true);
}

} // namespace

void RouteToolkitNotes() {
    qInstallMessageHandler(WriteToolkitMessage);
    SetKeptNotesWatcher([](int descriptor) { RunOnGuiThread([descriptor] { WatchForRoom(descriptor); }); });
}
