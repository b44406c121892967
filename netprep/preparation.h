// The preparation machine: one run per Connect, from the link watch through
// the static address, the DHCP server and the device search to the device
// page, until Disconnect. Other threads reach it only through requests.
#pragma once

#include "core/prep_state.h"
#include "dhcpsrv/server_events.h"
#include "netprep/preparation_ports.h"
#include "platform/event.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace core {
class Shell;
class CurrentDevice;
} // namespace core
namespace platform {
class Clock;
}

namespace netprep {

// What the machine drives; everything must outlive the Preparation.
struct PreparationLinks {
    core::Shell& shell;
    platform::Clock& clock;
    DiscoveryPort& discovery;
    core::CurrentDevice& currentDevice;
    NetworkPort& network;
    ServerStarter startServer;
    // Called just before the adapter is switched to the static address: the
    // repair at exit (and after a crash) must give it back to automatic addressing.
    std::function<void(long index)> switchedToStatic;
};

class Preparation {
  public:
    explicit Preparation(PreparationLinks links);
    ~Preparation(); // abandons a run still going
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

    // Starts the run for the adapter; false when one is still going.
    bool Start(long adapterIndex);
    // Queues a request and wakes the run. Requests are handled in the order
    // they came, none is lost; they are dropped when no run is going.
    void RequestState(core::PrepState state);
    // Ends a run still going, without the Disconnect steps (the program is
    // closing), and waits for it.
    void Abandon();
    // Waits until the run's thread has ended.
    void Join();
    bool Running() const;

  private:
    struct Run;
    // The caller holds requestMutex_.
    void QueueRequest(core::PrepState state);
    // The running DHCP server's events (its threads): Serving asks for
    // ServerReady, an address other than the current device's makes it current
    // and asks for NewDevice. Events of a server stopped since are dropped.
    void OnServerEvent(std::uint64_t server, dhcpsrv::ServerEvent event,
                       const std::string& address);
    void Thread(long adapterIndex);
    std::optional<core::PrepState> TakeRequest();
    core::PrepState NextState(core::PrepState next);
    core::PrepState PollLink(Run& run);
    core::PrepState CableOut(Run& run);
    core::PrepState LinkUp(Run& run);
    core::PrepState ServerReady(Run& run);
    core::PrepState CheckDeviceWeb(Run& run);
    core::PrepState Disconnect(Run& run);
    void ShowDeviceList(std::chrono::milliseconds settle);
    void StartSearch(Run& run);
    void EndSearch();
    void StopServer();

    PreparationLinks links_;
    platform::Event stateEvent_{platform::Event::Mode::ManualReset};
    std::mutex requestMutex_;
    std::deque<core::PrepState> requests_;
    bool accepting_ = false;          // a run takes requests
    std::uint64_t runningServer_ = 0; // the number of the server whose events count
    std::mutex threadMutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::unique_ptr<RunningServer> server_; // only the run's thread changes it
};

} // namespace netprep
