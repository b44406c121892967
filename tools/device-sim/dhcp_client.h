// The device's DHCP client: busybox udhcpc as a child process. Its hook
// script applies each lease to the interface with ip(8) and appends one line
// per event to a file this side reads, so the lease is known without parsing
// the client's own output.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace devicesim {

struct LeaseEvent {
    std::string reason;  // as udhcpc names it: deconfig, bound, renew, leasefail, nak
    std::string address; // dotted; empty when the event carries none
    std::string mask;
};

// One line of the events file ("bound 169.254.1.2 255.255.0.0"); reason empty
// for a line that is not an event.
LeaseEvent ParseLeaseLine(const std::string& line);

// The hook script for udhcpc, appending to eventsPath (any characters).
std::string HookScript(const std::string& eventsPath);

class DhcpClient {
  public:
    // The hook and events files go into folder; busybox is the program's path.
    DhcpClient(std::string busybox, std::string interface, const std::string& folder);
    ~DhcpClient();
    DhcpClient(const DhcpClient&) = delete;
    DhcpClient& operator=(const DhcpClient&) = delete;

    // Writes the hook and starts udhcpc; false (after a message on stderr) on failure.
    bool Start();
    // Ends udhcpc (SIGTERM, then SIGKILL if it lingers) and waits for it.
    void Stop();
    bool Running() const { return pid_ > 0; }
    // Release the lease (the hook deconfigures the interface) / ask for one again.
    void Release() const;
    void Renew() const;
    // The events the hook wrote since the last call. Also notices a client
    // that ended by itself (Running() is then false).
    std::vector<LeaseEvent> Poll();
    // Removes the hook and events files.
    void RemoveFiles();

  private:
    std::string busybox_;
    std::string interface_;
    std::string hookPath_;
    std::string eventsPath_;
    std::uint64_t eventsRead_ = 0;
    std::string partial_;
    pid_t pid_ = -1;
};

} // namespace devicesim
