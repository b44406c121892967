// Stand-ins for what the preparation machine drives: they write what is done
// to one shared log, in order, so a test reads the whole course at once.
#pragma once

#include "core/current_device.h"
#include "core/shell.h"
#include "netprep/preparation.h"
#include "netprep/preparation_ports.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class PrepLog {
  public:
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Entries since the last Take.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> taken(entries_.begin() + static_cast<long>(taken_),
                                       entries_.end());
        taken_ = entries_.size();
        return taken;
    }
    int Count(const std::string& entry) {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const std::string& e : entries_) {
            count += e == entry ? 1 : 0;
        }
        return count;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
    std::size_t taken_ = 0;
};

// The window as the machine sees it: statuses apply at once, the pane clears
// the current device as the window's does.
class PrepShell : public core::Shell {
  public:
    PrepShell(PrepLog& log, core::CurrentDevice* current = nullptr)
        : log_(log), current_(current) {}
    void PostShowStatus(core::StatusPage status) override {
        page_ = core::ResourceId(status);
        log_.Add("status " + std::to_string(core::ResourceId(status)));
    }
    void PostOpenDevicePage(core::DevicePage page) override {
        page_ = 1;
        log_.Add("page " + std::to_string(static_cast<int>(page)));
    }
    void PostPreparationEnded() override { log_.Add("ended"); }
    void PostEnableConnectedCommands() override { ++enables; }
    std::optional<core::StatusPage> ShownStatus() override {
        const int page = page_;
        return page > 1 ? std::optional(static_cast<core::StatusPage>(page)) : std::nullopt;
    }
    void SelectDevice(const std::string& address, std::uint16_t port) override {
        log_.Add("select " + address + " " + std::to_string(port));
    }
    void ShowDevicePane() override {
        if (current_ != nullptr) {
            current_->Set({"", 80});
        }
        log_.Add("show pane");
    }
    void HideDevicePane() override { log_.Add("hide pane"); }
    void RequestVoiceMessage(const std::string&, const std::string&, std::uint16_t,
                             const std::string&) override {}

    std::atomic<int> enables{0};

  private:
    PrepLog& log_;
    core::CurrentDevice* current_;
    std::atomic<int> page_{-1};
};

class FakeNetwork : public netprep::NetworkPort {
  public:
    explicit FakeNetwork(PrepLog& log) : log_(log) {}
    netprep::LinkState LinkState(long) override {
        const netprep::LinkState state = link;
        if (linkHook) {
            linkHook();
        }
        return state;
    }
    bool PingDefaultGateway(long) override {
        log_.Add(gatewayAnswers ? "ping answered" : "ping unanswered");
        return gatewayAnswers;
    }
    std::optional<bool> UsesDhcp(long) override { return usesDhcp; }
    void SetStatic(long index) override { log_.Add("static " + std::to_string(index)); }
    bool ProbeDeviceHttp(const std::string& address, std::uint16_t port) override {
        ++probes;
        if (probeHook) {
            probeHook();
        }
        return webUp && address == webAddress && port == webPort;
    }

    std::atomic<netprep::LinkState> link{netprep::LinkState::Unknown};
    std::atomic<bool> gatewayAnswers{false};
    std::atomic<bool> usesDhcp{true};
    std::atomic<bool> webUp{false};
    std::string webAddress = "169.254.1.2"; // set before the run
    std::uint16_t webPort = 80;
    std::atomic<int> probes{0};
    std::function<void()> probeHook; // set before the run
    std::function<void()> linkHook;  // set while the machine waits

  private:
    PrepLog& log_;
};

class FakeDiscovery : public netprep::DiscoveryPort {
  public:
    explicit FakeDiscovery(PrepLog& log) : log_(log) {}
    void StartReceiving() override { log_.Add("receive on"); }
    void StopReceiving() override { log_.Add("receive off"); }
    void SetSearching(bool on) override {
        if (on != searching) {
            log_.Add(on ? "search on" : "search off");
        }
        searching = on;
    }
    bool OfferSeen() override { return offerSeen; }
    void SetOfferSeen(bool seen) override { offerSeen = seen; }
    std::size_t DeviceCount() override { return devices; }

    std::atomic<bool> searching{false};
    std::atomic<bool> offerSeen{false};
    std::atomic<std::size_t> devices{0};

  private:
    PrepLog& log_;
};

// Servers that log their start and their stop.
class FakeServers {
  public:
    explicit FakeServers(PrepLog& log) : log_(log) {}
    netprep::ServerStarter Starter() {
        return [this](dhcpsrv::EventSink events) -> std::unique_ptr<netprep::RunningServer> {
            const int number = ++started_;
            {
                std::lock_guard lock(mutex_);
                sink_ = std::move(events);
            }
            log_.Add("server " + std::to_string(number) + " start");
            return std::make_unique<Server>(log_, number, onStop);
        };
    }
    // Raises an event as the last started server's thread would.
    void Raise(dhcpsrv::ServerEvent event, const std::string& address = {}) {
        dhcpsrv::EventSink sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        dhcpsrv::Raise(sink, event, address);
    }

    // Runs on each stop, before the stop ends (set before the run): what a
    // server's thread does while the machine waits for it.
    std::function<void()> onStop;

  private:
    class Server : public netprep::RunningServer {
      public:
        Server(PrepLog& log, int number, std::function<void()> onStop)
            : log_(log), number_(number), onStop_(std::move(onStop)) {}
        ~Server() override {
            if (onStop_) {
                onStop_();
            }
            log_.Add("server " + std::to_string(number_) + " stop");
        }

      private:
        PrepLog& log_;
        int number_;
        std::function<void()> onStop_;
    };
    PrepLog& log_;
    std::mutex mutex_;
    dhcpsrv::EventSink sink_;
    std::atomic<int> started_{0};
};

// Everything a machine needs, over fakes; for window tests that only need a
// machine to exist (the link is never up there).
struct InertPreparation {
    explicit InertPreparation(core::Shell& shell, platform::Clock& clock)
        : network(log), discovery(log), servers(log),
          preparation(netprep::PreparationLinks{shell, clock, discovery, current, network,
                                                servers.Starter(), nullptr}) {}
    PrepLog log;
    core::CurrentDevice current;
    FakeNetwork network;
    FakeDiscovery discovery;
    FakeServers servers;
    netprep::Preparation preparation;
};

} // namespace testsupport
