// device-sim: a simulated device for the tests and the demo, run in the
// "device" end of the virtual cable.
//
//   device-sim serve [--location ... --mac ... --port N --address A] [--log FILE]
//       answers every DISCOVER with an OFFER (by broadcast to port 57976) and
//       writes one line per datagram it receives to stdout and to the log:
//         DISCOVER host=169.254.1.1
//         COMMAND host=169.254.1.1 device=169.254.1.2 code=2 param=10 name=alarm
//         INVALID length=17
//       Runs until SIGINT or SIGTERM.
//   device-sim voice --from A --seconds N --url U --part P [--to A]
//       sends one record-voice COMMAND (code 6) as the device A and ends.
//   device-sim flood --count N [--seed S] [--to A]
//       sends N random datagrams (garbage, bad sizes and checksums, valid
//       frames of every type but OFFER) and ends.
#include "discovery/wdlp.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stopping{false};

void Stop(int) {
    stopping = true;
}

int OpenSocket(std::uint16_t bindPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    if (bindPort != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(bindPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            std::perror("device-sim: bind");
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// A broadcast needs an interface to leave by: there is no default route in a
// device namespace.
bool SendTo(int fd, const std::vector<std::uint8_t>& datagram, std::uint32_t to, std::uint16_t port,
            unsigned interfaceIndex) {
    int error = 0;
    if (!platform::SendDatagram(fd, datagram.data(), datagram.size(), to, port, interfaceIndex, 0,
                                error)) {
        errno = error;
        std::perror("device-sim: send");
        return false;
    }
    return true;
}

const platform::LocalAddress* OwnLocal() {
    static std::vector<platform::LocalAddress> addresses;
    addresses = platform::LocalIpv4Addresses();
    for (const platform::LocalAddress& local : addresses) {
        if ((local.ipv4.address >> 24) != 127)
            return &local;
    }
    return nullptr;
}

std::uint32_t OwnAddress() {
    const platform::LocalAddress* local = OwnLocal();
    return local != nullptr ? local->ipv4.address : 0;
}

unsigned OwnInterface() {
    const platform::LocalAddress* local = OwnLocal();
    return local != nullptr ? local->interfaceIndex : 0;
}

std::string Address(const std::vector<std::uint8_t>& d, std::size_t at) {
    return platform::FormatIpv4(std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 |
                                std::uint32_t(d[at + 2]) << 8 | d[at + 3]);
}

struct ServeOptions {
    discovery::Offer offer{"", "Simulated", "SIM-0001", "Dived-orodor", "02:00:00:00:00:01", 80};
    std::string address;
    std::string logPath;
    std::string replyTo = "255.255.255.255";
};

int Serve(const ServeOptions& options) {
    std::uint32_t own = 0;
    if (!options.address.empty()) {
        const auto parsed = platform::ParseIpv4(options.address);
        if (!parsed) {
            std::fprintf(stderr, "device-sim: bad --address\n");
            return 2;
        }
        own = *parsed;
    }
    const auto replyTo = platform::ParseIpv4(options.replyTo);
    if (!replyTo) {
        std::fprintf(stderr, "device-sim: bad --reply-to\n");
        return 2;
    }
    const int fd = OpenSocket(discovery::kDevicePort);
    if (fd < 0)
        return 1;
    std::FILE* log = options.logPath.empty() ? nullptr : std::fopen(options.logPath.c_str(), "a");
    const auto note = [&](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (log != nullptr) {
            std::fprintf(log, "%s\n", line.c_str());
            std::fflush(log);
        }
    };
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    note("READY");
    while (!stopping) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0)
            continue;
        std::vector<std::uint8_t> datagram(2048);
        iovec data{datagram.data(), datagram.size()};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n <= 0)
            continue;
        unsigned arrivedOn = 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
        datagram.resize(static_cast<std::size_t>(n));
        discovery::UnscramblePacket(datagram.data(), datagram.size());
        // The program's own frame checks, without its diagnostic lines.
        if (!discovery::ValidatePacket(datagram.data(), static_cast<int>(datagram.size()))) {
            note("INVALID length=" + std::to_string(n));
            continue;
        }
        if (datagram[2] == discovery::ToWire(discovery::PacketType::kTypeDiscover) &&
            datagram.size() >= 8) {
            note("DISCOVER host=" + Address(datagram, 3));
            // The address is read when answering: the DHCP client may just have set it.
            const std::uint32_t address = own != 0 ? own : OwnAddress();
            SendTo(fd, discovery::BuildOffer(address, options.offer), *replyTo,
                   discovery::kProgramPort, arrivedOn);
        } else if (datagram[2] == discovery::ToWire(discovery::PacketType::kTypeCommand) &&
                   datagram.size() == 15) {
            const unsigned code = datagram[11];
            const unsigned parameter = unsigned(datagram[12]) << 8 | datagram[13];
            const std::optional<discovery::CommandCode> known =
                discovery::CommandCodeFromWire(datagram[11]);
            const discovery::CommandSpec* spec = known ? discovery::FindCommand(*known) : nullptr;
            note("COMMAND host=" + Address(datagram, 3) + " device=" + Address(datagram, 7) +
                 " code=" + std::to_string(code) + " param=" + std::to_string(parameter) +
                 " name=" + (spec != nullptr ? spec->name : "unknown"));
        } else {
            note("TYPE " + std::to_string(datagram[2]) + " length=" + std::to_string(n));
        }
    }
    if (log != nullptr)
        std::fclose(log);
    ::close(fd);
    return 0;
}

