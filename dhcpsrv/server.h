// The DHCP server engine: the server object with its supervisor and receive
// threads, and the per-start state the request pipeline reads.
#pragma once

#include "dhcpsrv/server_events.h"
#include "dhcpsrv/wire.h"
#include "platform/address_watch.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/netif.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dhcpsrv {

inline constexpr std::size_t kMaxAdapters = 64;
inline constexpr std::size_t kRequestBuffer = 4096; // a longer datagram is cut here
inline constexpr std::size_t kReplyBuffer = 4096;
inline constexpr int kDefaultMinPacketLength = 300;

// What one start of the server serves: its listeners, the settings it read
// and where its events go. The request pipeline reads it.
struct DhcpServer {
    std::vector<std::unique_ptr<Listener>> adapters; // at most kMaxAdapters
    std::unique_ptr<WirePorts> ports;                // the listeners open in adapters' order
    bool sending = false;                            // the ports' sender is open
    std::string vendorClass;                         // at most 49 characters
    int minPacketLength = kDefaultMinPacketLength;
    EventSink events;
    platform::Clock* clock = &platform::SystemClock(); // lease ends and lease-book stamps
};

// True when the server serves this local address (bindIndex then names the
// IPBIND_n key, -1 when no key is usable at all); raises Serving on an exact
// match.
bool MatchBindAddress(const std::string& addressText, int& bindIndex, const EventSink& events);

// The IPBIND_n index under which the server serves a local address (-1 when
// no key is usable), or nullopt when it does not serve it: it serves only
// addresses of the adapter the settings name (servedAdapter; -1 for none) that
// a key selects, and nothing while no key is set (bindsConfigured).
std::optional<int> ServedBindIndex(const platform::LocalAddress& local, long servedAdapter,
                                   bool bindsConfigured, const EventSink& events);

struct BatchRequest;

// Reply length on the wire: the built length or the minimum, whichever is larger.
std::size_t WireLength(int built, int minPacketLength);

// Called with the time from a request's arrival to its reply's departure,
// for every reply sent (benchmarks); acknowledgement: the reply waited for
// the lease book's durable write.
using ReplyTimer = std::function<void(std::chrono::nanoseconds elapsed, bool acknowledgement)>;
struct ServerOptions {
    ReplyTimer replyTimer; // none: replies are not timed
};

// The DHCP server: a supervisor thread that rebuilds the settings file, serves
// every local address the IPBIND_n keys select, and restarts the serving when
// the system's addresses change or the receive thread ended on an error; a
// receive thread that answers the requests. It reaches the network only
// through the wire (SystemDhcpWire() in the program). Everything it opens is
// its own and ends with it.
class Server {
  public:
    Server(platform::Clock& clock, Wire& wire, EventSink events, ServerOptions options = {});
    ~Server(); // stops and joins
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the supervisor thread (once; a second call does nothing).
    void Start();
    // Ends the serving and joins every thread. A stop right after the start
    // is never lost: the stop event stays set and the supervisor looks at it
    // on every turn before it waits. No event is raised once the stop began.
    void Stop();

    // Reports a change of the system's IPv4 addresses: after a second without
    // further changes the server restarts.
    void NotifyAddressChange();

    // How many sleeps and waits the supervisor has begun: lets tests that drive
    // it in simulated time know when it has reacted.
    std::uint64_t SupervisorSteps() const { return steps_.load(); }

  private:
    void Supervise();
    void SuperviseServing(long adapter);
    void StartServing();
    void StopServing();
    void ReceiveLoop(DhcpServer& server);
    // What taking a datagram from a ready socket came to.
    enum class Taken : std::uint8_t { kRequest, kNone, kFailed };
    // Receives from listener i into request; a request to answer fills item
    // (its reply buffer kept).
    Taken TakeDatagram(const DhcpServer& server, int i, std::uint8_t* request,
                       BatchRequest& item) const;
    void SendReply(const DhcpServer& server, const BatchRequest& item) const;
    bool Wait(platform::Clock::Duration timeout);
    // Waits the time out; false when the server is stopped first.
    bool Settle(platform::Clock::Duration duration);

    platform::Clock& clock_;
    Wire& wire_;
    std::mutex eventMutex_;
    bool stopping_ = false; // guarded by eventMutex_
    const EventSink events_;
    const ServerOptions options_;
    platform::Event stop_{platform::Event::Mode::ManualReset};
    platform::Event change_{platform::Event::Mode::AutoReset};
    platform::Event receiveEnded_{platform::Event::Mode::AutoReset};
    platform::Event wake_{platform::Event::Mode::AutoReset};
    std::atomic<std::uint64_t> steps_{0};
    std::mutex threadMutex_; // Start against Stop
    std::thread supervisor_;
    // Only the supervisor thread changes these.
    std::unique_ptr<DhcpServer> current_;
    std::thread receiver_;
    std::unique_ptr<platform::AddressWatch> watch_;
};

} // namespace dhcpsrv
