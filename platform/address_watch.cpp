/*
 * Subscribes a netlink route socket to the IPv4 address group and runs a thread that calls
 * onChange for every address add or delete message. When the socket, the waker or the bind fails,
 * the constructor leaves socket_ at -1 and starts no thread. The destructor wakes the thread
 * through waker_, joins it, and only then closes both descriptors.
 */
#include "platform/address_watch.h"

#include "platform/udp_socket.h"

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

AddressWatch::AddressWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0) {
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    waker_ = OpenWaker();
    // The thread needs both the waker and the bound socket, so either failure closes the other and
    // Active() reports false.
    if (waker_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(socket_);
        socket_ = -1;
        if (waker_ >= 0) {
            ::close(waker_);
        }
        waker_ = -1;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

AddressWatch::~AddressWatch() {
    if (thread_.joinable()) {
        Wake(waker_);
        thread_.join();
    }
    if (socket_ >= 0) {
        ::close(socket_);
    }
    if (waker_ >= 0) {
        ::close(waker_);
    }
}

void AddressWatch::Run() {
    alignas(nlmsghdr) char buffer[16384];
    std::vector<bool> ready;
    while (WaitReadable({socket_}, waker_, ready)) {
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == ENOBUFS) {
                onChange_(); // messages were lost: something changed
                continue;
            }
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        auto length = static_cast<unsigned>(n);
        // One datagram may carry several messages, and each address message calls onChange
        // separately.
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == RTM_NEWADDR || header->nlmsg_type == RTM_DELADDR) {
                onChange_();
            }
        }
    }
}

} // namespace platform
