// UDP sockets as a server on a multi-homed machine needs them: bound to one
// interface so broadcasts arrive only from there, told where each datagram
// came in, and sending by a chosen interface whatever the routing table says.
#pragma once

#include "platform/sys_result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// A failure names the call that failed and carries its errno.
SysResult<int> OpenUdpSocket();
SysStatus SetReuseAddress(int fd);
SysStatus SetBroadcast(int fd);
// Room for a burst of datagrams while the reader is busy: beyond the system's
// limit where the caller has CAP_NET_ADMIN, else up to that limit.
SysStatus SetReceiveBuffer(int fd, int bytes);
// Only datagrams that arrive on this interface reach the socket.
SysStatus BindToInterface(int fd, unsigned interfaceIndex);
// Datagrams come with the interface and destination they arrived with.
SysStatus EnablePacketInfo(int fd);
// A socket that only sends: every datagram for it is dropped by the kernel.
SysStatus DiscardIncoming(int fd);
// Addresses are host order.
SysStatus BindUdp(int fd, std::uint32_t address, std::uint16_t port);
void CloseSocket(int fd);

struct Arrival {
    unsigned interfaceIndex = 0;
    std::uint32_t destination = 0; // host order, as the datagram was addressed
    std::uint32_t source = 0;      // host order, the sender's address
    std::uint16_t sourcePort = 0;
};
// Receives one datagram (needs EnablePacketInfo); its length.
SysResult<std::size_t> ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t size,
                                       Arrival& arrival);
// Sends out of the given interface with the given source address.
SysStatus SendDatagram(int fd, const std::uint8_t* data, std::size_t size,
                       std::uint32_t destination, std::uint16_t port, unsigned interfaceIndex,
                       std::uint32_t source);

// A file descriptor that becomes readable once Wake is called.
int OpenWaker();
void Wake(int waker);

// Waits without a time limit until one of fds (or the waker) is readable.
// ready gets one flag per fd. Returns false when the waker fired or the wait
// failed.
bool WaitReadable(const std::vector<int>& fds, int waker, std::vector<bool>& ready);

// As WaitReadable, telling a wake from a failed wait.
enum class WaitOutcome { Ready, Woken, Idle };
SysResult<WaitOutcome> WaitForReadable(const std::vector<int>& fds, int waker,
                                       std::vector<bool>& ready);
// The same without waiting: Idle when nothing is readable at the moment.
SysResult<WaitOutcome> CheckReadable(const std::vector<int>& fds, int waker,
                                     std::vector<bool>& ready);

} // namespace platform
