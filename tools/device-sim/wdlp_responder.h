// The device's side of WDLP: answers DISCOVER with an OFFER and reports each
// datagram as one line; plus the senders the tests use to play a device
// (voice) or an attacker (flood).
#pragma once

#include "discovery/wdlp.h"
#include "tools/device-sim/journal.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace devicesim {

// A UDP socket with broadcast allowed and arrival interfaces reported, bound
// to the port when it is not 0; -1 (after a message on stderr) on failure.
int OpenSocket(std::uint16_t bindPort);

// A broadcast needs an interface to leave by: there is no default route in a
// device namespace. With a source address (one of this host's) it leaves from there.
bool SendTo(int fd, const std::vector<std::uint8_t>& datagram, std::uint32_t to, std::uint16_t port,
            unsigned interfaceIndex, std::uint32_t source = 0);

// The first non-loopback address of this namespace and its interface (0 when none).
std::uint32_t OwnAddress();
unsigned OwnInterface();

struct OfferAnswer {
    std::uint32_t address = 0; // 0: no address yet, the device stays silent
    discovery::Offer offer;
};

struct HeardCommand {
    std::uint32_t host = 0;
    std::uint32_t device = 0; // the device the command names
    unsigned code = 0;
    unsigned parameter = 0;
};

class WdlpResponder {
  public:
    // answer is asked when a DISCOVER arrives (the address may just have
    // changed); onCommand hears every well-formed COMMAND.
    WdlpResponder(int fd, std::uint32_t replyTo, Journal& journal,
                  std::function<OfferAnswer()> answer,
                  std::function<void(const HeardCommand&)> onCommand);

    // Reads one waiting datagram, reports it and answers it.
    void ReceiveOne();

  private:
    int fd_;
    std::uint32_t replyTo_;
    Journal& journal_;
    std::function<OfferAnswer()> answer_;
    std::function<void(const HeardCommand&)> onCommand_;
};

struct ServeOptions {
    discovery::Offer offer{"", "Simulated", "SIM-0001", "Dived-orodor", "02:00:00:00:00:01", 80};
    std::string address;
    std::string logPath;
    std::string replyTo = "255.255.255.255";
};

// `serve`: answers every DISCOVER until SIGINT or SIGTERM.
int Serve(const ServeOptions& options);
struct VoiceOptions {
    std::string from; // the device the COMMAND names
    std::string to = "255.255.255.255";
    std::string source; // the datagram's source address; empty: the kernel's choice
    std::uint16_t seconds = 5;
    std::string url;
    std::string part = "file";
    int code = discovery::ToWire(discovery::CommandCode::CMD_RECORD_VOICE);
};
// `voice`: one record-voice COMMAND as the device `from`.
int Voice(const VoiceOptions& options);
// `flood`: count random datagrams (garbage, bad sizes and checksums, valid
// frames of every type but OFFER, and OFFERs broken in size or checksum or
// longer than the receive buffer, which must never be listed); with dhcp,
// DHCP requests whole and broken to port 67, half of them broadcast; at most
// perSecond datagrams a second (0: as fast as they go).
int Flood(int count, unsigned seed, const std::string& to, bool dhcp, int perSecond);

// SIGINT and SIGTERM set the flag; no SA_RESTART, so a blocking wait returns.
void CatchStopSignals();
bool StopRequested();

} // namespace devicesim
