/*
 * Adapts dhcpsrv::Server to the RunningServer seam: each call of the returned starter builds a
 * server on the system wire and starts it.
 */
#include "netprep/server_starter.h"

#include "dhcpsrv/server.h"
#include "dhcpsrv/wire.h"

#include <utility>

namespace netprep {

namespace {

class DhcpServerRun : public RunningServer {
  public:
    DhcpServerRun(platform::Clock& clock, dhcpsrv::EventSink events)
        : server_(clock, dhcpsrv::SystemDhcpWire(), std::move(events)) {
        server_.Start();
    }
    // The server's destructor stops and joins it.

  private:
    dhcpsrv::Server server_;
};

} // namespace

ServerStarter DhcpServerStarter(platform::Clock& clock) {
    // The clock is captured by reference, so it must outlive the starter and every server it
    // starts.
    return [&clock](dhcpsrv::EventSink events) -> std::unique_ptr<RunningServer> {
        return std::make_unique<DhcpServerRun>(clock, std::move(events));
    };
}

} // namespace netprep
