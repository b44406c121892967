/*
 * Plays the device end of the WDLP discovery exchange and sends test traffic at the program under
 * test. Serve opens a socket on the device port and installs the stop handlers. It then polls in
 * 200 ms steps and calls WdlpResponder::ReceiveOne whenever data waits; that method unscrambles
 * and validates one datagram, journals one line for it, and either answers a DISCOVER with an
 * OFFER from the answer callback or hands a COMMAND to the onCommand callback. Voice and Flood
 * open an unbound socket and send one COMMAND, or a paced run of random, broken or DHCP datagrams.
 * The stop flag is the only state shared between the signal handler and the serving loop.
 */
#include "tools/device-sim/wdlp_responder.h"

#include "dhcpsrv/packet.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace devicesim {

namespace {

// Written by the signal handler and read by the serving loop; atomic so the store made inside the
// asynchronous handler is seen by the loop.
std::atomic<bool> stopping{false};

void Stop(int) {
    stopping = true;
}

// The vector is static so the returned pointer still refers to a live element after return. Each
// call lists the addresses again and overwrites it, so a caller reads the result before calling
// OwnLocal again.
const platform::LocalAddress* OwnLocal() {
    static std::vector<platform::LocalAddress> addresses;
    addresses = platform::LocalIpv4Addresses();
    for (const platform::LocalAddress& local : addresses) {
        if ((local.ipv4.address >> 24) != 127) {
            return &local;
        }
    }
    return nullptr;
}

// Reads four bytes at offset at as a big-endian address; bytes 10 0 0 5 give 0x0A000005. The
// caller makes sure that at + 3 lies inside d.
std::uint32_t AddressAt(const std::vector<std::uint8_t>& d, std::size_t at) {
    return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 |
           std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

std::string Address(const std::vector<std::uint8_t>& d, std::size_t at) {
    return platform::FormatIpv4(AddressAt(d, at));
}

} // namespace

// The result of each sigaction call is ignored. If installation fails, the default action for that
// signal stays in place and the signal ends the process.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
    return stopping;
}

