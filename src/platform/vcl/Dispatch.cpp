#include "Dispatch.h"

#include "Dialogs.h"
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
}
