/*
 * Runs a simulated device on one network interface. RunDevice checks the options, sets or reads
 * the MAC address, prepares a store folder, a journal and the discovery socket, then hands them to
 * a Device whose Run loop polls the socket every 50 ms. Each turn the WdlpResponder handles one
 * datagram and queues heard commands, Act carries out those naming this device, and the loop then
 * watches the link, follows DHCP lease events or the static address, and starts the web server
 * after a delay once there is an address. A reboot command takes the link down, and until
 * rebootUpAt_ passes the loop drops whatever arrives.
 */
#include "tools/device-sim/device.h"

#include "platform/child_process.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"
#include "tools/device-sim/device_state.h"
#include "tools/device-sim/dhcp_client.h"
#include "tools/device-sim/journal.h"
#include "tools/device-sim/wdlp_responder.h"
#include "tools/device-sim/web_server.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <net/if.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace devicesim {

namespace {

using Clock = std::chrono::steady_clock;

// Exactly 17 characters, colons at positions 2, 5, 8, 11 and 14 and hex digits of either case
// elsewhere; aa:bb:cc:dd:ee:ff passes, aabb.ccdd.eeff fails on its length.
bool ValidMac(const std::string& text) {
    if (text.size() != 17) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool colon = i % 3 == 2;
        if (colon ? text[i] != ':' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

// Asked of the kernel rather than /sys, which may show another namespace.
std::string InterfaceMac(const std::string& name) {
    // The socket serves only as a handle for the interface ioctl; every failure gives an empty
    // string.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "";
    }
    ifreq request{};
    // At most IFNAMSIZ - 1 characters are copied into the zeroed request, so the name stays
    // terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool read = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    ::close(fd);
    if (!read) {
        return "";
    }
    // Formats the first six bytes of the hardware address as lower-case hex, the form ValidMac
    // accepts.
    const auto* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    char text[18] = {};
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

// Holds one run of the device; options_ and journal_ are references, so the options and journal
// given to it must outlive it.
class Device {
  public:
    // state_ is declared before web_ and is therefore built before web_ is constructed from it.
    Device(const DeviceOptions& options, WebOptions web, std::uint32_t fixedAddress, std::string ip,
           std::string busybox, unsigned interfaceIndex, Journal& journal)
        : options_(options), fixedAddress_(fixedAddress), ip_(std::move(ip)),
          interfaceIndex_(interfaceIndex), journal_(journal), state_(options.offer),
          web_(state_, journal, options.store, std::move(web)),
          dhcp_(std::move(busybox), options.interface, options.store) {}

    int Run(int fd);

  private:
    // RunDevice lets only udhcpc and none through, so any value but udhcpc means no DHCP client.
    bool UsesDhcp() const { return options_.dhcp == "udhcpc"; }
    bool Ip(const std::vector<std::string>& arguments) const;
    void Act(const HeardCommand& command, Clock::time_point now);
    void ReadLeases(Clock::time_point now);
    void WatchLink(Clock::time_point now);
    void RebootDown();
    void RebootUp();
    void Shutdown();

    const DeviceOptions& options_;
    std::uint32_t fixedAddress_;
    std::string ip_;
    unsigned interfaceIndex_;
    Journal& journal_;
    DeviceState state_;
    WebServer web_;
    DhcpClient dhcp_;
    // Filled by the responder's callback during ReceiveOne and emptied each turn before acting, so
    // Act never runs inside the responder.
    std::vector<HeardCommand> heard_;
    // When the web server is to start; set once there is an address and the server is not running.
    std::optional<Clock::time_point> webAt_;
    // Set while the device is switched off; while it holds a value, Run only drops input and waits
    // for it.
    std::optional<Clock::time_point> rebootUpAt_;
    std::optional<Clock::time_point> renewAt_;   // released, waiting to lease again
    std::optional<Clock::time_point> restartAt_; // the client ended by itself
    bool linkUp_ = true;
    // Starts at the clock's epoch, so the first WatchLink call reads the links at once.
    Clock::time_point linkCheckedAt_{};
};

// Runs the ip program with the arguments; a nonzero exit is reported on stderr and gives false,
// which the callers here do not check.
bool Device::Ip(const std::vector<std::string>& arguments) const {
    const platform::ChildResult result = platform::RunProgram(ip_, arguments, false, 10000);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "device-sim: %s failed\n",
                     platform::CommandLineText(ip_, arguments).c_str());
        return false;
    }
    return true;
}

void Device::Act(const HeardCommand& command, Clock::time_point now) {
    // Commands are broadcast: only the one naming this device is for it.
    if (command.device == 0 || command.device != state_.Address()) {
        return;
    }
    const std::string from = " from " + platform::FormatIpv4(command.host);
    switch (command.code) {
    case discovery::ToWire(discovery::CommandCode::CMD_RENEW_IP):
        journal_.Note("RENEW");
        state_.AddEvent("Renew IP" + from);
        // Releases only while the client runs; the address is kept but marked renewing until the
        // deconfig event arrives.
        if (UsesDhcp() && dhcp_.Running()) {
            state_.SetAddress(state_.Address(), "renewing");
            dhcp_.Release();
            // Asked again once the release is through; the timer covers a
            // release the client did not report.
            renewAt_ = now + std::chrono::seconds(1);
        }
        break;
    case discovery::ToWire(discovery::CommandCode::CMD_ALARM):
        state_.AddEvent("Alarm" + from);
        break;
    case discovery::ToWire(discovery::CommandCode::CMD_REBOOT):
        state_.AddEvent("Reboot" + from);
        RebootDown();
        break;
    case discovery::ToWire(discovery::CommandCode::CMD_CLEAR_FLASH):
        state_.AddEvent("Clear flash" + from);
        break;
    case discovery::ToWire(discovery::CommandCode::CMD_CLEAR_LOG):
        state_.AddEvent("Clear log" + from);
        break;
    default:
        state_.AddEvent("Unknown command " + std::to_string(command.code) + from);
    }
}

// Handles the lease events first, then the renew timer, then restarts a client that ended by
// itself.
void Device::ReadLeases(Clock::time_point now) {
    for (const LeaseEvent& event : dhcp_.Poll()) {
        if (event.reason == "bound" || event.reason == "renew") {
            const std::optional<std::uint32_t> address = platform::ParseIpv4(event.address);
            if (!address) {
                continue;
            }
            // A new address is recorded as an event; a renewal of the same address only refreshes
            // the state and notes the journal.
            if (*address != state_.Address()) {
                state_.AddEvent("Address " + event.address + " leased");
            }
            state_.SetAddress(*address, "bound");
            journal_.Note("LEASE " + event.address);
        } else if (event.reason == "deconfig") {
            // A deconfig after this device's own release asks for a lease at once and clears the
            // timer; without a pending renew it means the address is gone.
            state_.SetAddress(0, renewAt_ ? "renewing" : "none");
            if (renewAt_) {
                dhcp_.Renew();
                renewAt_.reset();
            }
        } else if (event.reason == "leasefail") {
            state_.SetAddress(0, "no offer");
        }
    }
    // The fallback when no deconfig followed the release within a second of the command.
    if (renewAt_ && now >= *renewAt_) {
        dhcp_.Renew();
        renewAt_.reset();
    }
    // No restart while switched off, since RebootUp starts the client. A client that ends at t
    // sets restartAt_ to t + 1 s and is started on the first turn at or after it.
    if (!dhcp_.Running() && !rebootUpAt_) {
        if (!restartAt_) {
            restartAt_ = now + std::chrono::seconds(1);
        } else if (now >= *restartAt_) {
            restartAt_.reset();
            dhcp_.Start();
        }
    }
}

// A device whose cable was out asks for its lease again once the link is
// back, as real ones do: the network behind the socket may have changed. Its
// own reboot is not a pull: the client starts anew then anyway.
void Device::WatchLink(Clock::time_point now) {
    // Reads the link table at most once every 500 ms.
    if (now - linkCheckedAt_ < std::chrono::milliseconds(500)) {
        return;
    }
    linkCheckedAt_ = now;
    const auto links = platform::ReadLinks();
    if (!links) {
        return;
    }
    bool up = false;
    // The running flag of the record with this interface's index; an interface missing from the
    // table counts as down.
    for (const platform::LinkRecord& link : *links) {
        if (link.index == interfaceIndex_) {
            up = link.running;
        }
    }
    if (up == linkUp_) {
        return;
    }
    linkUp_ = up;
    journal_.Note(up ? "LINK up" : "LINK down");
    // Only a change from down to up renews, and only while the client runs.
    if (up && UsesDhcp() && dhcp_.Running()) {
        dhcp_.Renew();
    }
}

// Web server and timers go first, then the lease and the address, then the link.
void Device::RebootDown() {
    web_.Stop();
    webAt_.reset();
    renewAt_.reset();
    if (UsesDhcp()) {
        // A device that restarts remembers no lease.
        dhcp_.Stop();
        Ip({"-4", "addr", "flush", "dev", options_.interface});
        state_.SetAddress(0, "none");
    }
    Ip({"link", "set", "dev", options_.interface, "down"});
    journal_.Note("REBOOT down");
    // Counted from now, not from when the command came: stopping the web
    // server and the DHCP client first can take seconds, and the link must
    // stay down for the whole time asked.
    rebootUpAt_ = Clock::now() + std::chrono::seconds(options_.rebootSeconds);
}

void Device::RebootUp() {
    rebootUpAt_.reset();
    Ip({"link", "set", "dev", options_.interface, "up"});
    journal_.Note("REBOOT up");
    // Set without reading the links, so the next WatchLink finding the link up causes no renewal.
    linkUp_ = true;
    if (UsesDhcp()) {
        dhcp_.Start();
    }
}

void Device::Shutdown() {
    if (rebootUpAt_) {
        // Ended mid-reboot: the interface is left up for whoever comes next.
        Ip({"link", "set", "dev", options_.interface, "up"});
    }
    web_.Stop();
    dhcp_.Stop();
    dhcp_.RemoveFiles();
}

int Device::Run(int fd) {
    // A static address given in the options; with none, the loop reads the interface's address
    // each turn.
    if (!UsesDhcp() && fixedAddress_ != 0) {
        state_.SetAddress(fixedAddress_, "static");
    }
    if (const platform::SysStatus bound = platform::BindToInterface(fd, interfaceIndex_); !bound) {
        std::fprintf(stderr, "device-sim: cannot bind to %s: %s\n", options_.interface.c_str(),
                     std::strerror(bound.Error()));
        return 1;
    }
    // Replies go to the limited broadcast address.
    const auto replyTo = platform::ParseIpv4("255.255.255.255");
    // The first callback gives the current address and identity whenever the responder answers;
    // the second only queues commands into heard_.
    WdlpResponder responder(
        fd, *replyTo, journal_,
        [this] {
            // Nothing to announce before an address: the device stays silent.
            const DeviceView view = state_.View();
            return OfferAnswer{view.address, view.identity};
        },
        [this](const HeardCommand& command) { heard_.push_back(command); });
    // A DHCP client that cannot start ends the run with status 1 after Shutdown.
    if (UsesDhcp() && !dhcp_.Start()) {
        Shutdown();
        return 1;
    }
    journal_.Note("READY");
    while (!StopRequested()) {
        pollfd entry{fd, POLLIN, 0};
        // The 50 ms wait bounds how late any timer in the loop fires.
        const bool readable = ::poll(&entry, 1, 50) > 0;
        const Clock::time_point now = Clock::now();
        if (rebootUpAt_) {
            // Switched off: whatever arrives is not heard.
            if (readable) {
                // Reads without acting, so the pending data leaves the socket and poll does not
                // keep reporting it readable.
                char drop = 0;
                ::recv(fd, &drop, sizeof drop, MSG_DONTWAIT);
            }
            if (now >= *rebootUpAt_) {
                RebootUp();
            }
            continue;
        }
        if (readable) {
            responder.ReceiveOne();
        }
        // Takes the queued commands out, leaving heard_ empty for the next turn.
        std::vector<HeardCommand> heard;
        heard.swap(heard_);
        for (const HeardCommand& command : heard) {
            Act(command, now);
        }
        // A reboot acted on this turn skips the link check, leases and web server until it is
        // over.
        if (rebootUpAt_) {
            continue;
        }
        WatchLink(now);
        if (UsesDhcp()) {
            ReadLeases(now);
        } else if (fixedAddress_ == 0) {
            // No address given: the one the caller puts on the interface.
            const auto record = platform::AdapterAddress(interfaceIndex_);
            state_.SetAddress(record ? record->address : 0, "static");
        }
        // Schedules the web server webDelayMs after an address appears; with 1500 and an address
        // at t, it starts on the first turn at or after t + 1.5 s.
        if (!web_.Running() && !webAt_ && state_.Address() != 0) {
            webAt_ = now + std::chrono::milliseconds(options_.webDelayMs);
        }
        if (webAt_ && now >= *webAt_) {
            webAt_.reset();
            if (!web_.Start(options_.offer.port)) {
                webAt_ = now + std::chrono::seconds(2); // the port may come free
            }
        }
    }
    Shutdown();
    return 0;
}

} // namespace

