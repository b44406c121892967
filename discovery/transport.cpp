#include "discovery/transport.h"

#include "core/shell.h"
#include "discovery/device_list.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"
#include "settings/settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace discovery {

std::atomic<bool> SearchingFlag{false};
std::atomic<bool> OfferSeenFlag{false};
std::atomic<bool> ReceiveStopFlag{false};

namespace {

constexpr auto kPollTimeout = std::chrono::milliseconds(500);
constexpr auto kIdleSleep = std::chrono::milliseconds(500);
constexpr int kTurnsPerDiscover = 5;
constexpr int kNotReadable = -2;

// Counts receive-loop turns over the whole run; a new thread does not reset it.
std::atomic<int> broadcastCounter{0};

std::atomic<platform::Clock*> loopClock{nullptr};
std::atomic<long> interfaceOverride{-1};

bool IsLoopback(std::uint32_t address) {
    return (address >> 24) == 127;
}

class UdpWire : public Wire {
  public:
    bool Open(bool withReceive) {
        if (withReceive) {
            Close(receive_);
            receive_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (receive_ < 0)
                return Fail("socket");
        }
        Close(send_);
        send_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (send_ < 0)
            return Fail("socket");
        const int on = 1;
        if (withReceive && ::setsockopt(receive_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            return Fail("setsockopt - SO_SOCKET ");
        if (::setsockopt(send_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            return Fail("setsockopt - SO_SOCKET ");
        if (!withReceive)
            return true;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(kProgramPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(receive_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return Fail("bind");
        return true;
    }

    void CloseAll() {
        Close(receive_);
        Close(send_);
    }

    int WaitReadable(std::chrono::milliseconds timeout) override {
        pollfd entry{receive_.load(), POLLIN, 0};
        if (entry.fd < 0) {
            errno = EBADF;
            return -1;
        }
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        return (entry.revents & POLLIN) != 0 ? 1 : kNotReadable;
    }

    long Receive(std::uint8_t* buffer, std::size_t capacity) override {
        // The sender's address is not used: the datagram names its sender.
        return ::recvfrom(receive_, buffer, capacity, 0, nullptr, nullptr);
    }

    bool Send(const std::uint8_t* bytes, std::size_t length) override {
        // The limited broadcast would leave by whatever interface the routing
        // table prefers, which may be the office network: it leaves by the
        // adapter cabled to the device, and without one it does not leave.
        const long adapter = ActiveInterface();
        char name[IF_NAMESIZE];
        if (adapter <= 0 || ::if_indextoname(static_cast<unsigned>(adapter), name) == nullptr) {
            errno = ENODEV;
            return false;
        }
        int error = 0;
        if (!platform::SendDatagram(send_, bytes, length, INADDR_BROADCAST, kDevicePort,
                                    static_cast<unsigned>(adapter), 0, error)) {
            errno = error;
            return false;
        }
        return true;
    }

  private:
    static bool Fail(const char* what) {
        std::perror(what);
        return false;
    }
    static void Close(std::atomic<int>& socket) {
        const int old = socket.exchange(-1);
        if (old >= 0)
            ::close(old);
    }
    std::atomic<int> receive_{-1};
    std::atomic<int> send_{-1};
};

UdpWire& Sockets() {
    static UdpWire sockets;
    return sockets;
}

std::atomic<Wire*> activeWire{nullptr};

Wire& CurrentWire() {
    Wire* wire = activeWire.load();
    return wire != nullptr ? *wire : Sockets();
}

platform::Clock& LoopClock() {
    platform::Clock* clock = loopClock.load();
    return clock != nullptr ? *clock : platform::SystemClock();
}

std::optional<std::uint32_t> FirstAddress(long interfaceIndex) {
    for (const platform::LocalAddress& local : platform::LocalIpv4Addresses()) {
        if (IsLoopback(local.ipv4.address) || local.ipv4.address == 0)
            continue;
        if (interfaceIndex <= 0 || local.interfaceIndex == static_cast<unsigned>(interfaceIndex))
            return local.ipv4.address;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ResolvedHostName() {
    char name[200] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const std::uint32_t result = ntohl(address->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return result;
}

bool SendDiscover() {
    // Without an own address there is nothing sensible to announce.
    const std::optional<std::uint32_t> host = HostAddress();
    if (!host) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    const auto packet = BuildDiscover(*host);
    return CurrentWire().Send(packet.data(), packet.size());
}

} // namespace

void OverrideInterface(std::optional<unsigned> index) {
    interfaceOverride = index ? static_cast<long>(*index) : -1;
}

long ActiveInterface() {
    const long overridden = interfaceOverride;
    if (overridden >= 0)
        return overridden;
    return settings::ReadIniInt(settings::kGeneral, settings::kAdapterKey, -1);
}

std::optional<std::uint32_t> HostAddress() {
    const long adapter = ActiveInterface();
    if (adapter > 0) {
        if (std::optional<std::uint32_t> own = FirstAddress(adapter))
            return own;
    }
    if (std::optional<std::uint32_t> any = FirstAddress(0))
        return any;
    return ResolvedHostName();
}

bool OpenDiscoverySockets() {
    return Sockets().Open(true);
}

bool OpenSendSocket() {
    return Sockets().Open(false);
}

void CloseDiscoverySockets() {
    Sockets().CloseAll();
}

void SetWire(Wire* wire) {
    activeWire = wire;
}

void SetDiscoveryClock(platform::Clock* clock) {
    loopClock = clock;
}

int PollReceive() {
    Wire& wire = CurrentWire();
    const int ready = wire.WaitReadable(kPollTimeout);
    if (ready == 0)
        return 0;
    if (ready == kNotReadable) {
        std::perror("FD_ISSET");
        return -1;
    }
    if (ready < 0) {
        std::perror("select");
        return -1;
    }
    std::uint8_t buffer[kReceiveBufferSize] = {};
    const long received = wire.Receive(buffer, sizeof buffer);
    if (received <= 0) {
        std::perror("recvfrom 0");
        return 1;
    }
    static const PacketHandlers handlers{HandleOffer, HandleDeviceCommand};
    DispatchPacket(static_cast<int>(received), buffer, handlers);
    return 1;
}

void ReceiveThread() {
    while (!ReceiveStopFlag) {
        if (++broadcastCounter >= kTurnsPerDiscover) {
            broadcastCounter = 0;
            if (SearchingFlag)
                SendDiscover();
        }
        if (PollReceive() <= 0)
            LoopClock().SleepFor(kIdleSleep);
    }
}

bool BroadcastDiscover() {
    ClearDeviceList();
    Devices().RequestClearPanel();
    return SendDiscover();
}

bool SendCommand(const std::string& deviceAddress, std::uint8_t code, std::uint16_t parameter) {
    const std::optional<std::uint32_t> host = HostAddress();
    if (!host) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    const auto packet = BuildCommand(platform::FormatIpv4(*host), deviceAddress, code, parameter);
    if (!packet) {
        errno = EINVAL;
        return false;
    }
    return CurrentWire().Send(packet->data(), packet->size());
}

void HandleOffer(const Offer& offer) {
    if (SearchingFlag) {
        OfferSeenFlag = true;
        return;
    }
    AddOrReplaceDevice(offer.address, offer.location, offer.serial, offer.type, offer.mac,
                       offer.port);
}

void HandleDeviceCommand(const DeviceCommand& command) {
    if (command.code != CMD_RECORD_VOICE)
        return;
    if (core::Shell* shell = core::CurrentShell())
        shell->RequestVoiceMessage(command.url, command.partName, command.seconds, command.sender);
}

} // namespace discovery
