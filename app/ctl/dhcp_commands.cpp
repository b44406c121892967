// dhcp-serve: the program's DHCP server without the window, for technicians
// who serve a device from a shell, and for tests.
#include "app/ctl/adapter_option.h"
#include "app/ctl/command_support.h"
#include "app/ctl/commands.h"
#include "app/ctl/exit_codes.h"
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/server_events.h"
#include "dhcpsrv/wire.h"
#include "platform/clock.h"
#include "platform/netif.h"
#include "platform/privileges.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ctl {
namespace {

// The reply times a --timing run collects, from the server's threads.
class ReplyTimes {
  public:
    void Record(std::chrono::nanoseconds elapsed, bool acknowledgement) {
        std::lock_guard lock(mutex_);
        (acknowledgement ? acknowledgements_ : offers_).push_back(elapsed.count());
    }

    // All replies since the last report, then those that promise nothing apart
    // from the acknowledgements, which wait for a durable write of the lease book.
    void PrintAndReset() {
        std::lock_guard lock(mutex_);
        std::vector<std::int64_t> all = offers_;
        all.insert(all.end(), acknowledgements_.begin(), acknowledgements_.end());
        Print("reply time", std::move(all));
        Print("reply time, offers and refusals", offers_);
        Print("reply time, acknowledgements", acknowledgements_);
        std::fflush(stdout);
        offers_.clear();
        acknowledgements_.clear();
    }

  private:
    static void Print(const char* label, std::vector<std::int64_t> times) {
        if (times.empty()) {
            std::printf("%s: no replies\n", label);
            return;
        }
        std::sort(times.begin(), times.end());
        const auto at = [&](double fraction) {
            const auto index =
                static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1));
            return static_cast<double>(times[index]) / 1000.0;
        };
        std::printf("%s: replies=%zu median=%.1f us p99=%.1f us max=%.1f us\n", label, times.size(),
                    at(0.5), at(0.99), at(1.0));
    }

    std::mutex mutex_;
    std::vector<std::int64_t> offers_;           // nanoseconds, offers and refusals
    std::vector<std::int64_t> acknowledgements_; // nanoseconds, after the lease book's write
};

int Serve(const std::string& adapterText, bool timing, bool quiet) {
    if (!platform::HasNetworkAdminRights()) {
        std::fprintf(stderr, "zelkorctl: serving DHCP needs network-administration rights "
                             "(CAP_NET_ADMIN, CAP_NET_RAW, CAP_NET_BIND_SERVICE): run as root\n");
        return kExitNoRights;
    }
    settings::InitTrace(quiet ? nullptr : &PrintTraceLine); // the trace file gets every line anyway
    if (!adapterText.empty()) {
        const std::optional<long> adapter = FindInterface(adapterText);
        if (!adapter) {
            std::fprintf(stderr, "zelkorctl: no adapter %s\n", adapterText.c_str());
            return kExitBadAddress;
        }
        // Stores it as ADAPTER for the server; the server rebuilds the file again anyway.
        if (dhcpsrv::ConfigureIniFile(*adapter) == dhcpsrv::RebuildResult::ListUnreadable) {
            std::fprintf(stderr, "zelkorctl: the adapter list cannot be read\n");
            return kExitFailed;
        }
    } else if (settings::ConfiguredAdapter() == -1) {
        return NotConfigured("", "--adapter");
    }
    ReplyTimes times;
    dhcpsrv::ServerOptions options;
    if (timing) {
        options.replyTimer = [&times](std::chrono::nanoseconds elapsed, bool acknowledgement) {
            times.Record(elapsed, acknowledgement);
        };
    }
    std::mutex outputMutex;
    const auto printEvent = [&outputMutex](dhcpsrv::ServerEvent event, const std::string& address) {
        std::lock_guard lock(outputMutex);
        std::printf("EVENT %d %s\n", static_cast<int>(event),
                    address.empty() ? "-" : address.c_str());
        std::fflush(stdout);
    };

    // With --timing, SIGUSR1 reports the times so far and starts anew: a benchmark
    // tells its runs apart. Blocked, like the others, before the server's threads start.
    sigset_t awaited = BlockTerminationSignals();
    if (timing) {
        sigaddset(&awaited, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &awaited, nullptr);
    }
    {
        dhcpsrv::Server server(platform::SystemClock(), dhcpsrv::SystemDhcpWire(), printEvent,
                               options);
        server.Start();
        int received = 0;
        while (sigwait(&awaited, &received) == 0 && received == SIGUSR1) {
            times.PrintAndReset();
        }
    } // stopped and joined
    if (timing) {
        times.PrintAndReset();
    }
    return kExitOk;
}

} // namespace

void AddDhcpCommands(CLI::App& app, int& exitCode) {
    auto* serve = app.add_subcommand(
        "dhcp-serve", "Serve DHCP on the adapter stored as ADAPTER (or the one given, which is "
                      "then stored); events go to stdout, trace lines to stderr; SIGINT or "
                      "SIGTERM stops");
    struct ServeOptions {
        std::string adapter;
        bool timing = false;
        bool quiet = false;
    };
    auto options = std::make_shared<ServeOptions>();
    AddAdapterOption(*serve, options->adapter, "interface name or kernel index");
    serve->add_flag("--timing", options->timing,
                    "at the end, print the time from each request to its reply (median, 99th "
                    "percentile)");
    serve->add_flag("--quiet", options->quiet, "print only the events, not the trace lines");
    serve->callback([options, &exitCode] {
        exitCode = Serve(options->adapter, options->timing, options->quiet);
    });
}

} // namespace ctl