// Returns 2 for bad options, 1 when setting up fails, otherwise the status of Run.
int RunDevice(DeviceOptions options) {
    const unsigned interfaceIndex = ::if_nametoindex(options.interface.c_str());
    if (interfaceIndex == 0) {
        std::fprintf(stderr, "device-sim: no interface %s here\n", options.interface.c_str());
        return 2;
    }
    if (options.dhcp != "udhcpc" && options.dhcp != "none") {
        std::fprintf(stderr, "device-sim: --dhcp is udhcpc or none\n");
        return 2;
    }
    std::uint32_t fixedAddress = 0;
    if (!options.address.empty()) {
        const auto parsed = platform::ParseIpv4(options.address);
        // Rejects an unparsable or zero address, and any address unless --dhcp is none.
        if (!parsed || *parsed == 0 || options.dhcp != "none") {
            std::fprintf(stderr, "device-sim: --address takes an IPv4 address, with --dhcp none\n");
            return 2;
        }
        fixedAddress = *parsed;
    }
    if (!options.offer.mac.empty() && !ValidMac(options.offer.mac)) {
        std::fprintf(stderr, "device-sim: --mac takes six hex bytes, aa:bb:cc:dd:ee:ff\n");
        return 2;
    }
    if (options.webDelayMs < 0 || options.rebootSeconds < 0) {
        std::fprintf(stderr, "device-sim: --web-delay and --reboot-seconds are not negative\n");
        return 2;
    }
    // Port 0 becomes 80, the port the web server later starts on.
    if (options.offer.port == 0) {
        options.offer.port = 80;
    }
    WebOptions web;
    web.loginMainPage = options.loginMainPage;
    web.uploadDelaySeconds = options.uploadDelaySeconds;
    const std::optional<Login> login = ParseLogin(options.login);
    if (!login) {
        std::fprintf(stderr, "device-sim: --login takes USER:PASSWORD, the user not empty\n");
        return 2;
    }
    web.login = *login;
    if (options.uploadDelaySeconds < 0 || options.uploadDelaySeconds > kUploadDelayLimit) {
        std::fprintf(stderr, "device-sim: --upload-delay takes 0 to %d seconds\n",
                     kUploadDelayLimit);
        return 2;
    }
    // Range 0 to 65535; 0 is accepted without being compared to the HTTP port.
    if (options.httpsPort < 0 || options.httpsPort > 65535 ||
        (options.httpsPort != 0 && options.httpsPort == options.offer.port)) {
        std::fprintf(stderr, "device-sim: --https-port takes a port other than --port\n");
        return 2;
    }
    web.httpsPort = static_cast<std::uint16_t>(options.httpsPort);
    const std::string ip = platform::FindProgram("ip");
    if (ip.empty()) {
        std::fprintf(stderr, "device-sim: ip(8) is needed (iproute2)\n");
        return 1;
    }
    std::string busybox;
    if (options.dhcp == "udhcpc") {
        busybox = platform::FindProgram("busybox");
        if (busybox.empty()) {
            std::fprintf(stderr, "device-sim: busybox is needed for udhcpc\n");
            return 1;
        }
    }
    if (!options.offer.mac.empty()) {
        // Set before the DHCP client starts, so its requests carry the same address.
        const platform::ChildResult set = platform::RunProgram(
            ip, {"link", "set", "dev", options.interface, "address", options.offer.mac}, false,
            10000);
        if (set.exitCode != 0) {
            std::fprintf(stderr, "device-sim: cannot set the MAC address of %s\n",
                         options.interface.c_str());
            return 1;
        }
    } else {
        // Without --mac the offer carries the interface's own address, or an empty string when it
        // cannot be read.
        options.offer.mac = InterfaceMac(options.interface);
    }

    // Without a store a new folder under /tmp; a given one is created, made absolute and
    // normalised and loses a trailing slash, so store/ run from /work becomes /work/store.
    if (options.store.empty()) {
        std::string pattern = "/tmp/device-sim-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("device-sim: mkdtemp");
            return 1;
        }
        options.store = pattern;
    } else {
        std::error_code error;
        std::filesystem::create_directories(options.store, error);
        if (!std::filesystem::is_directory(options.store)) {
            std::fprintf(stderr, "device-sim: cannot make the folder %s\n", options.store.c_str());
            return 1;
        }
        options.store = std::filesystem::absolute(options.store).lexically_normal().string();
        if (options.store.size() > 1 && options.store.back() == '/') {
            options.store.pop_back();
        }
    }
    Journal journal(options.logPath);
    if (!journal.Open()) {
        std::fprintf(stderr, "device-sim: cannot open %s\n", options.logPath.c_str());
        return 1;
    }
    // Installed before the socket and Device, so StopRequested can end Run's loop.
    CatchStopSignals();
    std::signal(SIGPIPE, SIG_IGN); // a browser that goes away mid-answer
    const int fd = OpenSocket(discovery::kDevicePort);
    if (fd < 0) {
        return 1;
    }
    // The backup copy is in the store before the device and its web server start.
    if (!WriteBackupCopy(options.store)) {
        std::fprintf(stderr, "device-sim: cannot write %s/%s\n", options.store.c_str(),
                     kBackupStoreName);
        return 1;
    }
    journal.Note("STORE " + options.store);
    // options and journal are locals of this function and outlive device, which keeps references
    // to both.
    Device device(options, std::move(web), fixedAddress, ip, busybox, interfaceIndex, journal);
    const int status = device.Run(fd);
    ::close(fd);
    return status;
}

} // namespace devicesim
