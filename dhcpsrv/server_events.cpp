/*
 * Keeps one process-wide event callback in an atomic, so it can be set on one thread while events
 * are raised on another; with none set, raising does nothing.
 */
#include "dhcpsrv/server_events.h"

#include <atomic>

namespace dhcpsrv {
namespace {
std::atomic<ServerEventCallback> serverEventCallback{nullptr};
}

void SetServerEventCallback(ServerEventCallback callback) {
    serverEventCallback = callback;
}

void RaiseServerEvent(int event, const char* address) {
    if (const ServerEventCallback callback = serverEventCallback.load())
        callback(event, address);
}

} // namespace dhcpsrv
