// The fixed texts adapter control writes to the trace: part of the system's
// trace format, so they stay byte for byte as they are.
#pragma once

namespace netprep::texts {

inline constexpr char kHttpConnectFailed[] = "Http connect failed\n";
inline constexpr char kHttpSuccessful[] = "Http successfull\n";
inline constexpr char kInvalidIpAddress[] = "Invalid IP address: %s\n";
inline constexpr char kUnableToOpenHandle[] = "\tUnable to open handle.\n";
inline constexpr char kIcmpCreateFileError[] = "IcmpCreatefile returned error: %ld\n";
inline constexpr char kPingDefaultGateway[] = "Ping default gateway %s";
inline constexpr char kPingSucceeded[] = "-- Ping succesfull --";
inline constexpr char kPingFailed[] = "-- Ping failed --";
inline constexpr char kToolNote[] = "%s\n";
inline constexpr char kToolNotStarted[] = "Error while trying to execute %s %s\n";
inline constexpr char kToolExitCode[] = "GetExitCodeProcess reurned an error %ld\n";
inline constexpr char kAdapterListFailed[] = "Call to GetAdaptersAddresses failed.\n";
inline constexpr char kAdapterListError[] = "\tError: %s";

} // namespace netprep::texts
