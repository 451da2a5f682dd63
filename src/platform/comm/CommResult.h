// What the serial layer's own functions give: success, or a failure with its kind and why, as
// libserialport's sp_return with sp_last_error_message. The Win32 names (WinComm.h) turn it into their
// BOOL or INVALID_HANDLE_VALUE and keep kind and text as the calling thread's last error (LastError.h).
#pragma once

#include "WinCommTypes.h"

#include <string>
#include <utility>

class [[nodiscard]] CommResult {
public:
    static CommResult Success() { return CommResult(); }
    // kind is one of the ERROR_ codes (WinCommTypes.h).
    static CommResult Failure(DWORD kind, std::string why) {
        CommResult result;
        result.Kind = kind;
        result.Reason = std::move(why);
        return result;
    }
    static CommResult Failure(std::string why) { return Failure(ERROR_GEN_FAILURE, std::move(why)); }

    bool Ok() const { return Kind == ERROR_SUCCESS; }
    explicit operator bool() const { return Ok(); }

    // ERROR_SUCCESS on success.
    DWORD Code() const { return Kind; }
    // Why it failed; empty on success.
    const std::string& Why() const { return Reason; }

private:
    DWORD Kind = ERROR_SUCCESS;
    std::string Reason;
};