// The options are set before bind, so SO_REUSEADDR applies to this bind. IP_PKTINFO makes recvmsg
// report the arrival interface that ReceiveOne reads. With port 0 the socket stays unbound, and
// the first send picks an ephemeral port.
int OpenSocket(std::uint16_t bindPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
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

// On failure the platform error code is copied into errno so that perror prints the matching text;
// the caller only gets false.
bool SendTo(int fd, const std::vector<std::uint8_t>& datagram, std::uint32_t to, std::uint16_t port,
            unsigned interfaceIndex, std::uint32_t source) {
    if (const platform::SysStatus sent = platform::SendDatagram(
            fd, datagram.data(), datagram.size(), to, port, interfaceIndex, source);
        !sent) {
        errno = sent.Error();
        std::perror("device-sim: send");
        return false;
    }
    return true;
}

// Each call lists the interfaces again, so an address that a DHCP client has just assigned is seen
// at the next DISCOVER.
std::uint32_t OwnAddress() {
    const platform::LocalAddress* local = OwnLocal();
    return local != nullptr ? local->ipv4.address : 0;
}

unsigned OwnInterface() {
    const platform::LocalAddress* local = OwnLocal();
    return local != nullptr ? local->interfaceIndex : 0;
}

// Only a reference to journal is kept, so the journal must outlive the responder. The fd is not
// closed here; Serve closes it after its loop.
WdlpResponder::WdlpResponder(int fd, std::uint32_t replyTo, Journal& journal,
                             std::function<OfferAnswer()> answer,
                             std::function<void(const HeardCommand&)> onCommand)
    : fd_(fd), replyTo_(replyTo), journal_(journal), answer_(std::move(answer)),
      onCommand_(std::move(onCommand)) {}

void WdlpResponder::ReceiveOne() {
    // UDP delivers at most 2048 bytes per read; recvmsg truncates anything longer, and validation
    // then sees only the truncated part.
    std::vector<std::uint8_t> datagram(2048);
    iovec data{datagram.data(), datagram.size()};
    // Sized for exactly one in_pktinfo and aligned for cmsghdr, so the CMSG macros can walk the
    // buffer.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT makes the call return at once if poll woke but nothing is queued. The check n
    // <= 0 drops both errors and empty datagrams.
    const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (n <= 0) {
        return;
    }
    // Stays 0 when no pktinfo header came back. It is passed on unchanged as the interface for the
    // reply.
    unsigned arrivedOn = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            // memcpy is used because CMSG_DATA is not guaranteed to be aligned for in_pktinfo.
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
        }
    }
    // Trims the buffer to the received length, so the validator and the size checks below see only
    // this datagram.
    datagram.resize(static_cast<std::size_t>(n));
    // Validation and the field reads below work on the plain bytes, so unscrambling comes first.
    discovery::UnscramblePacket(datagram.data(), datagram.size());
    // The program's own frame checks, without its diagnostic lines.
    if (!discovery::ValidatePacket(datagram.data(), static_cast<int>(datagram.size()))) {
        // Logs n, the length as received, which equals the trimmed size.
        journal_.Note("INVALID length=" + std::to_string(n));
        return;
    }
    // Byte 2 holds the type. A DISCOVER needs at least 8 bytes so that the host address at bytes 3
    // to 6 can be read.
    if (datagram[2] == discovery::ToWire(discovery::PacketType::kTypeDiscover) &&
        datagram.size() >= 8) {
        journal_.Note("DISCOVER host=" + Address(datagram, 3));
        const OfferAnswer answer = answer_();
        // An address of 0 means no address is known yet, so the device stays silent rather than
        // offer 0.0.0.0.
        if (answer.address != 0) {
            // The reply goes to replyTo_ (the limited broadcast by default) on the program port.
            // It leaves by the interface the DISCOVER came in on, with the kernel choosing the
            // source address.
            SendTo(fd_, discovery::BuildOffer(answer.address, answer.offer), replyTo_,
                   discovery::kProgramPort, arrivedOn);
        }
    } else if (datagram[2] == discovery::ToWire(discovery::PacketType::kTypeCommand) &&
               datagram.size() == 15) {
        // A COMMAND is exactly 15 bytes: the host at bytes 3 to 6, the device at 7 to 10, the code
        // at 11, and a big-endian parameter at 12 and 13. For example, bytes 0x01 0x2C give 300.
        const HeardCommand heard{AddressAt(datagram, 3), AddressAt(datagram, 7), datagram[11],
                                 unsigned(datagram[12]) << 8 | datagram[13]};
        const std::optional<discovery::CommandCode> known =
            discovery::CommandCodeFromWire(datagram[11]);
        // An unknown code is still journaled, named unknown, and still passed to onCommand_.
        const discovery::CommandSpec* spec = known ? discovery::FindCommand(*known) : nullptr;
        journal_.Note("COMMAND host=" + Address(datagram, 3) + " device=" + Address(datagram, 7) +
                      " code=" + std::to_string(heard.code) +
                      " param=" + std::to_string(heard.parameter) +
                      " name=" + (spec != nullptr ? spec->name : "unknown"));
        // Serve passes an empty function here, so it must be checked before the call.
        if (onCommand_) {
            onCommand_(heard);
        }
    } else {
        // Other types, and DISCOVER or COMMAND frames of the wrong size, are only journaled with
        // their type byte and length; nothing is sent back.
        journal_.Note("TYPE " + std::to_string(datagram[2]) + " length=" + std::to_string(n));
    }
}

