// The fixed diagnostic texts of WDLP, as they have always read (misspellings
// included): owners and tests compare them.
#pragma once

namespace discovery::texts {

inline constexpr const char* kNullPacket = "Package error: Data pointer NULL\n";
inline constexpr const char* kTooSmall = "Package error: To small\n";
inline constexpr const char* kWrongSize = "Package error: Incorrect size\n";
inline constexpr const char* kWrongChecksum = "Package error: Incorrect checksum\n";
inline constexpr const char* kPacketInvalid = "Package invalid"; // ": <errno text>\n" follows

inline constexpr const char* kTypeDiscover = "WDLP Type: DISCOVER\n";
inline constexpr const char* kTypeOffer = "WDLP Type: OFFER\n";
inline constexpr const char* kTypeCommand = "WDLP Type: COMMAND\n";
inline constexpr const char* kTypeResponse = "WDLP Type: RESPONSE\n";
inline constexpr const char* kTypeUnknown = "WDLP Type: UNKNOWN"; // without a line end

// The failing calls, each followed by ": <errno text>\n" in a diagnostic line.
inline constexpr const char* kSocket = "socket";
inline constexpr const char* kSetBroadcast = "setsockopt - SO_SOCKET ";
inline constexpr const char* kSetPacketInfo = "setsockopt - IP_PKTINFO";
inline constexpr const char* kBind = "bind";
inline constexpr const char* kSend = "sendto";
inline constexpr const char* kNotReadable = "FD_ISSET";
inline constexpr const char* kWaitFailed = "select";
inline constexpr const char* kReceiveFailed = "recvfrom 0";

// A record request not taken: "<this> <source> naming <sender>\n" follows.
inline constexpr const char* kVoiceRequestRefused = "Record request refused: sent from";
// A record request whose part name would break the upload's part header:
// " <source>\n" follows.
inline constexpr const char* kVoicePartNameRefused =
    "Record request refused: quote or line break in the part name from";

} // namespace discovery::texts
