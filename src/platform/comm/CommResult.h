// What the serial layer's own functions give: success, or a failure and why, as libserialport's
// sp_return with sp_last_error_message. The Win32 names (WinComm.h) turn it into their BOOL or
// INVALID_HANDLE_VALUE; a port (CommPort) keeps the reason of its last failed call.
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] CommResult {
public:
    static CommResult Success() { return CommResult(); }
    static CommResult Failure(std::string why) {
        CommResult result;
        result.Failed = true;
        result.Reason = std::move(why);
        return result;
    }

    bool Ok() const { return !Failed; }
    explicit operator bool() const { return Ok(); }

    // Why it failed; empty on success.
    const std::string& Why() const { return Reason; }

private:
    bool Failed = false;
    std::string Reason;
};
