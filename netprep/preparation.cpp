#include "netprep/preparation.h"

#include "core/current_device.h"
#include "core/shell.h"
#include "platform/clock.h"

#include <chrono>
#include <utility>

namespace netprep {

namespace {

using core::PrepState;
using core::StatusPage;
using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{1000};
constexpr milliseconds kAfterPreparing{1000};
constexpr milliseconds kLocalNetworkSettle{2500};
constexpr milliseconds kAfterStatic{2000};
constexpr milliseconds kOfferSettle{3000};
// Between failed probes of the device's web server: a refused connection
// returns at once, and the loop must not spin. A request ends the pause.
constexpr milliseconds kProbePause{250};

// A device address worth checking ("1.1.1" is the shortest text that could be one).
constexpr std::size_t kMinDeviceAddress = 5;

} // namespace

// Variables of one run; they start afresh with each Connect.
struct Preparation::Run {
    long adapter = 0;
    LinkState lastLink = LinkState::Unknown;
    bool pageShown = false;
    bool readyAnnounced = false;
    bool armed = false; // the periodic search is on and waits for the first OFFER
};

Preparation::Preparation(PreparationLinks links) : links_(std::move(links)) {}

Preparation::~Preparation() {
    Abandon();
}

bool Preparation::Start(long adapterIndex) {
    std::lock_guard threadLock(threadMutex_);
    if (thread_.joinable()) {
        if (running_) {
            return false;
        }
        thread_.join();
    }
    {
        std::lock_guard lock(requestMutex_);
        requests_.clear();
        stateEvent_.Reset();
        accepting_ = true;
    }
    running_ = true;
    thread_ = std::thread([this, adapterIndex] { Thread(adapterIndex); });
    return true;
}

void Preparation::RequestState(PrepState state) {
    std::lock_guard lock(requestMutex_);
    QueueRequest(state);
}

void Preparation::QueueRequest(PrepState state) {
    if (!accepting_) {
        return;
    }
    requests_.push_back(state);
    stateEvent_.Set();
}

void Preparation::OnServerEvent(std::uint64_t server, dhcpsrv::ServerEvent event,
                                const std::string& address) {
    std::lock_guard lock(requestMutex_);
    if (server != runningServer_) {
        return; // a server that is stopped or being stopped
    }
    switch (event) {
    case dhcpsrv::ServerEvent::Serving:
        QueueRequest(PrepState::ServerReady);
        break;
    case dhcpsrv::ServerEvent::AddressHeld:
        if (links_.currentDevice.SetAddressIfOther(address)) {
            QueueRequest(PrepState::NewDevice);
        }
        break;
    }
}

void Preparation::Abandon() {
    {
        std::lock_guard lock(requestMutex_);
        if (accepting_) {
            requests_.push_front(PrepState::Finished);
            stateEvent_.Set();
        }
    }
    Join();
}

void Preparation::Join() {
    std::lock_guard threadLock(threadMutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Preparation::Running() const {
    return running_;
}

std::optional<PrepState> Preparation::TakeRequest() {
    std::lock_guard lock(requestMutex_);
    if (requests_.empty()) {
        return std::nullopt;
    }
    const PrepState request = requests_.front();
    requests_.pop_front();
    // The event stays set exactly while requests wait.
    if (requests_.empty()) {
        stateEvent_.Reset();
    }
    return request;
}

PrepState Preparation::NextState(PrepState next) {
    // A change of the link the poll just saw goes first: the poll will not see
    // it again, and the requests waiting (a server's report, say) may no longer
    // hold after it.
    if (next == PrepState::CableOut || next == PrepState::LinkUp) {
        return next;
    }
    // A request replaces what the last handler chose (a repeated probe, say).
    if (const std::optional<PrepState> request = TakeRequest()) {
        return *request;
    }
    if (next != PrepState::PollLink) {
        return next;
    }
    links_.clock.WaitFor(stateEvent_, kPollInterval);
    if (const std::optional<PrepState> request = TakeRequest()) {
        return *request;
    }
    return PrepState::PollLink;
}

void Preparation::Thread(long adapterIndex) {
    Run run;
    run.adapter = adapterIndex;
    links_.discovery.StartReceiving();

    PrepState next = PrepState::PollLink;
    while (next != PrepState::Finished) {
        const PrepState state = NextState(next);
        switch (state) {
        case PrepState::PollLink:
            next = PollLink(run);
            break;
        case PrepState::CableOut:
            next = CableOut(run);
            break;
        case PrepState::LinkUp:
            next = LinkUp(run);
            break;
        case PrepState::ServerReady:
            next = ServerReady(run);
            break;
        case PrepState::CheckDeviceWeb:
            next = CheckDeviceWeb(run);
            break;
        case PrepState::NewDevice:
            run.pageShown = false;
            next = PrepState::CheckDeviceWeb;
            break;
        case PrepState::Disconnect:
            next = Disconnect(run);
            break;
        case PrepState::Finished:
            next = PrepState::Finished;
            break;
        }
    }

    // The end: later requests find no run and are dropped.
    {
        std::lock_guard lock(requestMutex_);
        accepting_ = false;
        requests_.clear();
        stateEvent_.Reset();
    }
    // Only when the run was abandoned is a server still running here.
    StopServer();
    EndSearch();
    links_.discovery.StopReceiving();
    links_.shell.HideDevicePane();
    // Last: once the menu is back a new Connect may start the next run.
    running_ = false;
    links_.shell.PostPreparationEnded();
}

void Preparation::ShowDeviceList(milliseconds settle) {
    links_.shell.PostShowStatus(StatusPage::LocalNetwork);
    // The pane clears the current device, empties the list and broadcasts a DISCOVER.
    links_.shell.ShowDevicePane();
    links_.clock.SleepFor(settle);
    if (links_.discovery.DeviceCount() > 0 &&
        links_.shell.ShownStatus() == StatusPage::LocalNetwork) {
        links_.shell.PostShowStatus(StatusPage::SelectDevice);
    }
}

PrepState Preparation::PollLink(Run& run) {
    PrepState next = PrepState::PollLink;
    const LinkState link = links_.network.LinkState(run.adapter);
    if (link != run.lastLink) {
        if (link == LinkState::CableOut) {
            next = PrepState::CableOut;
        } else if (link == LinkState::Up) {
            next = PrepState::LinkUp;
        }
        run.lastLink = link;
    }
    if (run.armed && links_.discovery.OfferSeen()) {
        // A device answered the periodic search: list the devices.
        EndSearch();
        run.armed = false;
        ShowDeviceList(kOfferSettle);
    }
    links_.shell.PostEnableConnectedCommands();
    return next;
}

PrepState Preparation::CableOut(Run& run) {
    links_.shell.PostShowStatus(StatusPage::ConnectCable);
    run.pageShown = false;
    EndSearch();
    run.armed = false;
    links_.shell.HideDevicePane();
    StopServer();
    return PrepState::PollLink;
}

PrepState Preparation::LinkUp(Run& run) {
    links_.shell.PostShowStatus(StatusPage::Preparing);
    links_.clock.SleepFor(kAfterPreparing);
    if (links_.network.PingDefaultGateway(run.adapter)) {
        // A local network: the devices are found by one search, no server.
        ShowDeviceList(kLocalNetworkSettle);
        // A listed device that matched LAST_DEVICE is current now.
        return links_.currentDevice.Address().size() >= kMinDeviceAddress ? PrepState::NewDevice
                                                                          : PrepState::PollLink;
    }
    // A direct cable, or an adapter already prepared (fixed on 169.254.1.1).
    if (links_.network.UsesDhcp(run.adapter).value_or(false)) {
        links_.shell.PostShowStatus(StatusPage::ConfiguringAdapter);
        // The repair is made pending first: a crash between the switch and a
        // later note would leave the adapter static with nothing to undo it.
        // Undoing a switch that never happened only asks for DHCP again.
        if (links_.switchedToStatic) {
            links_.switchedToStatic(run.adapter);
        }
        links_.network.SetStatic(run.adapter);
    }
    links_.clock.SleepFor(kAfterStatic);
    // A link that came up again without going out first still has its server.
    StopServer();
    if (links_.startServer) {
        std::uint64_t number = 0;
        {
            std::lock_guard lock(requestMutex_);
            number = ++runningServer_;
        }
        server_ = links_.startServer(
            [this, number](dhcpsrv::ServerEvent event, const std::string& address) {
                OnServerEvent(number, event, address);
            });
    }
    StartSearch(run);
    return PrepState::PollLink;
}

PrepState Preparation::ServerReady(Run& run) {
    // A restarted server reports again; the status is shown once per run.
    if (!run.readyAnnounced) {
        links_.shell.PostShowStatus(StatusPage::NetworkReady);
        run.readyAnnounced = true;
        StartSearch(run);
    }
    return PrepState::PollLink;
}

PrepState Preparation::CheckDeviceWeb(Run& run) {
    if (run.pageShown) {
        return PrepState::PollLink;
    }
    const core::Device device = links_.currentDevice.Get();
    if (links_.network.ProbeDeviceHttp(device.address, device.port)) {
        links_.shell.PostOpenDevicePage(core::DevicePage::Device);
        run.pageShown = true;
        return PrepState::PollLink;
    }
    links_.clock.WaitFor(stateEvent_, kProbePause);
    return PrepState::CheckDeviceWeb;
}

PrepState Preparation::Disconnect(Run& run) {
    StopServer();
    links_.shell.HideDevicePane();
    links_.shell.PostShowStatus(StatusPage::NotConnected);
    EndSearch();
    run.armed = false;
    return PrepState::Finished;
}

void Preparation::StartSearch(Run& run) {
    run.armed = true;
    links_.discovery.SetSearching(true);
    links_.discovery.SetOfferSeen(false);
}

void Preparation::EndSearch() {
    links_.discovery.SetSearching(false);
    links_.discovery.SetOfferSeen(false);
}

void Preparation::StopServer() {
    // What the server reported but the run has not handled yet is dropped with
    // it, and so is what it reports while it stops: a late "serving" would
    // announce a network whose cable is already out.
    {
        std::lock_guard lock(requestMutex_);
        ++runningServer_;
        std::erase(requests_, PrepState::ServerReady);
        // The event stays set exactly while requests wait: set with none
        // left, every wait of the run would return at once.
        if (requests_.empty()) {
            stateEvent_.Reset();
        }
    }
    // Destroying the server stops it and waits for its threads: no stop ever
    // goes to a server that has ended, and none is left running.
    server_.reset();
}

} // namespace netprep
