// UDP sockets as a server on a multi-homed machine needs them: bound to one
// interface so broadcasts arrive only from there, told where each datagram
// came in, and sending by a chosen interface whatever the routing table says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Each call returns false (or -1) on failure and stores errno in error.
int OpenUdpSocket(int& error);
bool SetReuseAddress(int fd, int& error);
bool SetBroadcast(int fd, int& error);
// Room for a burst of datagrams while the reader is busy: beyond the system's
// limit where the caller has CAP_NET_ADMIN, else up to that limit.
bool SetReceiveBuffer(int fd, int bytes, int& error);
// Only datagrams that arrive on this interface reach the socket.
bool BindToInterface(int fd, unsigned interfaceIndex, int& error);
// Datagrams come with the interface and destination they arrived with.
bool EnablePacketInfo(int fd, int& error);
// A socket that only sends: every datagram for it is dropped by the kernel.
bool DiscardIncoming(int fd, int& error);
// Addresses are host order.
bool BindUdp(int fd, std::uint32_t address, std::uint16_t port, int& error);
void CloseSocket(int fd);

struct Arrival {
    unsigned interfaceIndex = 0;
    std::uint32_t destination = 0; // host order, as the datagram was addressed
    std::uint32_t source = 0;      // host order, the sender's address
    std::uint16_t sourcePort = 0;
};
// Receives one datagram (needs EnablePacketInfo); its length, or -1.
long ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t size, Arrival& arrival, int& error);
// Sends out of the given interface with the given source address.
bool SendDatagram(int fd, const std::uint8_t* data, std::size_t size, std::uint32_t destination,
                  std::uint16_t port, unsigned interfaceIndex, std::uint32_t source, int& error);

// A file descriptor that becomes readable once Wake is called.
int OpenWaker();
void Wake(int waker);

// Waits without a time limit until one of fds (or the waker) is readable.
// ready gets one flag per fd. Returns false when the waker fired or the wait
// failed.
bool WaitReadable(const std::vector<int>& fds, int waker, std::vector<bool>& ready);

// As WaitReadable, telling a wake from a failed wait (error then holds errno).
enum class WaitOutcome { Ready, Woken, Failed, Idle };
WaitOutcome WaitForReadable(const std::vector<int>& fds, int waker, std::vector<bool>& ready,
                            int& error);
// The same without waiting: Idle when nothing is readable at the moment.
WaitOutcome CheckReadable(const std::vector<int>& fds, int waker, std::vector<bool>& ready,
                          int& error);

} // namespace platform
