// Links, addresses and routes straight from the kernel over rtnetlink: the
// source of truth, with none of the parsing of tool output.
#include "platform/netif.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {
namespace {

// Owns one NETLINK_ROUTE raw socket for a single dump. fd_ is -1 when socket() failed, so callers
// must check fd() before use. Copying is deleted so that only one object ever closes the
// descriptor.
class NetlinkSocket {
  public:
    // SOCK_CLOEXEC keeps a program started while the dump runs from inheriting the socket.
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (fd_ < 0) {
            return;
        }
        // A dump answers at once; the bound only keeps a broken kernel link from hanging us.
        const timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    // Closes only a descriptor that socket() really returned; a failed construction leaves -1 and
    // nothing to close.
    ~NetlinkSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Sends one dump request and hands every answered message of the type to handle.
template <typename Header, typename Handle>
bool Dump(std::uint16_t requestType, unsigned char family, Handle&& handle) {
    // Each dump opens its own socket, so only answers to this request arrive on it.
    NetlinkSocket socket;
    if (socket.fd() < 0) {
        return false;
    }
    // The request is the netlink header directly followed by the family-specific header.
    // Value-initialisation zeroes every field not set below, and nlmsg_len covers both parts.
    struct {
        nlmsghdr header;
        Header body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = requestType;
    // NLM_F_DUMP asks for every object of the type rather than one. The kernel answers in as many
    // messages as it needs and ends them with NLMSG_DONE.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    // ifinfomsg, ifaddrmsg and rtmsg each begin with an unsigned char family, so writing the first
    // byte lets this one template serve all three.
    reinterpret_cast<unsigned char*>(&request.body)[0] =
        family; // every header starts with its family
    // A zeroed sockaddr_nl has nl_pid 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return false;
    }

    // There is one such buffer per Header type and thread, aligned so headers are read in place.
    // Every dump on the thread reuses it, so a handler must copy out anything it keeps; the
    // handlers below copy into records.
    alignas(nlmsghdr) static thread_local char buffer[32768];
    // The read cap ends a dump that never sends NLMSG_DONE with false instead of looping forever.
    for (int reads = 0; reads < 100000; ++reads) {
        const ssize_t received = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        // End of stream or an error, including the two-second receive timeout, fails the whole
        // dump. The public readers then return nullopt and drop what the handler had already
        // collected.
        if (received <= 0) {
            return false;
        }
        // NLMSG_OK and NLMSG_NEXT walk the messages packed into one datagram. They shrink left by
        // each aligned message length and stop when the rest is too short for a header.
        auto left = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // NLMSG_DONE is the only way to succeed. An NLMSG_ERROR answer, where the kernel
            // refused the dump, fails it.
            if (message->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            // A message too short for Header is skipped, so handle only ever sees a whole header.
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(Header))) {
                continue;
            }
            handle(message, static_cast<const Header*>(NLMSG_DATA(message)));
        }
    }
    return false;
}

// Attributes start at the aligned end of the fixed header and run to the end of the message.
// Example: for the 8-byte ifaddrmsg, NLMSG_LENGTH(8) is 24, so length is nlmsg_len minus 24.
template <typename Header, typename Visit>
void ForEachAttribute(const nlmsghdr* message, const Header* header, std::size_t headerSize,
                      Visit&& visit) {
    auto length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(headerSize));
    const auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(header) +
                                                            NLMSG_ALIGN(headerSize));
    // RTA_OK stops at a truncated attribute or at one shorter than its own header. RTA_NEXT steps
    // by the aligned length.
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        visit(attribute);
    }
}

// The memcpy reads the value without casting the payload pointer. A payload shorter than 4 bytes
// yields 0.
std::uint32_t ReadU32(const rtattr* attribute) {
    std::uint32_t value = 0;
    if (RTA_PAYLOAD(attribute) >= sizeof value) {
        std::memcpy(&value, RTA_DATA(attribute), sizeof value);
    }
    return value;
}

