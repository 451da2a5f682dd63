// The one place every event handler runs: clicks, selection changes, timer ticks and creation. An
// exception a handler raises is shown by the application object and never crosses the event loop.
//
//   DispatchEvent      runs a handler
//   AfterEachHandler   work that runs as every handler returns, for whoever registers it (the memo puts
//                      what a handler wrote on screen there)
//   HandlerRunning     whether a handler runs now, so that work registered above will follow it
//
// It knows no control: what happens after a handler is what was registered.
#pragma once

#include "Classes.h"

#include <functional>

class QObject;

void DispatchEvent(const TNotifyEvent& handler, TObject* sender);

// Runs work as every handler returns (after an exception it raised was shown), for as long as owner lives.
void AfterEachHandler(const QObject* owner, std::function<void()> work);

bool HandlerRunning();
