#include "HandleRegistry.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

// Handles are FIRST_HANDLE + STEP * n: never null, and never INVALID_HANDLE_VALUE (all ones is not
// a multiple of STEP).
constexpr std::uintptr_t FIRST_HANDLE = 0x1000;
constexpr std::uintptr_t STEP = 4;

// Ports are opened on helper threads and used and closed on the program's thread: the map is locked.
// The registry goes at process end (after main returns or exit) and takes every port still open with
// it: the program does not close its port when it ends, yet its locks, exclusive mode and lock file
// must go.
struct Registry {
    std::mutex Lock;
    std::uintptr_t Next = FIRST_HANDLE;
    std::unordered_map<std::uintptr_t, std::shared_ptr<CommPort>> Ports;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::uintptr_t KeyOf(HANDLE handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

} // namespace

HANDLE RegisterPort(std::shared_ptr<CommPort> port) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.Lock);
    const std::uintptr_t key = registry.Next;
    registry.Next += STEP;
    registry.Ports.emplace(key, std::move(port));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<CommPort> FindPort(HANDLE handle) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.Lock);
    const auto found = registry.Ports.find(KeyOf(handle));
    return found != registry.Ports.end() ? found->second : nullptr;
}

std::shared_ptr<CommPort> UnregisterPort(HANDLE handle) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.Lock);
    const auto found = registry.Ports.find(KeyOf(handle));
    if (found == registry.Ports.end())
        return nullptr;
    std::shared_ptr<CommPort> port = std::move(found->second);
    registry.Ports.erase(found);
    return port;
}