// Address attributes carry network byte order, and ntohl gives the host-order number stored in
// records. For example, bytes C0 A8 01 0A become 0xC0A8010A.
std::uint32_t ReadIpv4(const rtattr* attribute) {
    return ntohl(ReadU32(attribute));
}

// Any state byte not listed, IF_OPER_UNKNOWN among them, maps to Unknown.
OperState ToOperState(unsigned char state) {
    switch (state) {
    case IF_OPER_NOTPRESENT:
        return OperState::NotPresent;
    case IF_OPER_DOWN:
        return OperState::Down;
    case IF_OPER_LOWERLAYERDOWN:
        return OperState::LowerLayerDown;
    case IF_OPER_TESTING:
        return OperState::Testing;
    case IF_OPER_DORMANT:
        return OperState::Dormant;
    case IF_OPER_UP:
        return OperState::Up;
    default:
        return OperState::Unknown;
    }
}

} // namespace

// Examples: 24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00. Zero or less gives 0, and 32 or more gives all
// ones, which keeps the shift count within 1..31.
std::uint32_t PrefixMask(int prefixLength) {
    if (prefixLength <= 0) {
        return 0;
    }
    if (prefixLength >= 32) {
        return 0xFFFFFFFFu;
    }
    return 0xFFFFFFFFu << (32 - prefixLength);
}

// Every link in the dump becomes one record, even one without a name attribute. A failed dump
// gives nullopt, never a partial list.
std::optional<std::vector<LinkRecord>> ReadLinks() {
    std::vector<LinkRecord> links;
    const bool ok = Dump<ifinfomsg>(
        RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr* message, const ifinfomsg* info) {
            LinkRecord link;
            link.index = static_cast<unsigned>(info->ifi_index);
            // ethernet follows the hardware type alone, not the name.
            link.ethernet = info->ifi_type == ARPHRD_ETHER;
            link.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
            link.adminUp = (info->ifi_flags & IFF_UP) != 0;
            link.running = (info->ifi_flags & IFF_RUNNING) != 0;
            ForEachAttribute(message, info, sizeof *info, [&](const rtattr* attribute) {
                switch (attribute->rta_type) {
                case IFLA_IFNAME:
                    // strnlen, bounded by the payload size, drops the trailing NUL and never reads
                    // past the attribute if the NUL is missing.
                    link.name.assign(static_cast<const char*>(RTA_DATA(attribute)),
                                     ::strnlen(static_cast<const char*>(RTA_DATA(attribute)),
                                               RTA_PAYLOAD(attribute)));
                    break;
                case IFLA_OPERSTATE:
                    if (RTA_PAYLOAD(attribute) >= 1) {
                        link.operState =
                            ToOperState(*static_cast<const unsigned char*>(RTA_DATA(attribute)));
                    }
                    break;
                case IFLA_CARRIER:
                    if (RTA_PAYLOAD(attribute) >= 1) {
                        // The carrier byte is stored as sent; non-zero means carrier.
                        link.carrier = *static_cast<const unsigned char*>(RTA_DATA(attribute));
                    }
                    break;
                default:
                    break;
                }
            });
            links.push_back(std::move(link));
        });
    if (!ok) {
        return std::nullopt;
    }
    return links;
}

std::optional<std::vector<AddressRecord>> ReadIpv4AddressRecords() {
    std::vector<AddressRecord> addresses;
    const bool ok =
        Dump<ifaddrmsg>(RTM_GETADDR, AF_INET, [&](const nlmsghdr* message, const ifaddrmsg* info) {
            // The dump already asks for AF_INET, and each message's family is checked again here.
            if (info->ifa_family != AF_INET) {
                return;
            }
            AddressRecord record;
            record.index = info->ifa_index;
            record.prefixLength = info->ifa_prefixlen;
            std::uint32_t flags = info->ifa_flags;
            bool haveLocal = false;
            ForEachAttribute(message, info, sizeof *info, [&](const rtattr* attribute) {
                switch (attribute->rta_type) {
                // IFA_LOCAL is the interface's own address, while IFA_ADDRESS is the peer's on
                // point-to-point links. haveLocal makes LOCAL win whichever of the two arrives
                // first.
                case IFA_LOCAL:
                    record.address = ReadIpv4(attribute);
                    haveLocal = true;
                    break;
                case IFA_ADDRESS:
                    if (!haveLocal) {
                        record.address = ReadIpv4(attribute);
                    }
                    break;
                // The header's ifa_flags holds only 8 bits. IFA_FLAGS, when present, gives all 32
                // and replaces it.
                case IFA_FLAGS:
                    flags = ReadU32(attribute);
                    break;
                default:
                    break;
                }
            });
            record.permanent = (flags & IFA_F_PERMANENT) != 0;
            addresses.push_back(record);
        });
    if (!ok) {
        return std::nullopt;
    }
    return addresses;
}