// Returns 2 for an address option that does not parse, 1 when the socket cannot be opened or
// bound, and 0 after a stop signal.
int Serve(const ServeOptions& options) {
    std::uint32_t own = 0;
    // With no --address given, own stays 0 and the answer lambda looks up the interface address at
    // each DISCOVER.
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
    if (fd < 0) {
        return 1;
    }
    Journal journal(options.logPath);
    // The address is read when answering: the DHCP client may just have set it.
    WdlpResponder responder(fd, *replyTo, journal,
                            [&] {
                                // Captures own and options by reference; both live in Serve's
                                // frame, which outlasts every call made from the loop below.
                                return OfferAnswer{own != 0 ? own : OwnAddress(), options.offer};
                            },
                            {});
    // The handlers are installed before READY is journaled. A signal sent once READY appears
    // therefore sets the flag instead of taking the default action.
    CatchStopSignals();
    journal.Note("READY");
    while (!StopRequested()) {
        pollfd entry{fd, POLLIN, 0};
        // The 200 ms timeout bounds how long a stop request waits to be seen. A timeout, an EINTR
        // from the signal and a poll error all just go back to checking the flag.
        if (::poll(&entry, 1, 200) <= 0) {
            continue;
        }
        responder.ReceiveOne();
    }
    ::close(fd);
    return 0;
}

// Returns 2 when from, to or a non-empty source fails to parse, 1 when no socket can be opened or
// the send fails, and 0 otherwise.
int Voice(const VoiceOptions& options) {
    const auto sender = platform::ParseIpv4(options.from);
    const auto target = platform::ParseIpv4(options.to);
    // An empty source becomes an engaged optional holding 0, so the combined check below accepts
    // it and SendTo lets the kernel pick the source.
    const auto source = options.source.empty() ? std::optional<std::uint32_t>(0)
                                               : platform::ParseIpv4(options.source);
    if (!sender || !target || !source) {
        std::fprintf(stderr, "device-sim: bad address\n");
        return 2;
    }
    const int fd = OpenSocket(0);
    if (fd < 0) {
        return 1;
    }
    // The code is narrowed to one byte, so values above 255 wrap; 300 becomes 44.
    const discovery::DeviceCommand command{"", static_cast<std::uint8_t>(options.code),
                                           options.seconds, options.url, options.part};
    // OwnInterface supplies an interface for the broadcast default of to; it is 0 when only
    // loopback exists.
    const bool sent = SendTo(fd, discovery::BuildDeviceCommand(*sender, command), *target,
                             discovery::kProgramPort, OwnInterface(), *source);
    ::close(fd);
    return sent ? 0 : 1;
}

