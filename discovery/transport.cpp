/*
 * Carries WDLP over two UDP broadcast sockets and runs the receive thread that sends DISCOVER
 * while searching and routes incoming packets. UdpWire opens, waits on, reads and sends through
 * the real sockets; Transport reaches the network only through the Wire interface. Each loop turn
 * may send a DISCOVER, then PollReceive waits for one datagram, drops it by arrival interface or
 * sender, and passes it to DispatchPacket, whose handlers list OFFERs or forward voice requests to
 * the shell. The adapter index and the host address are looked up anew for every datagram.
 */
#include "discovery/transport.h"

#include "core/shell.h"
#include "discovery/texts.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"
#include "trace/trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace discovery {
namespace {

// An idle or failed turn waits up to 500 ms in poll and then sleeps another 500 ms, so with five
// turns per DISCOVER a quiet search sends one about every five seconds.
constexpr auto kPollTimeout = std::chrono::milliseconds(500);
constexpr auto kIdleSleep = std::chrono::milliseconds(500);
constexpr int kTurnsPerDiscover = 5;

bool IsLoopback(std::uint32_t address) {
    return (address >> 24) == 127;
}

// Interfaces are taken in the order LocalIpv4Addresses reports them; the first with a non-zero,
// non-loopback address wins.
std::optional<std::uint32_t> FirstAddressOfAnyInterface() {
    for (const platform::LocalAddress& local : platform::LocalIpv4Addresses()) {
        if (!IsLoopback(local.ipv4.address) && local.ipv4.address != 0) {
            return local.ipv4.address;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ResolvedHostName() {
    char name[200] = {};
    // One byte less than the buffer is passed and the buffer starts zeroed, so the name stays
    // terminated even when cut short. Only the first IPv4 result is used.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const std::uint32_t result = ntohl(address->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return result;
}

platform::UniqueFd BroadcastSocket() {
    return platform::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

} // namespace

// Each failure returns at once with the failing call's text and errno; sockets opened before it
// stay held in the members.
platform::SysStatus UdpWire::Open(Sockets sockets) {
    const bool withReceive = sockets == Sockets::ReceiveAndSend;
    if (withReceive) {
        receive_ = BroadcastSocket();
        if (!receive_) {
            return platform::SysFailure{texts::kSocket, errno};
        }
    }
    send_ = BroadcastSocket();
    if (!send_) {
        return platform::SysFailure{texts::kSocket, errno};
    }
    const int on = 1;
    if (withReceive &&
        ::setsockopt(receive_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return platform::SysFailure{texts::kSetBroadcast, errno};
    }
    if (::setsockopt(send_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return platform::SysFailure{texts::kSetBroadcast, errno};
    }
    // SendOnly stops here, with neither packet info nor bind, so the program port stays free for
    // another process.
    if (!withReceive) {
        return {};
    }
    // Packet info makes every received datagram report its arrival interface, which PollReceive
    // compares with the adapter in use.
    if (const platform::SysStatus info = platform::EnablePacketInfo(receive_.Get()); !info) {
        return platform::SysFailure{texts::kSetPacketInfo, info.Error()};
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kProgramPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(receive_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return platform::SysFailure{texts::kBind, errno};
    }
    return {};
}

void UdpWire::Close() {
    receive_.Reset();
    send_.Reset();
}

platform::SysResult<WaitResult> UdpWire::WaitReadable(std::chrono::milliseconds timeout) {
    if (!receive_) {
        return platform::SysFailure{"poll", EBADF}; // as poll says of a socket that is not open
    }
    pollfd entry{receive_.Get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
        return platform::SysFailure{"poll", errno};
    }
    if (ready == 0) {
        return WaitResult::TimedOut;
    }
    // A positive poll result without POLLIN means only an error or hang-up flag was set, reported
    // as NotReadable.
    return (entry.revents & POLLIN) != 0 ? WaitResult::Readable : WaitResult::NotReadable;
}

platform::SysResult<std::size_t> UdpWire::Receive(std::uint8_t* buffer, std::size_t capacity,
                                                  DatagramOrigin& origin) {
    platform::Arrival arrival;
    platform::SysResult<std::size_t> received =
        platform::ReceiveDatagram(receive_.Get(), buffer, capacity, arrival);
    // origin is written on every call, failed or not; PollReceive reads it only after a
    // successful, non-empty receive.
    origin = {arrival.source, static_cast<long>(arrival.interfaceIndex)};
    return received;
}

platform::SysStatus UdpWire::Send(const std::uint8_t* bytes, std::size_t length,
                                  long interfaceIndex) {
    // The limited broadcast would leave by whatever interface the routing
    // table prefers, which may be the office network: it leaves by the
    // adapter cabled to the device, and without one it does not leave.
    char name[IF_NAMESIZE];
    // if_indextoname only checks that the interface still exists; the name is not used. A missing
    // or non-positive index fails with ENODEV and nothing is sent.
    if (interfaceIndex <= 0 ||
        ::if_indextoname(static_cast<unsigned>(interfaceIndex), name) == nullptr) {
        return platform::SysFailure{texts::kSend, ENODEV};
    }
    if (const platform::SysStatus sent =
            platform::SendDatagram(send_.Get(), bytes, length, INADDR_BROADCAST, kDevicePort,
                                   static_cast<unsigned>(interfaceIndex), 0);
        !sent) {
        return platform::SysFailure{texts::kSend, sent.Error()};
    }
    return {};
}

Transport::Transport(Wire& wire, platform::Clock& clock, DeviceCollector& devices,
                     core::Shell* shell, InterfaceSource activeInterface, DiagnosticSink diagnostic)
    : wire_(wire), clock_(clock), devices_(devices), shell_(shell),
      activeInterface_(std::move(activeInterface)), diagnostic_(std::move(diagnostic)) {}

Transport::~Transport() {
    // Joining here keeps the receive thread from running on after the members it uses are
    // destroyed.
    Stop();
}

void Transport::Start() {
    std::lock_guard lock(threadMutex_);
    if (receiver_.joinable()) {
        return;
    }
    // Cleared before the thread starts, so a stop requested earlier does not end the new loop at
    // once; while the thread is still joinable a second Start does nothing.
    stopRequested_ = false;
    receiver_ = std::thread([this] { ReceiveLoop(); });
}

void Transport::RequestStop() {
    stopRequested_ = true;
}

void Transport::Stop() {
    // Holding threadMutex_ keeps Start from launching a thread during the join, which lasts until
    // the loop's current turn ends.
    std::lock_guard lock(threadMutex_);
    stopRequested_ = true;
    if (receiver_.joinable()) {
        receiver_.join();
    }
}

void Transport::Note(const std::string& line) const {
    if (diagnostic_) {
        diagnostic_(line);
    }
}

long Transport::ActiveInterface() const {
    return activeInterface_ ? activeInterface_() : -1;
}

std::optional<std::uint32_t> Transport::HostAddress() const {
    const long adapter = ActiveInterface();
    if (adapter > 0) {
        // The address the adapter is known by everywhere else in the program.
        const std::optional<platform::AddressRecord> own =
            platform::AdapterAddress(static_cast<unsigned>(adapter));
        if (own && own->address != 0 && !IsLoopback(own->address)) {
            return own->address;
        }
    }
    // Reached when no adapter is in use or it has no usable address.
    if (std::optional<std::uint32_t> any = FirstAddressOfAnyInterface()) {
        return any;
    }
    return ResolvedHostName();
}

platform::SysStatus Transport::SendDatagram(const std::uint8_t* bytes, std::size_t length) {
    return wire_.Send(bytes, length, ActiveInterface());
}

platform::SysStatus Transport::SendDiscover() {
    // Without an own address there is nothing sensible to announce.
    const std::optional<std::uint32_t> host = HostAddress();
    if (!host) {
        // With no address at all nothing is sent and the failure carries EADDRNOTAVAIL.
        return platform::SysFailure{texts::kSend, EADDRNOTAVAIL};
    }
    const auto packet = BuildDiscover(*host);
    return SendDatagram(packet.data(), packet.size());
}

// Idle and Failed make the loop sleep; Handled, which includes dropped, empty or failed receives,
// lets the next turn start at once.
PollResult Transport::PollReceive() {
    const platform::SysResult<WaitResult> ready = wire_.WaitReadable(kPollTimeout);
    if (!ready) {
        Note(std::string(texts::kWaitFailed) + ": " + std::strerror(ready.Error()) + "\n");
        return PollResult::Failed;
    }
    if (ready.Value() == WaitResult::TimedOut) {
        return PollResult::Idle;
    }
    if (ready.Value() == WaitResult::NotReadable) {
        // Only an error condition on the socket: no call failed, errno tells nothing.
        Note(std::string(texts::kNotReadable) + ": " + std::strerror(0) + "\n");
        return PollResult::Failed;
    }
    std::uint8_t buffer[kReceiveBufferSize] = {};
    DatagramOrigin origin;
    const platform::SysResult<std::size_t> received = wire_.Receive(buffer, sizeof buffer, origin);
    if (!received || received.Value() == 0) {
        // An empty datagram is reported as a failed receive with no errno.
        const int error = received ? 0 : received.Error();
        Note(std::string(texts::kReceiveFailed) + ": " + std::strerror(error) + "\n");
        return PollResult::Handled;
    }
    const long adapter = ActiveInterface();
    // With no adapter in use every datagram is dropped; origin.address is the socket source, not
    // any address the payload names.
    if (adapter <= 0 || origin.interfaceIndex != adapter || wire_.IsOwnAddress(origin.address)) {
        return PollResult::Handled;
    }
    const PacketHandlers handlers{
        [this](const Offer& offer) { HandleOffer(offer); },
        [this, &origin](const DeviceCommand& command) { HandleDeviceCommand(command, origin); },
        diagnostic_};
    // The handlers run on the receive thread; origin is captured by reference and lives until
    // DispatchPacket returns.
    DispatchPacket(static_cast<int>(received.Value()), buffer, handlers);
    return PollResult::Handled;
}

void Transport::ReceiveLoop() {
    while (!stopRequested_) {
        // The counter survives restarts, so the first DISCOVER after a Start can come before five
        // turns. A failed DISCOVER is not reported; the next one follows five turns later.
        if (++broadcastCounter_ >= kTurnsPerDiscover) {
            broadcastCounter_ = 0;
            if (searching_) {
                SendDiscover();
            }
        }
        if (PollReceive() != PollResult::Handled) {
            clock_.SleepFor(kIdleSleep);
        }
    }
}

platform::SysStatus Transport::BroadcastDiscover() {
    // Clear notifies once, RequestClearPanel again with the panel flag set, and only then does the
    // DISCOVER leave, so rows added from replies come after the clear.
    devices_.List().Clear();
    devices_.List().RequestClearPanel();
    return SendDiscover();
}

platform::SysStatus Transport::SendCommand(const std::string& deviceAddress, CommandCode code,
                                           std::uint16_t parameter) {
    const std::optional<std::uint32_t> host = HostAddress();
    if (!host) {
        return platform::SysFailure{texts::kSend, EADDRNOTAVAIL};
    }
    const auto packet = BuildCommand(platform::FormatIpv4(*host), deviceAddress, code, parameter);
    if (!packet) {
        // A packet BuildCommand does not produce becomes EINVAL, and nothing is sent.
        return platform::SysFailure{texts::kSend, EINVAL};
    }
    return SendDatagram(packet->data(), packet->size());
}

void Transport::HandleOffer(const Offer& offer) {
    // While searching, an OFFER only sets offerSeen_ for the preparation thread and is not listed.
    if (searching_) {
        offerSeen_ = true;
        return;
    }
    devices_.AddOrReplaceDevice(offer.address, offer.location, offer.serial, offer.type, offer.mac,
                                offer.port);
}

void Transport::HandleDeviceCommand(const DeviceCommand& command, const DatagramOrigin& origin) {
    // Every code other than a record request is ignored without a diagnostic line.
    if (CommandCodeFromWire(command.code) != CommandCode::CMD_RECORD_VOICE) {
        return;
    }
    // The payload's sender field is whatever the sender chose to write; the
    // source address is where the datagram came from. Both must be the device
    // on screen, or anyone could make the laptop record its microphone.
    const std::string current = devices_.Current().Address();
    const std::string source = platform::FormatIpv4(origin.address);
    // With no current device every record request is refused, whatever its source.
    if (current.empty() || source != current || command.sender != current) {
        Note(std::string(texts::kVoiceRequestRefused) + " " + source + " naming " + command.sender +
             "\n");
        return;
    }
    // The part name goes into the upload's part header between quotes: a
    // quote or a line break there would rewrite the header, so nothing is recorded.
    if (command.partName.find_first_of("\"\r\n") != std::string::npos) {
        Note(std::string(texts::kVoicePartNameRefused) + " " + source + "\n");
        TRACE_IF_ENABLED("%s %s", texts::kVoicePartNameRefused, source.c_str());
        return;
    }
    // Without a shell an accepted request goes nowhere.
    if (shell_ != nullptr) {
        shell_->RequestVoiceMessage(command.url, command.partName, command.seconds, command.sender);
    }
}

} // namespace discovery
