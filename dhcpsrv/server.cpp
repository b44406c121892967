#include "dhcpsrv/server.h"

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/request.h"
#include "dhcpsrv/server_events.h"
#include "platform/address_watch.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace dhcpsrv {
namespace {

constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
constexpr std::size_t kVendorClassBuffer = 50;
constexpr platform::Clock::Duration kSettle{1000};
// An infinite wait is a series of long ones, so simulated time never overflows.
constexpr platform::Clock::Duration kLongWait = std::chrono::hours(1);

// The running server and its receive thread; only the server thread changes them.
std::mutex serverMutex;
std::unique_ptr<DhcpServer> currentServer;
std::thread receiveThread;

std::atomic<ReplyTimer> replyTimer{nullptr};

// The server thread's events, published while it runs.
struct Published {
    platform::Event* stop = nullptr;
    platform::Event* change = nullptr;
    platform::Event* wake = nullptr;
};
std::mutex publishMutex;
Published published;

void Publish(const Published& events) {
    std::lock_guard lock(publishMutex);
    published = events;
}

// The server's sockets bind to the wildcard address on one interface each,
// because a socket bound to a unicast address never sees the clients'
// broadcasts here.
void SetUpSocket(AdapterSocket& adapter) {
    int error = 0;
    adapter.socket = platform::OpenUdpSocket(error);
    if (adapter.socket < 0) {
        adapter.lastError = error;
        TRACE_IF_ENABLED("socket returns with error %d\r\n", error);
        return;
    }
    if (!platform::SetReuseAddress(adapter.socket, error))
        TRACE_IF_ENABLED("setsockopt SO_REUSEADDR returns with error %d\r\n", error);
    if (!platform::SetBroadcast(adapter.socket, error))
        TRACE_IF_ENABLED("setsockopt SO_BROADCAST returns with error %d\r\n", error);
    bool ok = true;
    if (adapter.broadcastSender) {
        // It only sends: requests from interfaces we do not serve must not pile up in it.
        if (!platform::DiscardIncoming(adapter.socket, error)) {
            TRACE_IF_ENABLED("setsockopt SO_ATTACH_FILTER returns with error %d\r\n", error);
            ok = false;
        }
    } else {
        // Without these the socket would hear other interfaces, or could not tell them apart.
        if (!platform::BindToInterface(adapter.socket, adapter.interfaceIndex, error)) {
            TRACE_IF_ENABLED("setsockopt SO_BINDTODEVICE returns with error %d\r\n", error);
            ok = false;
        } else if (!platform::EnablePacketInfo(adapter.socket, error)) {
            TRACE_IF_ENABLED("setsockopt IP_PKTINFO returns with error %d\r\n", error);
            ok = false;
        }
    }
    if (ok && !platform::BindUdp(adapter.socket, 0, adapter.port, error)) {
        TRACE_IF_ENABLED("bind returns with error %d\r\n", error);
        ok = false;
    }
    if (!ok) {
        adapter.lastError = error;
        platform::CloseSocket(adapter.socket);
        adapter.socket = -1;
    }
}

bool AnyBindConfigured() {
    for (int i = 0; i < kMaxBinds; ++i) {
        if (!ReadBindAddress(i).empty())
            return true;
    }
    return false;
}

// Which adapter answers a datagram that socket i received, if any. A
// broadcast reaches every socket of its interface and is taken by the first;
// a unicast belongs to the adapter with that address on that interface.
std::optional<int> HandlingAdapter(const DhcpServer& server, int i,
                                   const platform::Arrival& arrival) {
    const unsigned interface = server.adapters[static_cast<std::size_t>(i)]->interfaceIndex;
    if (arrival.interfaceIndex != 0 && arrival.interfaceIndex != interface)
        return std::nullopt;
    int first = -1;
    for (int j = 0; j < server.adapterCount; ++j) {
        const AdapterSocket& adapter = *server.adapters[static_cast<std::size_t>(j)];
        if (adapter.interfaceIndex != interface)
            continue;
        if (first < 0)
            first = j;
        if (ntohl(adapter.address) == arrival.destination)
            return j;
    }
    bool broadcast = arrival.destination == kLimitedBroadcast;
    for (int j = 0; j < server.adapterCount && !broadcast; ++j) {
        const AdapterSocket& adapter = *server.adapters[static_cast<std::size_t>(j)];
        broadcast = adapter.interfaceIndex == interface && adapter.mask != 0 &&
                    arrival.destination == (ntohl(adapter.address) | ~adapter.mask);
    }
    if (broadcast && first == i)
        return i;
    return std::nullopt;
}

void ReceiveLoop(DhcpServer* server) {
    if (!server->broadcastSender || server->adapterCount == 0)
        return;
    std::vector<int> fds;
    for (int i = 0; i < server->adapterCount; ++i)
        fds.push_back(server->adapters[static_cast<std::size_t>(i)]->socket);
    std::vector<std::uint8_t> request(kRequestBuffer);
    std::vector<std::uint8_t> reply(kReplyBuffer);
    std::vector<bool> ready;
    while (platform::WaitReadable(fds, server->wakeFd, ready)) {
        for (int i = 0; i < server->adapterCount; ++i) {
            if (!ready[static_cast<std::size_t>(i)])
                continue;
            const trace::Batch batch; // the request's trace lines reach the file in one write
            platform::Arrival arrival;
            int error = 0;
            const long n = platform::ReceiveDatagram(fds[static_cast<std::size_t>(i)],
                                                     request.data(), kReplyBuffer, arrival, error);
            const auto arrived = std::chrono::steady_clock::now();
            if (n < 0) {
                TRACE_IF_ENABLED("recvfrom returns with error %d\r\n", error);
                return;
            }
            const std::optional<int> handler = HandlingAdapter(*server, i, arrival);
            if (!handler)
                continue; // another local address, or another socket's copy of a broadcast
            const AdapterSocket& adapter = *server->adapters[static_cast<std::size_t>(*handler)];
            TRACE_IF_ENABLED("Adapter %d [%s] has recognized an incoming request\r\n", *handler,
                             adapter.addressText.c_str());
            std::fill(request.begin() + n, request.end(), std::uint8_t{255});
            std::fill(reply.begin(), reply.end(), std::uint8_t{0});
            const int built = ProcessRequest(*server, *handler, request.data(), reply.data(),
                                             ntohl(adapter.address));
            if (built <= 0) {
                TRACE_IF_ENABLED("Request ignored\r\n");
                continue;
            }
            TRACE_IF_ENABLED("Sending a response to the client\r\n");
            std::uint32_t giaddr = 0;
            std::memcpy(&giaddr, reply.data() + 24, 4);
            const AdapterSocket& sender = *server->broadcastSender;
            const std::uint16_t port =
                giaddr != 0 && sender.broadcastSender ? kServerPort : kClientPort;
            if (!platform::SendDatagram(
                    sender.socket, reply.data(), WireLength(built, server->minPacketLength),
                    kLimitedBroadcast, port, adapter.interfaceIndex, ntohl(adapter.address), error))
                TRACE_IF_ENABLED("sendto returns with error %d\r\n", error);
            else if (const ReplyTimer timer = replyTimer.load())
                timer(std::chrono::steady_clock::now() - arrived);
        }
    }
}

// Ends the receive thread and closes every socket of the current server.
void ShutDownCurrentServer() {
    std::lock_guard lock(serverMutex);
    if (!currentServer)
        return;
    platform::Wake(currentServer->wakeFd);
    if (receiveThread.joinable())
        receiveThread.join();
    for (int i = 0; i < currentServer->adapterCount; ++i)
        platform::CloseSocket(currentServer->adapters[static_cast<std::size_t>(i)]->socket);
    if (currentServer->broadcastSender)
        platform::CloseSocket(currentServer->broadcastSender->socket);
    platform::CloseSocket(currentServer->wakeFd);
    currentServer.reset();
    TRACE_IF_ENABLED("DHCP Server terminated\r\n");
}

// Steps of the supervisor, for tests that drive it in simulated time.
std::atomic<std::uint64_t> supervisorSteps{0};

bool Wait(platform::Clock& clock, platform::Event& wake, platform::Clock::Duration timeout) {
    ++supervisorSteps;
    return clock.WaitFor(wake, timeout);
}

void Sleep(platform::Clock& clock, platform::Clock::Duration duration) {
    ++supervisorSteps;
    clock.SleepFor(duration);
}

} // namespace

