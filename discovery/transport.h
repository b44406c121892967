// WDLP on the wire: the two UDP sockets, the receive thread with its periodic
// DISCOVER while searching, the immediate search, the commands, and the routing
// of OFFERs to the device list and of voice requests to the window.
#pragma once

#include "discovery/wdlp.h"
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace discovery {

// Written by the preparation thread, read by the receive thread.
extern std::atomic<bool> SearchingFlag;   // periodic DISCOVER on; OFFERs only noted
extern std::atomic<bool> OfferSeenFlag;   // an OFFER came while searching
extern std::atomic<bool> ReceiveStopFlag; // ends the receive thread

// Opens the receive socket (0.0.0.0:57976) and the send socket, broadcast
// allowed on both; reopens them when called again. False (with a line on
// stderr and errno kept) on the first failure.
bool OpenDiscoverySockets();
// Only the send socket: enough for commands, and free of the receive port.
bool OpenSendSocket();
void CloseDiscoverySockets();

// The receive loop; runs until ReceiveStopFlag is set.
void ReceiveThread();
// One wait of at most 500 ms and at most one datagram: -1 failed, 0 nothing, 1 handled.
int PollReceive();

// Empties the device list, clears the panel and broadcasts one DISCOVER now;
// false when it could not be sent.
bool BroadcastDiscover();
// One COMMAND to the broadcast address naming the device; false when it could
// not be built or sent.
bool SendCommand(const std::string& deviceAddress, std::uint8_t code, std::uint16_t parameter);

// The sender address put into every datagram: the first non-loopback IPv4
// address of the adapter in use, else of any interface, else what the host
// name resolves to. Read anew for every datagram.
std::optional<std::uint32_t> HostAddress();

// The adapter WDLP uses: ADAPTER of the settings file unless overridden
// (zelkorctl --interface). Datagrams leave by it, and are not sent at all
// while it does not exist.
void OverrideInterface(std::optional<unsigned> index);
long ActiveInterface();

// The handlers DispatchPacket calls for a received OFFER and device COMMAND.
void HandleOffer(const Offer& offer);
void HandleDeviceCommand(const DeviceCommand& command);

// The medium under the transport. The default is the pair of UDP sockets;
// tests put a fake in its place so nothing leaves the process.
class Wire {
  public:
    virtual ~Wire() = default;
    // -1 the wait failed, 0 timed out, 1 readable.
    virtual int WaitReadable(std::chrono::milliseconds timeout) = 0;
    // Bytes received into the buffer, 0 or less on failure.
    virtual long Receive(std::uint8_t* buffer, std::size_t capacity) = 0;
    // Sends one datagram to 255.255.255.255:57975 by the active interface.
    virtual bool Send(const std::uint8_t* bytes, std::size_t length) = 0;
};
// nullptr restores the UDP sockets.
void SetWire(Wire* wire);
// The clock of the receive loop's sleep; nullptr restores the system clock.
void SetDiscoveryClock(platform::Clock* clock);

} // namespace discovery
