// DHCP requests in, one reply (or none) each out: client lookup, the
// vendor-class gate, offers, acknowledgements, refusals and the lease book,
// for one request and for a batch received together.
#pragma once

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/settings_view.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dhcpsrv {

inline constexpr std::size_t kOptionsOffset = 240;
inline constexpr int kNakLength = 244;

enum class MessageType : std::uint8_t {
    kDiscover = 1,
    kOffer = 2,
    kRequest = 3,
    kDecline = 4,
    kAck = 5,
    kNak = 6,
    kRelease = 7,
};

struct ClientRecord {
    std::string address;
    std::string subnetMask;
    std::string domainName;
    std::string hostName;
    std::string nextServer;
    std::string bootFile;
    std::vector<std::string> routers;     // at most 10
    std::vector<std::string> dnsServers;  // at most 10
    std::vector<std::string> nameServers; // WINS, at most 10
    std::uint8_t nodeType = 8;
    std::uint32_t leaseTime = 0xFFFFFFFFu;
    std::string wpad;
};

// "DHCPDISCOVER" ... "DHCPRELEASE" for the type byte received (0 without
// option 53), otherwise the number in decimal.
std::string MessageTypeName(int type);

// The option with this code in a request buffer of size bytes (from byte 240),
// pointing at its code byte; nullptr when the walk meets the end mark, or an
// option that would run past the buffer, first.
const std::uint8_t* FindOption(const std::uint8_t* request, std::size_t size, std::uint8_t code);

// Why a datagram is no request the server can answer.
enum class RequestFault : std::uint8_t {
    kNone,
    kNotRequest,     // op is not 1
    kNoMagicCookie,  // bytes 236..239 are not 99.130.83.99
    kHardwareLength, // hlen 0 or above 16
};

// "not a request" ... for the trace.
const char* RequestFaultName(RequestFault fault);

// One datagram read once: the header fields and the options the server uses,
// each taken only when its length is right (otherwise absent).
struct ParsedRequest {
    RequestFault fault = RequestFault::kNone; // the rest is usable only without a fault
    const std::uint8_t* bytes = nullptr;      // the request buffer, kRequestBuffer bytes
    int type = 0;                             // option 53's byte; 0 without a usable option 53
    const std::uint8_t* hardwareAddress = nullptr;
    std::size_t hardwareLength = 0;
    std::uint32_t clientAddress = 0;               // ciaddr, network order
    std::optional<std::uint32_t> requestedAddress; // option 50, network order
    std::optional<std::uint32_t> leaseTime;        // option 51, host order
    std::optional<std::uint32_t> serverId;         // option 54, network order
    std::optional<std::string> vendorClass;        // option 60 up to a zero byte, at most 50 bytes
};

// Reads a request buffer of kRequestBuffer bytes (255 after the received
// data). A request of a type the server ignores still parses. The type is
// read before the hardware length is checked, so a caller can name it.
ParsedRequest ParseRequest(const std::uint8_t* bytes);

// 1 and the record filled when the client's section holds an IPADDR.
// A client with an address that is not one the server serves raises AddressHeld.
int LookupClient(const SettingsView& view, const std::uint8_t* hardwareAddress, std::size_t length,
                 ClientRecord& record, int bindIndex, const EventSink& events);
// Fills the record for an address auto-configuration chose. Returns 1.
int LoadClientOptions(const SettingsView& view, const std::string& address, ClientRecord& record,
                      std::size_t length, const std::uint8_t* hardwareAddress, int bindIndex);

int BuildReply(const ClientRecord& record, const AdapterSocket& adapter, std::uint8_t* reply,
               const std::uint8_t* request, MessageType type);
int BuildNak(const std::uint8_t* request, std::uint8_t* reply);

// What one request comes to: the reply (its length, 0 for none) and the
// lease-book edits to apply once it is built.
struct Decision {
    int length = 0;
    bool acknowledges = false; // an ACK: it goes out only once the edits are written
    std::vector<LeaseBookEdit> edits;
};

// Accepts, looks up, decides and builds the reply for one request received
// by adapter i of the server, reading every setting from view and writing
// nothing: request holds kRequestBuffer bytes (255 after the received data),
// reply kReplyBuffer zeros; serverAddress is the adapter's address in host
// order. An invalid datagram gets no reply and one trace line.
Decision Decide(const SettingsView& view, const DhcpServer& server, int adapter,
                const std::uint8_t* request, std::uint8_t* reply, std::uint32_t serverAddress);

// The most requests the server answers together: one settings view and one
// lease-book write for all of them.
inline constexpr std::size_t kBatchLimit = 8;

// One request of a batch: where it came in, its buffers, and its reply.
struct BatchRequest {
    int adapter = 0;                       // of the server, the one that answers it
    std::uint32_t serverAddress = 0;       // that adapter's address, host order
    const std::uint8_t* request = nullptr; // kRequestBuffer bytes, 255 after the received data
    std::uint8_t* reply = nullptr;         // kReplyBuffer zeros
    std::chrono::steady_clock::time_point arrived{};
    int length = 0; // of the reply built, 0 for none (also for an ACK withheld)
    bool acknowledges = false;
};

// Sends one reply that was built.
using ReplySender = std::function<void(const BatchRequest&)>;

// Decides the requests in order on one view, each seeing the lease-book edits
// of those before it (they are added to the view); returns all the edits in
// order. Traces each request's adapter line, and a request without reply.
// With sendAtOnce, each reply that promises nothing (offers, refusals) goes
// out as soon as it is decided; its trace lines reach the file with the
// batch's, the acknowledgements' before them.
std::vector<LeaseBookEdit> DecideBatch(SettingsView& view, const DhcpServer& server,
                                       std::span<BatchRequest> batch,
                                       const ReplySender* sendAtOnce = nullptr);

// Sends the replies of the batch that are acknowledgements, or those that are
// not, each with its trace line; the trace file has every line before the
// first goes out.
void SendReplies(std::span<const BatchRequest> batch, bool acknowledgements,
                 const ReplySender& send);
// Writes the edits in one durable write and then sends the acknowledgements
// among the requests; when the write fails, none of them (their length becomes 0).
void CommitAcknowledgements(const std::vector<LeaseBookEdit>& edits,
                            std::span<BatchRequest> acknowledgements, const ReplySender& send);

// Answers a batch of requests received together, on the settings file as it
// is when the batch starts: the replies that promise nothing (offers,
// refusals) go out as they are decided, then the edits of the whole batch are
// written in one durable write, and only once it succeeded do the
// acknowledgements go out; a failed write withholds them all (a client
// acknowledged must find its lease in the book). The trace file holds every
// line of the batch before an acknowledgement goes out.
void AnswerBatch(const DhcpServer& server, std::span<BatchRequest> batch, const ReplySender& send);

// A batch of one request received by adapter i of the server, its reply only
// built. request holds kRequestBuffer bytes (255 after the received data),
// reply kReplyBuffer zeros. serverAddress is the adapter's address in host
// order. Returns the reply length, or 0 for no reply.
int ProcessRequest(const DhcpServer& server, int adapter, const std::uint8_t* request,
                   std::uint8_t* reply, std::uint32_t serverAddress);

} // namespace dhcpsrv