void SetReplyTimer(ReplyTimer timer) {
    replyTimer = timer;
}

std::uint64_t SupervisorSteps() {
    return supervisorSteps.load();
}

std::size_t WireLength(int built, int minPacketLength) {
    const int length = std::max(built, std::min(minPacketLength, static_cast<int>(kReplyBuffer)));
    return static_cast<std::size_t>(length);
}

int MatchBindAddress(const std::string& text, int& bindIndex) {
    bindIndex = -1;
    int usable = 0;
    for (int i = 0; i < kMaxBinds; ++i) {
        const std::string bind = ReadBindAddress(i);
        if (bind.empty())
            continue;
        ++usable;
        if (bind == text) {
            bindIndex = i;
            RaiseServerEvent(1, nullptr);
            return 1;
        }
        if (bind.compare(0, 7, text, 0, 7) == 0) {
            bindIndex = i;
            return 1;
        }
    }
    return usable == 0 ? 1 : 0;
}

void StartServer() {
    auto server = std::make_unique<DhcpServer>();
    TRACE_IF_ENABLED("DHCP Server started\r\n");
    server->wakeFd = platform::OpenWaker();
    server->vendorClass = settings::ReadIniString(kSettings, "VENDORCLASS", "", kVendorClassBuffer);
    if (!server->vendorClass.empty())
        TRACE_IF_ENABLED("Only performing auto-configuration for clients with Vendor Class: %s\r\n",
                         server->vendorClass.c_str());
    server->minPacketLength =
        std::min(settings::ReadIniInt(kSettings, "MINPACKETLENGTH", kDefaultMinPacketLength), 4096);

    // Without any IPBIND key every local address would be served, the office
    // network included: that only happens when the rebuild found no adapter,
    // and then nothing is served.
    const bool bindsConfigured = AnyBindConfigured();
    if (!bindsConfigured)
        TRACE_IF_ENABLED("No IPBIND address configured: no adapter served\r\n");
    int k = 0;
    for (const platform::LocalAddress& local : platform::LocalIpv4Addresses()) {
        const int adapterNumber = k++;
        const std::string text = platform::FormatIpv4(local.ipv4.address);
        int bindIndex = -1;
        if (bindsConfigured && MatchBindAddress(text, bindIndex)) {
            if (server->adapterCount == kMaxAdapters)
                continue; // the tables are full
            auto adapter = std::make_unique<AdapterSocket>();
            adapter->address = htonl(local.ipv4.address);
            adapter->addressText = text;
            adapter->interfaceIndex = local.interfaceIndex;
            adapter->mask = local.ipv4.mask;
            SetUpSocket(*adapter);
            if (adapter->socket < 0)
                continue;
            TRACE_IF_ENABLED("Adapter %d with IP address %s found\r\n", adapterNumber,
                             text.c_str());
            const auto slot = static_cast<std::size_t>(server->adapterCount++);
            server->adapters[slot] = std::move(adapter);
            server->bindIndexes[slot] = bindIndex;
        } else if (text == "127.0.0.1" || text.rfind("169.254", 0) == 0) {
            TRACE_IF_ENABLED("Adapter %d with IP address %s found but not used\r\n", adapterNumber,
                             text.c_str());
        } else {
            TRACE_IF_ENABLED("Adapter %d with IP address %s found but not used", adapterNumber,
                             text.c_str());
            TRACE_IF_ENABLED("Release IP address");
        }
    }
    if (server->adapterCount > 0) {
        auto sender = std::make_unique<AdapterSocket>();
        sender->addressText = "0.0.0.0";
        sender->broadcastSender = true;
        SetUpSocket(*sender);
        if (sender->socket >= 0)
            server->broadcastSender = std::move(sender);
    }
    std::lock_guard lock(serverMutex);
    currentServer = std::move(server);
    receiveThread = std::thread(ReceiveLoop, currentServer.get());
}