// Only unicast routes of the main table are kept; other route types and tables are dropped.
std::optional<std::vector<RouteRecord>> ReadIpv4Routes() {
    std::vector<RouteRecord> routes;
    const bool ok =
        Dump<rtmsg>(RTM_GETROUTE, AF_INET, [&](const nlmsghdr* message, const rtmsg* info) {
            if (info->rtm_family != AF_INET || info->rtm_type != RTN_UNICAST) {
                return;
            }
            // rtm_table holds only 8 bits, and RTA_TABLE may give the full number. That is why the
            // table is tested only after every attribute has been read.
            std::uint32_t table = info->rtm_table;
            RouteRecord route;
            route.prefixLength = info->rtm_dst_len;
            std::vector<RouteRecord> hops;
            ForEachAttribute(message, info, sizeof *info, [&](const rtattr* attribute) {
                switch (attribute->rta_type) {
                case RTA_TABLE:
                    table = ReadU32(attribute);
                    break;
                case RTA_DST:
                    route.destination = ReadIpv4(attribute);
                    break;
                case RTA_OIF:
                    route.index = ReadU32(attribute);
                    break;
                case RTA_GATEWAY:
                    route.gateway = ReadIpv4(attribute);
                    break;
                case RTA_PRIORITY:
                    route.metric = ReadU32(attribute);
                    break;
                // Each rtnexthop entry carries an interface and nested attributes. The loop stops
                // at an entry shorter than its header or longer than what is left.
                case RTA_MULTIPATH: {
                    auto left = static_cast<int>(RTA_PAYLOAD(attribute));
                    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                    while (left >= static_cast<int>(sizeof *hop) && hop->rtnh_len >= sizeof *hop &&
                           hop->rtnh_len <= left) {
                        RouteRecord one;
                        one.index = static_cast<unsigned>(hop->rtnh_ifindex);
                        // The nested attributes follow the aligned rtnexthop header and run to
                        // rtnh_len.
                        auto attributesLeft = static_cast<int>(hop->rtnh_len - RTNH_LENGTH(0));
                        for (const auto* inner = RTNH_DATA(hop); RTA_OK(inner, attributesLeft);
                             inner = RTA_NEXT(inner, attributesLeft)) {
                            if (inner->rta_type == RTA_GATEWAY) {
                                one.gateway = ReadIpv4(inner);
                            }
                        }
                        hops.push_back(one);
                        // left falls by the aligned length so it stays in step with RTNH_NEXT.
                        left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
                        hop = RTNH_NEXT(hop);
                    }
                    break;
                }
                default:
                    break;
                }
            });
            if (table != RT_TABLE_MAIN) {
                return;
            }
            // A single-path route is kept as read. A multipath route becomes one record per hop,
            // each given the route's destination, prefix and metric; a default route over two hops
            // gives two records with prefixLength 0.
            if (hops.empty()) {
                routes.push_back(route);
                return;
            }
            for (RouteRecord& hop : hops) {
                hop.destination = route.destination;
                hop.prefixLength = route.prefixLength;
                hop.metric = route.metric;
                routes.push_back(hop);
            }
        });
    if (!ok) {
        return std::nullopt;
    }
    return routes;
}

