// The one place every event handler runs: clicks, selection changes, timer ticks and creation. An
// exception a handler raises is shown by the application object and never crosses the event loop. What a
// handler wrote into a memo is painted as it returns.
#pragma once

#include "Classes.h"

void DispatchEvent(const TNotifyEvent& handler, TObject* sender);
