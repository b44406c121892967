/*
 * Exercises the UDP helpers in two ways. First, every wrapper called on an invalid descriptor must
 * fail with EBADF and report the system call that failed. Second, one loopback socket sends a
 * datagram to itself, and the test checks the received length and the source, source port and
 * destination reported in Arrival. Results come back as SysStatus or SysResult, which test true on
 * success and otherwise carry Step() and Error().
 */
#include "platform/sys_result.h"
#include "platform/udp_socket.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// A failed call keeps its own errno and names the call, so the caller's trace
// reports what the kernel said.
TEST(UdpSocket, AFailedCallNamesItsStepAndKeepsErrno) {
    // -1 is never an open descriptor, so every wrapper fails with EBADF without a real socket
    // being needed.
    constexpr int kClosed = -1;
    std::uint8_t byte = 0;
    platform::Arrival arrival;
    struct Case {
        const char* what;
        std::function<platform::SysStatus()> call;
        const char* step;
    };
    const Case cases[] = {
        {"reuse", [] { return platform::SetReuseAddress(kClosed); }, "setsockopt"},
        {"broadcast", [] { return platform::SetBroadcast(kClosed); }, "setsockopt"},
        {"buffer", [] { return platform::SetReceiveBuffer(kClosed, 4096); }, "setsockopt"},
        {"interface", [] { return platform::BindToInterface(kClosed, 1); }, "setsockopt"},
        {"packet info", [] { return platform::EnablePacketInfo(kClosed); }, "setsockopt"},
        {"discard", [] { return platform::DiscardIncoming(kClosed); }, "setsockopt"},
        {"bind", [] { return platform::BindUdp(kClosed, 0, 0); }, "bind"},
        {"send",
         [&] { return platform::SendDatagram(kClosed, &byte, 1, INADDR_LOOPBACK, 9, 0, 0); },
         "sendmsg"},
        {"receive",
         [&]() -> platform::SysStatus {
             // ReceiveDatagram yields a SysResult, not a SysStatus, so its step and errno are
             // repacked into a SysFailure to fit the shared case shape.
             const auto received = platform::ReceiveDatagram(kClosed, &byte, 1, arrival);
             EXPECT_FALSE(received);
             return platform::SysFailure{received.Step(), received.Error()};
         },
         "recvmsg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::SysStatus status = c.call();
        EXPECT_FALSE(status);
        EXPECT_STREQ(status.Step(), c.step);
        EXPECT_EQ(status.Error(), EBADF);
    }
}

TEST(UdpSocket, ADatagramToItselfArrivesWithItsLengthAndSender) {
    const platform::SysResult<int> opened = platform::OpenUdpSocket();
    ASSERT_TRUE(opened) << std::strerror(opened.Error());
    const platform::UniqueFd socket(opened.Value());
    ASSERT_TRUE(platform::EnablePacketInfo(socket.Get()));
    // Port 0 lets the kernel pick a free port; getsockname reads it back so the socket can address
    // a datagram to itself.
    ASSERT_TRUE(platform::BindUdp(socket.Get(), INADDR_LOOPBACK, 0));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const std::uint16_t port = ntohs(bound.sin_port);

    const std::uint8_t sent[] = {1, 2, 3};
    const platform::SysStatus status = platform::SendDatagram(
        socket.Get(), sent, sizeof sent, INADDR_LOOPBACK, port, 0, INADDR_LOOPBACK);
    ASSERT_TRUE(status) << std::strerror(status.Error());
    // The buffer is larger than the three bytes sent, so the returned size is the datagram's
    // length, not the buffer's.
    std::uint8_t buffer[8] = {};
    platform::Arrival arrival;
    const platform::SysResult<std::size_t> received =
        platform::ReceiveDatagram(socket.Get(), buffer, sizeof buffer, arrival);
    ASSERT_TRUE(received) << std::strerror(received.Error());
    EXPECT_EQ(received.Value(), sizeof sent);
    EXPECT_EQ(arrival.source, INADDR_LOOPBACK);
    EXPECT_EQ(arrival.sourcePort, port);
    EXPECT_EQ(arrival.destination, INADDR_LOOPBACK);
}

} // namespace