void StopServer() {
    ShutDownCurrentServer();
}

void ServerSupervisor(platform::Event& stop, platform::Clock& clock) {
    platform::Event change(platform::Event::Mode::AutoReset);
    platform::Event wake(platform::Event::Mode::AutoReset);
    Publish({&stop, &change, &wake});
    {
        // Without the subscription the server simply never restarts on changes.
        platform::AddressWatch watch(&NotifyAddressChange);
        const long adapter = settings::ReadIniInt(settings::kGeneral, settings::kAdapterKey, -1);
        ConfigureIniFile(adapter);
        Sleep(clock, kSettle);
        StartServer();

        std::optional<platform::Clock::Duration> timeout; // none: wait without limit
        while (!stop.IsSet()) {
            const bool woken = Wait(clock, wake, timeout.value_or(kLongWait));
            if (stop.IsSet())
                break;
            if (woken) {
                if (change.TryTake())
                    timeout = kSettle; // every further change starts the second anew
                continue;
            }
            if (!timeout)
                continue;
            ShutDownCurrentServer();
            Sleep(clock, kSettle);
            ConfigureIniFile(adapter);
            Sleep(clock, kSettle);
            StartServer();
            timeout.reset();
        }
        ShutDownCurrentServer();
    }
    Publish({});
}

void ServerThreadEntry(platform::Clock& clock) {
    platform::Event stop(platform::Event::Mode::ManualReset);
    ServerSupervisor(stop, clock);
}

bool SignalServerStop() {
    std::lock_guard lock(publishMutex);
    if (published.stop == nullptr)
        return false;
    published.stop->Set();
    published.wake->Set();
    return true;
}

void NotifyAddressChange() {
    std::lock_guard lock(publishMutex);
    if (published.change == nullptr)
        return;
    published.change->Set();
    published.wake->Set();
}

ServerThread::ServerThread(platform::Clock& clock)
    : thread_([this, &clock] { ServerSupervisor(stop_, clock); }) {}

ServerThread::~ServerThread() {
    Stop();
}

void ServerThread::Stop() {
    stop_.Set();
    {
        // Wakes the wait if the thread already waits; if not, it sees the stop first.
        std::lock_guard lock(publishMutex);
        if (published.stop == &stop_)
            published.wake->Set();
    }
    if (thread_.joinable())
        thread_.join();
}

} // namespace dhcpsrv