namespace {

// An OFFER with a plausible device in it (its own MAC, so a listed one would
// show), broken in one of the ways the program must refuse: a wrong checksum, a
// length field off by one, a byte too many, or longer than the receive buffer.
std::vector<std::uint8_t> BrokenOffer(std::mt19937& random) {
    discovery::Offer offer{"", "Flood", "SN-FLOOD", "DO-FLOOD", "02:F1:00:D0:00:01", 8080};
    // Picks which breakage to apply, 0 to 3, in the order given above.
    const auto way = static_cast<unsigned>(random() % 4);
    if (way == 3) { // over-long: fields go on past the buffer, the length field says so
        // Between kReceiveBufferSize and kReceiveBufferSize + 199 bytes of 0x46, framed normally,
        // so the frame's only fault is its size.
        std::vector<std::uint8_t> payload(discovery::kReceiveBufferSize + random() % 200, 0x46);
        return discovery::FramePacket(discovery::ToWire(discovery::PacketType::kTypeOffer),
                                      payload);
    }
    // BuildOffer returns scrambled bytes. They are unscrambled so the edits below land on plain
    // fields, and scrambled again afterwards.
    std::vector<std::uint8_t> datagram =
        discovery::BuildOffer(static_cast<std::uint32_t>(0xA9FE0100u + random() % 250), offer);
    discovery::UnscramblePacket(datagram.data(), datagram.size());
    if (way == 0) {
        // Adding a value from 1 to 255 never leaves the byte as it was, modulo 256.
        datagram.back() = static_cast<std::uint8_t>(datagram.back() + 1 + random() % 255);
    } else if (way == 1) {
        datagram[1] = static_cast<std::uint8_t>(datagram[1] + (random() % 2 ? 1 : -1));
    }
    discovery::ScramblePacket(datagram.data(), datagram.size());
    // The extra byte is appended after scrambling, so it is raw and only the overall length is
    // off.
    if (way == 2) {
        datagram.push_back(static_cast<std::uint8_t>(random()));
    }
    return datagram;
}

// A DHCP request as a client would send it (a few hardware addresses, every
// message type, the options the server reads), then broken or left whole: a
// whole one must be answered like any other, a broken one refused.
std::vector<std::uint8_t> DhcpDatagram(std::mt19937& random) {
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    // Kind 0 is garbage, kind 1 falls to the default case and stays whole, and kinds 2 to 5 apply
    // the breakages in the switch.
    const auto kind = static_cast<unsigned>(random() % 6);
    std::vector<std::uint8_t> datagram;
    if (kind == 0) { // garbage of any size, up to past the server's buffer
        // From 0 to 1599 random bytes.
        datagram.resize(random() % 1600);
        for (auto& b : datagram) {
            b = byte();
        }
        return datagram;
    }
    // A zeroed fixed header up to the options: op 1 is a request, with hardware type 1 and
    // hardware length 6; bytes 4 to 7 hold a random transaction id.
    datagram.assign(dhcpsrv::kOptionsOffset, 0);
    datagram[0] = 1;
    datagram[1] = 1;
    datagram[2] = 6;
    for (std::size_t i = 4; i < 8; ++i) {
        datagram[i] = byte();
    }
    // Eight made-up clients, never the device's own address.
    const std::uint8_t mac[6] = {0x02, 0xF1, 0x00,
                                 0xD0, 0x01, static_cast<std::uint8_t>(random() % 8)};
    // The client hardware address field starts at offset 28. Only its last byte varies, 0 to 7,
    // which gives the eight clients.
    std::copy(std::begin(mac), std::end(mac), datagram.begin() + 28);
    const std::uint8_t cookie[4] = {99, 130, 83, 99};
    // The DHCP magic cookie at offset 236 marks the start of the options.
    std::copy(std::begin(cookie), std::end(cookie), datagram.begin() + 236);
    const auto address = [&](std::uint8_t code) {
        // Adds a four-byte address option for 169.254.x.y, with x from 0 to 2 and y from 0 to 4.
        datagram.insert(datagram.end(), {code, 4, 169, 254, static_cast<std::uint8_t>(random() % 3),
                                         static_cast<std::uint8_t>(random() % 5)});
    };
    // Option 53 always comes first, with a message type from 1 to 8.
    datagram.insert(datagram.end(), {53, 1, static_cast<std::uint8_t>(1 + random() % 8)});
    if (random() % 2) {
        address(50);
    }
    if (random() % 2) {
        address(54);
    }
    if (random() % 2) { // a host name of any length, at most what one option holds
        // A length from 0 to 255, so it always fits in the option's length byte.
        const std::size_t length = random() % 256;
        datagram.insert(datagram.end(), {12, static_cast<std::uint8_t>(length)});
        for (std::size_t i = 0; i < length; ++i) {
            datagram.push_back(static_cast<std::uint8_t>('a' + random() % 26));
        }
    }
    if (random() % 2) {
        datagram.insert(datagram.end(), {55, 4, 1, 3, 6, 15});
    }
    // The end option, 255, closes the list; kinds 3 and 4 below remove or overwrite it.
    datagram.push_back(255);
    switch (kind) {
    case 2: // bytes changed anywhere, header and options
        for (unsigned n = 1 + random() % 8; n > 0; --n) {
            // From 1 to 8 random positions; the same position can be hit twice, and a new byte can
            // equal the old one.
            datagram[random() % datagram.size()] = byte();
        }
        break;
    case 3: // cut short anywhere
        // The new length is always smaller than the old one, so at least the end mark is lost; it
        // can be 0.
        datagram.resize(random() % datagram.size());
        break;
    case 4: // an option whose length runs past the end, no end mark
        // Overwrites the end mark with option 12 and adds a length from 10 to 255, with no data
        // after it.
        datagram.back() = 12;
        datagram.push_back(static_cast<std::uint8_t>(10 + random() % 246));
        break;
    case 5: // a reply, a hardware length out of range, or no cookie
        // Hits byte 0 one time in three, otherwise byte 2 or byte 236. The random byte can equal
        // the old one, which leaves the datagram whole.
        datagram[random() % 3 == 0 ? 0 : (random() % 2 ? 2 : 236)] = byte();
        break;
    default: // whole
        break;
    }
    return datagram;
}

} // namespace

