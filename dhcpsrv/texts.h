// The fixed texts the DHCP server writes to the trace: part of the system's
// trace format, so they stay byte for byte as they are.
#pragma once

namespace dhcpsrv::texts {

// Has no CR LF line ending, unlike most texts here.
inline constexpr char kConfigureIniFile[] = "Configure ini file";
// %s is the pool configuration text, shown in quotes.
inline constexpr char kPoolInvalid[] = "IP pool configuration \"%s\" invalid\r\n";
// The four %u arguments are the address's bytes in dotted order.
inline constexpr char kExcludeFromPool[] = "Exclude %u.%u.%u.%u from IP pool\r\n";
// Two strings joined by a colon and a space.
inline constexpr char kPoolKey[] = "%s: %s\r\n";
// %s is the client's physical address.
inline constexpr char kDeleteAutoConfigClient[] =
    "Delete auto-config client with physical address %s\r\n";
inline constexpr char kAutoConfigPoolEmpty[] = "Auto configuration failed (IP pool empty)\r\n";
// %s is the IP address the auto configuration gave out.
inline constexpr char kAutoConfigSucceeded[] = "Auto configuration succeeded: IP-Addr = %s\r\n";
inline constexpr char kLookupClient[] = "Lookup client data for physical address %s\r\n";
inline constexpr char kClientNotConfigured[] = "Client %s is not configured\r\n";
inline constexpr char kClientConfigured[] = "Client %s is configured with the IP address %s\r\n";
// %s names the DHCP message.
inline constexpr char kDhcpMessage[] = "DHCP message = %s\r\n";
inline constexpr char kInvalidRequest[] = "Invalid request ignored (%s)\r\n";
inline constexpr char kReleaseAddressMismatch[] =
    "Release ignored: client %s does not hold the address %s\r\n";
inline constexpr char kNoVendorClassFound[] = "No Vendor class found\r\n";
inline constexpr char kVendorClassMismatch[] = "Vendor class mismatch (%s)\r\n";
inline constexpr char kPerformAutoConfiguration[] = "Perform auto configuration\r\n";
inline constexpr char kIgnoreUnconfiguredClient[] =
    "Silently ignore request from not configured client\r\n";
// %lu requires an unsigned long lease time, as printf-style formatting matches arguments by type.
inline constexpr char kOfferConfigured[] =
    "Response: offer the configured IP address (lease time = %lu)\r\n";
inline constexpr char kRejectUnconfiguredClient[] = "Reject request for not configured clients\r\n";
inline constexpr char kOtherServerWanted[] = "Client is looking for a different DHCP server\r\n";
inline constexpr char kRejectOtherAddress[] =
    "Reject request because client asks for another address\r\n";
// Takes the same unsigned long lease time as kOfferConfigured.
inline constexpr char kAckConfigured[] =
    "Response: hand out the configured IP address (lease time = %lu)\r\n";
// Each socket error text below takes one %d. In system_wire.cpp, that argument is the failed
// call's Error().
inline constexpr char kSocketError[] = "socket returns with error %d\r\n";
inline constexpr char kReuseAddressError[] = "setsockopt SO_REUSEADDR returns with error %d\r\n";
inline constexpr char kBroadcastError[] = "setsockopt SO_BROADCAST returns with error %d\r\n";
// Traced when the send socket cannot be set to discard incoming datagrams. SetUpSocket then drops
// that socket.
inline constexpr char kAttachFilterError[] =
    "setsockopt SO_ATTACH_FILTER returns with error %d\r\n";
inline constexpr char kBindToDeviceError[] = "setsockopt SO_BINDTODEVICE returns with error %d\r\n";
// The receive-buffer failure is traced, but the socket is still used with its smaller buffer.
inline constexpr char kReceiveBufferError[] = "setsockopt SO_RCVBUF returns with error %d\r\n";
inline constexpr char kPacketInfoError[] = "setsockopt IP_PKTINFO returns with error %d\r\n";
inline constexpr char kBindError[] = "bind returns with error %d\r\n";
inline constexpr char kPollError[] = "poll returns with error %d\r\n";
inline constexpr char kReceiveError[] = "recvfrom returns with error %d\r\n";
// %d is the adapter number and %s its address text.
inline constexpr char kAdapterRecognizedRequest[] =
    "Adapter %d [%s] has recognized an incoming request\r\n";
inline constexpr char kRequestIgnored[] = "Request ignored\r\n";
inline constexpr char kSendingResponse[] = "Sending a response to the client\r\n";
// Traced when no acknowledgement is sent because the lease book was not written.
inline constexpr char kAckWithheld[] = "Lease book not written: acknowledgement withheld\r\n";
inline constexpr char kSendError[] = "sendto returns with error %d\r\n";
inline constexpr char kServerTerminated[] = "DHCP Server terminated\r\n";
inline constexpr char kServerStarted[] = "DHCP Server started\r\n";
inline constexpr char kVendorClassOnly[] =
    "Only performing auto-configuration for clients with Vendor Class: %s\r\n";
inline constexpr char kNoBindConfigured[] = "No IPBIND address configured: no adapter served\r\n";
inline constexpr char kAdapterFound[] = "Adapter %d with IP address %s found\r\n";
inline constexpr char kAdapterNotUsed[] = "Adapter %d with IP address %s found but not used\r\n";
// Same wording as kAdapterNotUsed, but without the line ending.
inline constexpr char kAdapterNotUsedUnterminated[] =
    "Adapter %d with IP address %s found but not used";
// Has no line ending.
inline constexpr char kReleaseIpAddress[] = "Release IP address";

} // namespace dhcpsrv::texts
