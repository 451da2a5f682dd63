// What the program's thread does while an open waits for its helper (BoundedCall.h): a window keeps
// answering (paints, the window manager's ping, timers) instead of freezing for up to 2 s. The serial
// layer knows no toolkit; whoever runs the window installs the hook.
#pragma once

#include <chrono>
#include <functional>

// How often the hook runs while a wait lasts. A wait that ends sooner (every normal open) never runs
// it.
inline constexpr auto WAIT_HOOK_INTERVAL = std::chrono::milliseconds(15);

// From now on hook runs every WAIT_HOOK_INTERVAL while a wait lasts, on the waiting thread; an empty
// hook plainly waits. The hook never runs inside itself: a wait begun by something the hook ran (a
// timer's handler opening a port) plainly waits, so waits never nest more than one deep.
void SetWaitHook(std::function<void()> hook);