// Returns 2 for a bad target, 1 when no socket opens, and 0 otherwise; failed sends are printed
// but do not stop the run.
int Flood(int count, unsigned seed, const std::string& to, bool dhcp, int perSecond) {
    const auto target = platform::ParseIpv4(to);
    if (!target) {
        return 2;
    }
    const int fd = OpenSocket(0);
    if (fd < 0) {
        return 1;
    }
    const unsigned interfaceIndex = OwnInterface();
    // A fixed seed gives the same sequence of datagrams on every run.
    std::mt19937 random(seed);
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    // Paced, so the datagrams reach the program instead of a full receive buffer.
    const auto started = std::chrono::steady_clock::now();
    // Sleeps until an absolute time measured from the start, so delays do not add up. With
    // perSecond 50, datagram 10 waits until 200 ms after start.
    const auto pace = [&](int sent) {
        if (perSecond > 0) {
            std::this_thread::sleep_until(
                started + std::chrono::microseconds(1'000'000LL * sent / perSecond));
        }
    };
    if (dhcp) { // every other one broadcast, as a client without an address sends
        for (int i = 0; i < count; ++i) {
            pace(i);
            // Even i goes to the limited broadcast and odd i to the target, always on port 67.
            SendTo(fd, DhcpDatagram(random), i % 2 ? *target : 0xFFFFFFFFu, 67, interfaceIndex);
        }
        ::close(fd);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        pace(i);
        std::vector<std::uint8_t> datagram;
        // Kind 0 is garbage and kind 4 a broken OFFER. Kinds 1 to 3 are framed packets of another
        // type: whole, with one byte changed, or with one byte too many.
        const auto kind = static_cast<unsigned>(random() % 5);
        const std::size_t length = random() % 1100;
        if (kind == 0) { // garbage
            datagram.resize(length);
            for (auto& b : datagram) {
                b = byte();
            }
        } else if (kind == 4) { // an OFFER that must never be listed
            datagram = BrokenOffer(random);
        } else { // a frame of another type than OFFER, or a broken one
            // The garbage can reach 1099 bytes, but a framed payload is capped at 1000.
            std::vector<std::uint8_t> payload(std::min<std::size_t>(length, 1000));
            for (auto& b : payload) {
                b = byte();
            }
            std::uint8_t type = byte();
            // A random type that happens to be OFFER is swapped for RESPONSE, so this branch never
            // sends a well-formed OFFER.
            if (type == discovery::ToWire(discovery::PacketType::kTypeOffer)) {
                type = discovery::ToWire(discovery::PacketType::kTypeResponse);
            }
            datagram = discovery::FramePacket(type, payload);
            if (kind == 2 && !datagram.empty()) {
                // XOR with a non-zero mask always changes the chosen byte.
                datagram[random() % datagram.size()] ^= 0x5A; // a corrupted byte
            }
            if (kind == 3) {
                datagram.push_back(byte()); // one byte too many
            }
        }
        SendTo(fd, datagram, *target, discovery::kProgramPort, interfaceIndex);
    }
    ::close(fd);
    return 0;
}

} // namespace devicesim