int Voice(const std::string& from, const std::string& to, std::uint16_t seconds,
          const std::string& url, const std::string& part, int code) {
    const auto sender = platform::ParseIpv4(from);
    const auto target = platform::ParseIpv4(to);
    if (!sender || !target) {
        std::fprintf(stderr, "device-sim: bad address\n");
        return 2;
    }
    const int fd = OpenSocket(0);
    if (fd < 0)
        return 1;
    const discovery::DeviceCommand command{"", static_cast<std::uint8_t>(code), seconds, url, part};
    const bool sent = SendTo(fd, discovery::BuildDeviceCommand(*sender, command), *target,
                             discovery::kProgramPort, OwnInterface());
    ::close(fd);
    return sent ? 0 : 1;
}

int Flood(int count, unsigned seed, const std::string& to) {
    const auto target = platform::ParseIpv4(to);
    if (!target)
        return 2;
    const int fd = OpenSocket(0);
    if (fd < 0)
        return 1;
    const unsigned interfaceIndex = OwnInterface();
    std::mt19937 random(seed);
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> datagram;
        const unsigned kind = random() % 4;
        const std::size_t length = random() % 1100;
        if (kind == 0) { // garbage
            datagram.resize(length);
            for (auto& b : datagram)
                b = byte();
        } else { // a frame of another type than OFFER, or a broken one
            std::vector<std::uint8_t> payload(std::min<std::size_t>(length, 1000));
            for (auto& b : payload)
                b = byte();
            std::uint8_t type = byte();
            if (type == discovery::ToWire(discovery::PacketType::kTypeOffer))
                type = discovery::ToWire(discovery::PacketType::kTypeResponse);
            datagram = discovery::FramePacket(type, payload);
            if (kind == 2 && !datagram.empty())
                datagram[random() % datagram.size()] ^= 0x5A; // a corrupted byte
            if (kind == 3)
                datagram.push_back(byte()); // one byte too many
        }
        SendTo(fd, datagram, *target, discovery::kProgramPort, interfaceIndex);
    }
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("device-sim: a simulated device on the virtual cable", "device-sim");
    app.require_subcommand(1);

    ServeOptions serve;
    CLI::App* serveCommand = app.add_subcommand("serve", "Answer DISCOVER, record COMMANDs");
    serveCommand->add_option("--location", serve.offer.location)->capture_default_str();
    serveCommand->add_option("--serial", serve.offer.serial)->capture_default_str();
    serveCommand->add_option("--type", serve.offer.type)->capture_default_str();
    serveCommand->add_option("--mac", serve.offer.mac)->capture_default_str();
    serveCommand->add_option("--port", serve.offer.port, "HTTP port announced (0 means 80)")
        ->capture_default_str();
    serveCommand->add_option("--address", serve.address,
                             "Address announced; default: the first non-loopback one");
    serveCommand->add_option("--reply-to", serve.replyTo, "Where OFFERs go")->capture_default_str();
    serveCommand->add_option("--log", serve.logPath, "Also append each line to this file");

    std::string from, to = "255.255.255.255", url, part = "file";
    std::uint16_t seconds = 5;
    int code = discovery::ToWire(discovery::CommandCode::CMD_RECORD_VOICE);
    CLI::App* voice = app.add_subcommand("voice", "Send one record-voice COMMAND");
    voice->add_option("--from", from, "The device address the COMMAND names")->required();
    voice->add_option("--to", to)->capture_default_str();
    voice->add_option("--seconds", seconds)->capture_default_str();
    voice->add_option("--url", url)->required();
    voice->add_option("--part", part)->capture_default_str();
    voice->add_option("--code", code, "Command code (6 records)")->capture_default_str();

    int count = 10000;
    unsigned seed = 1;
    CLI::App* flood = app.add_subcommand("flood", "Send random datagrams");
    flood->add_option("--count", count)->capture_default_str();
    flood->add_option("--seed", seed)->capture_default_str();
    flood->add_option("--to", to)->capture_default_str();

    CLI11_PARSE(app, argc, argv);
    if (serveCommand->parsed())
        return Serve(serve);
    if (voice->parsed())
        return Voice(from, to, seconds, url, part, code);
    if (flood->parsed())
        return Flood(count, seed, to);
    return 2;
}