// An empty name, ".", ".." or a name with a slash could address another folder, so it is refused
// before any path is built. The ifindex in sysfs must equal index, and a device entry marks
// hardware.
bool HasHardwareDevice(const std::string& netClassRoot, unsigned index, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
    const std::string folder = netClassRoot + "/" + name;
    std::ifstream ifindex(folder + "/ifindex");
    unsigned sysfsIndex = 0;
    return (ifindex >> sysfsIndex) && sysfsIndex == index &&
           ::access((folder + "/device").c_str(), F_OK) == 0;
}

// A model from the hardware database wins over ID_MODEL. If a line repeats, the last one counts.
// An unreadable file or missing keys give "".
std::string InterfaceModel(unsigned index, const std::string& name) {
    // Only hardware has a model, and the numbers of udev's files are those of
    // the host's namespace: make sure the file is about this very interface.
    if (!HasHardwareDevice(kNetClassRoot, index, name)) {
        return "";
    }
    // udev keeps what its hardware database knows about each network device here.
    std::ifstream data("/run/udev/data/n" + std::to_string(index));
    std::string line;
    std::string fromDatabase;
    std::string model;
    while (std::getline(data, line)) {
        if (line.rfind("E:ID_MODEL_FROM_DATABASE=", 0) == 0) {
            // 25 and 11 are the lengths of the two prefixes, so substr keeps just the value.
            fromDatabase = line.substr(25);
        } else if (line.rfind("E:ID_MODEL=", 0) == 0) {
            model = line.substr(11);
        }
    }
    return fromDatabase.empty() ? model : fromDatabase;
}

OwnAddresses::~OwnAddresses() {
    if (watch_ >= 0) {
        ::close(watch_);
    }
}

// The first call subscribes to IPv4 address announcements and reports a change, so the first Holds
// reads the list. If socket or bind fails, watch_ stays -1 and a change is assumed once a second
// has passed since the last read.
bool OwnAddresses::ChangeAnnounced() {
    if (!subscribed_) {
        subscribed_ = true;
        watch_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR;
        // On a failed bind the socket is closed so that the timed fallback applies.
        if (watch_ >= 0 &&
            ::bind(watch_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(watch_);
            watch_ = -1;
        }
        return true;
    }
    if (watch_ < 0) {
        return std::chrono::steady_clock::now() - readAt_ >= std::chrono::seconds(1);
    }
    // Only that something changed matters: each message is taken and dropped
    // (a short read discards the rest of it). A lost message (ENOBUFS) counts too.
    bool changed = false;
    char message[64];
    // At most 1000 messages are drained per call. The non-blocking recv stops at EAGAIN, and EINTR
    // retries.
    for (int reads = 0; reads < 1000; ++reads) {
        if (::recv(watch_, message, sizeof message, MSG_DONTWAIT) >= 0 || errno == ENOBUFS) {
            changed = true;
        } else if (errno != EINTR) {
            break;
        }
    }
    return changed;
}

// mutex_ serialises callers, which ChangeAnnounced and the shared list rely on. stale_ stays set
// until a read succeeds, so an announcement is never lost to a failed read.
bool OwnAddresses::Holds(std::uint32_t address) {
    std::lock_guard lock(mutex_);
    // The kernel announces a new address as it adds it: the announcement is
    // queued by the time a datagram sent from that address is read.
    if (ChangeAnnounced()) {
        stale_ = true;
    }
    if (stale_) {
        const auto now = std::chrono::steady_clock::now();
        // A list that cannot be read is asked for again only now and then,
        // not for every datagram of a flood.
        if (now >= retryAt_) {
            // A failed read keeps the previous list and waits 100 ms before trying again.
            if (const auto records = ReadIpv4AddressRecords()) {
                addresses_.clear();
                for (const AddressRecord& record : *records) {
                    addresses_.push_back(record.address);
                }
                stale_ = false;
            } else {
                retryAt_ = now + std::chrono::milliseconds(100);
            }
            // Every attempt, failed or not, sets readAt_, which the timed fallback in
            // ChangeAnnounced counts from.
            readAt_ = now;
        }
    }
    return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

} // namespace platform
