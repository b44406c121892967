// The DHCP server engine: a server thread that rebuilds the settings file,
// serves every local address the IPBIND_n keys select and restarts when the
// system's addresses change, and a receive thread that answers the requests.
#pragma once

#include "platform/clock.h"
#include "platform/event.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace dhcpsrv {

inline constexpr int kMaxAdapters = 64;
inline constexpr std::size_t kRequestBuffer = 4097; // received data, then 255 to the end
inline constexpr std::size_t kReplyBuffer = 4096;
inline constexpr int kDefaultMinPacketLength = 300;
inline constexpr std::uint16_t kServerPort = 67;
inline constexpr std::uint16_t kClientPort = 68;

struct AdapterSocket {
    int socket = -1;
    std::uint16_t port = kServerPort;
    std::uint32_t address = 0; // network byte order; 0 for the broadcast sender
    std::string addressText;   // also the server identifier
    unsigned interfaceIndex = 0;
    std::uint32_t mask = 0; // host order, to recognise the subnet's broadcast
    int lastError = 0;
    bool broadcastSender = false;
};

struct DhcpServer {
    std::array<std::unique_ptr<AdapterSocket>, kMaxAdapters> adapters;
    std::array<int, kMaxAdapters> bindIndexes{};
    int adapterCount = 0;
    std::unique_ptr<AdapterSocket> broadcastSender;
    std::string vendorClass; // at most 49 characters
    int minPacketLength = kDefaultMinPacketLength;
    int wakeFd = -1; // ends the receive thread's wait
};

// 1 when the server serves this local address (bindIndex then names the
// IPBIND_n key, -1 when no key is usable at all); raises event 1 on an exact
// match.
int MatchBindAddress(const std::string& addressText, int& bindIndex);

// Reads the settings, opens the adapter sockets and starts the receive thread.
void StartServer();
// Ends the receive thread, closes every socket, forgets the server.
void StopServer();

// Reply length on the wire: the built length or the minimum, whichever is larger.
std::size_t WireLength(int built, int minPacketLength);

// The server thread's body: returns when the stop event is set.
void ServerSupervisor(platform::Event& stop, platform::Clock& clock);

// Thread function: creates and publishes the stop event, runs the supervisor.
void ServerThreadEntry(platform::Clock& clock = platform::SystemClock());

// Sets the published stop event; false when no server thread runs. The event
// is only ever set while its thread still has it.
bool SignalServerStop();

// Reports a change of the system's IPv4 addresses to the running server thread.
void NotifyAddressChange();

// Called with the time from a request's arrival to its reply's departure,
// for every reply sent (benchmarks); null for none.
using ReplyTimer = void (*)(std::chrono::nanoseconds elapsed);
void SetReplyTimer(ReplyTimer timer);

// How many sleeps and waits the supervisor has begun: lets tests that drive it
// in simulated time know when it has reacted.
std::uint64_t SupervisorSteps();

// Owner of one server thread: Stop (or destruction) sets its stop event and
// joins, so a stop right after the start is never lost.
class ServerThread {
  public:
    explicit ServerThread(platform::Clock& clock = platform::SystemClock());
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;
    void Stop();

  private:
    platform::Event stop_{platform::Event::Mode::ManualReset};
    std::thread thread_;
};

} // namespace dhcpsrv
