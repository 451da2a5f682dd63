#include "Dispatch.h"

#include "Dialogs.h"
#include "MemoView.h"
#include "SysUtils.h"

void DispatchEvent(const TNotifyEvent& handler, TObject* sender) {
    if (!handler)
        return;
    try {
        handler(sender);
    } catch (const std::exception& error) {
        ShowExceptionMessage(error); // as the application object shows it
    } catch (...) {
        ShowExceptionMessage(Exception("Unknown exception"));
    }
    // What the handler logged is on screen before the event loop takes the next event: a sent frame's
    // line with its click, a tick's bytes at that tick.
    MemoView::SettleAll();
}
