// WDLP on the wire: the two UDP sockets, the receive thread with its periodic
// DISCOVER while searching, the immediate search, the commands, and the routing
// of OFFERs to the device list and of voice requests to the window.
#pragma once

#include "discovery/device_list.h"
#include "discovery/wdlp.h"
#include "platform/clock.h"
#include "platform/netif.h"
#include "platform/sys_result.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace core {
class Shell;
}

namespace discovery {

enum class WaitResult { TimedOut, Readable, NotReadable };

// Where a received datagram came from: the address it was sent from (not the
// one its payload names) and the interface it arrived on.
struct DatagramOrigin {
    std::uint32_t address = 0; // host order
    long interfaceIndex = 0;
};
enum class PollResult { Failed, Idle, Handled };

// The medium under the transport: the pair of UDP sockets in the program;
// tests put a fake in its place so nothing leaves the process.
class Wire {
  public:
    virtual ~Wire() = default;
    virtual platform::SysResult<WaitResult> WaitReadable(std::chrono::milliseconds timeout) = 0;
    // The number of bytes received into the buffer; origin tells where they
    // came from.
    virtual platform::SysResult<std::size_t> Receive(std::uint8_t* buffer, std::size_t capacity,
                                                     DatagramOrigin& origin) = 0;
    // Sends one datagram to 255.255.255.255:57975, leaving by the interface;
    // not at all while that does not exist (0 or less: none).
    virtual platform::SysStatus Send(const std::uint8_t* bytes, std::size_t length,
                                     long interfaceIndex) = 0;
    // True when the address is one of this machine's own (any interface's): a
    // datagram from there was sent here and came back through the loop.
    virtual bool IsOwnAddress(std::uint32_t address) = 0;
};

// The receive socket (0.0.0.0:57976, reporting each datagram's arrival
// interface) and the send socket, broadcast allowed on both.
class UdpWire : public Wire {
  public:
    enum class Sockets { SendOnly, ReceiveAndSend };
    // Opens the sockets (again); the first failure is returned. SendOnly is
    // enough for commands and leaves the receive port free.
    platform::SysStatus Open(Sockets sockets);
    void Close();

    platform::SysResult<WaitResult> WaitReadable(std::chrono::milliseconds timeout) override;
    platform::SysResult<std::size_t> Receive(std::uint8_t* buffer, std::size_t capacity,
                                             DatagramOrigin& origin) override;
    platform::SysStatus Send(const std::uint8_t* bytes, std::size_t length,
                             long interfaceIndex) override;
    bool IsOwnAddress(std::uint32_t address) override { return own_.Holds(address); }

  private:
    platform::UniqueFd receive_;
    platform::UniqueFd send_;
    platform::OwnAddresses own_;
};

class Transport {
  public:
    // The adapter WDLP uses (ADAPTER of the settings file, or zelkorctl's
    // --interface); 0 or less for none. Asked anew for every datagram.
    using InterfaceSource = std::function<long()>;

    // shell receives the voice requests and may be null; diagnostic gets the
    // fixed datagram and failure lines and may be empty.
    Transport(Wire& wire, platform::Clock& clock, DeviceCollector& devices, core::Shell* shell,
              InterfaceSource activeInterface, DiagnosticSink diagnostic = {});
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Runs the receive loop on its own thread (once per Start); Stop ends and
    // joins it. RequestStop only asks: the loop ends at its next check.
    void Start();
    void RequestStop();
    void Stop();
    // The receive loop, on the calling thread, until a stop is requested.
    void ReceiveLoop();
    // One wait of at most 500 ms and at most one datagram. Datagrams that did
    // not arrive on the adapter in use are dropped unread: the laptop may sit
    // on an office network too, and nobody there may list devices or ask it
    // to record. So are those sent from one of the laptop's own addresses:
    // its own broadcasts (and any local user's) come back through the loop.
    PollResult PollReceive();

    // Periodic DISCOVER on; OFFERs are then only noted. Written by the
    // preparation thread, read by the receive thread.
    void SetSearching(bool searching) { searching_ = searching; }
    bool Searching() const { return searching_; }
    // An OFFER came while searching.
    bool OfferSeen() const { return offerSeen_; }
    void SetOfferSeen(bool seen) { offerSeen_ = seen; }

    // Empties the device list, clears the panel and broadcasts one DISCOVER now.
    platform::SysStatus BroadcastDiscover();
    // One COMMAND to the broadcast address naming the device.
    platform::SysStatus SendCommand(const std::string& deviceAddress, CommandCode code,
                                    std::uint16_t parameter);

    // The sender address put into every datagram: the first non-loopback IPv4
    // address of the adapter in use, else of any interface, else what the host
    // name resolves to. Read anew for every datagram.
    std::optional<std::uint32_t> HostAddress() const;
    long ActiveInterface() const;

    // What a received OFFER and device COMMAND do. A record request is passed
    // on only when it was sent from the current device's address and its
    // payload names that device too; a refusal is one diagnostic line.
    void HandleOffer(const Offer& offer);
    void HandleDeviceCommand(const DeviceCommand& command, const DatagramOrigin& origin);

  private:
    platform::SysStatus SendDiscover();
    platform::SysStatus SendDatagram(const std::uint8_t* bytes, std::size_t length);
    void Note(const std::string& line) const;

    Wire& wire_;
    platform::Clock& clock_;
    DeviceCollector& devices_;
    core::Shell* shell_;
    InterfaceSource activeInterface_;
    DiagnosticSink diagnostic_;
    std::atomic<bool> searching_{false};
    std::atomic<bool> offerSeen_{false};
    std::atomic<bool> stopRequested_{false};
    // Counts receive-loop turns over the transport's life; a new thread does not reset it.
    std::atomic<int> broadcastCounter_{0};
    std::mutex threadMutex_;
    std::thread receiver_;
};

} // namespace discovery
