#include "platform/address_config.h"

#include "platform/child_process.h"
#include "platform/netif.h"
#include "platform/tool_environment.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <net/if.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr int kIpTimeoutMs = 30000;
constexpr int kNmcliQueryTimeoutMs = 10000;
// nmcli waits up to its own -w for an activation; this is only the backstop.
constexpr int kNmcliActionTimeoutMs = 60000;
constexpr int kDhcpClientTimeoutMs = 30000;
// After our profile is gone the daemon picks the interface's own profile
// within milliseconds; this long it may take before we activate one ourselves.
constexpr auto kAutoconnectWait = std::chrono::seconds(3);
constexpr auto kStatePollInterval = std::chrono::milliseconds(50);

void Run(const std::string& name, const std::vector<std::string>& arguments, int timeoutMs,
         const ToolReport& report) {
    const std::string path = FindTool(name);
    ToolRun run;
    run.path = path.empty() ? name : path;
    run.commandLine = CommandLineText(name, arguments);
    if (!path.empty()) {
        const ChildResult result = RunTool(path, arguments, false, timeoutMs);
        run.started = result.started;
        run.exitCode = result.exitCode;
    }
    if (report) {
        report(run);
    }
}

// Output of a query, or nothing when the tool is missing or failed.
std::optional<std::string> Query(const std::string& name,
                                 const std::vector<std::string>& arguments) {
    const std::string path = FindTool(name);
    if (path.empty()) {
        return std::nullopt;
    }
    ChildResult result = RunTool(path, arguments, true, kNmcliQueryTimeoutMs);
    if (!result.started || result.exitCode != 0) {
        return std::nullopt;
    }
    return std::move(result.output);
}

// nmcli's terse output escapes ':' and '\' inside values.
std::vector<std::string> SplitTerse(const std::string& line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (line[i] == ':') {
            fields.emplace_back();
        } else {
            fields.back() += line[i];
        }
    }
    return fields;
}

std::vector<std::vector<std::string>> TerseLines(const std::string& output) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty()) {
            lines.push_back(SplitTerse(line));
        }
    }
    return lines;
}

bool OwnProfileExists(const std::string& profile) {
    const auto output = Query("nmcli", {"-t", "-f", "NAME", "connection", "show"});
    if (!output) {
        return false;
    }
    for (const auto& fields : TerseLines(*output)) {
        if (!fields.empty() && fields[0] == profile) {
            return true;
        }
    }
    return false;
}

// The interface's line of `nmcli device status`: state and active profile.
struct DeviceStatus {
    std::string state;
    std::string connection;
};

std::optional<DeviceStatus> ReadDeviceStatus(const std::string& interfaceName) {
    const auto output = Query("nmcli", {"-t", "-f", "DEVICE,STATE,CONNECTION", "device", "status"});
    if (!output) {
        return std::nullopt;
    }
    for (const auto& fields : TerseLines(*output)) {
        if (fields.size() >= 3 && fields[0] == interfaceName) {
            return DeviceStatus{fields[1], fields[2]};
        }
    }
    return std::nullopt;
}

// After our profile was deleted: the daemon has activated one of the
// interface's own profiles, or cannot (no carrier: it will when the cable
// returns), or nothing autoconnects and the wait ran out.
bool InterfaceTakenBack(const std::string& interfaceName, const std::string& ownProfile) {
    const auto deadline = std::chrono::steady_clock::now() + kAutoconnectWait;
    for (;;) {
        const auto status = ReadDeviceStatus(interfaceName);
        if (!status || status->state == "unavailable" || status->state == "unmanaged") {
            return true;
        }
        const bool active = status->state == "connected" || status->state.starts_with("connecting");
        if (active && !status->connection.empty() && status->connection != ownProfile) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kStatePollInterval);
    }
}

// The UUID of the interface's saved profile used last (the daemon keeps each
// profile's last activation time outside its file): the one active before ours.
std::optional<std::string> LastUsedProfile(const std::string& interfaceName,
                                           const std::string& ownProfile) {
    const auto output =
        Query("nmcli", {"-t", "-f", "NAME,UUID,TYPE,TIMESTAMP", "connection", "show"});
    if (!output) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    long long bestTime = 0;
    for (const auto& fields : TerseLines(*output)) {
        if (fields.size() < 4 || fields[0] == ownProfile || fields[2] != "802-3-ethernet") {
            continue;
        }
        const long long time = std::atoll(fields[3].c_str());
        if (time <= bestTime) {
            continue;
        }
        const auto boundTo = Query(
            "nmcli", {"-g", "connection.interface-name", "connection", "show", "uuid", fields[1]});
        const std::string bound = boundTo ? boundTo->substr(0, boundTo->find('\n')) : "";
        if (bound.empty() || bound == interfaceName) {
            best = fields[1];
            bestTime = time;
        }
    }
    return best;
}

// A NetworkManager process in our network namespace (one we may not inspect
// counts: on a laptop the daemon runs beside us).
bool NetworkManagerRunsHere() {
    struct stat own {};
    if (::stat("/proc/self/ns/net", &own) != 0) {
        return false;
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string comm;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
        if (comm != "NetworkManager") {
            continue;
        }
        struct stat theirs {};
        if (::stat(("/proc/" + pid + "/ns/net").c_str(), &theirs) != 0 ||
            (theirs.st_dev == own.st_dev && theirs.st_ino == own.st_ino)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// The daemon's own record says it leaves the interface alone.
bool DaemonRecordsUnmanaged(const std::string& interfaceName) {
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    std::ifstream record("/run/NetworkManager/devices/" + std::to_string(index));
    std::string line;
    while (index != 0 && std::getline(record, line)) {
        if (line == "managed=false") {
            return true;
        }
    }
    return false;
}

std::string UnreachableNote(const std::string& interfaceName) {
    return "NetworkManager runs but nmcli cannot reach it: " + interfaceName +
           " is left to NetworkManager, not switched";
}

std::string AddressWithPrefix(const StaticIpv4& setup) {
    return FormatIpv4(setup.address) + "/" + std::to_string(setup.prefixLength);
}

void NoteWithoutTool(const std::string& note, const ToolReport& report) {
    ToolRun run;
    run.note = note;
    if (report) {
        report(run);
    }
}

} // namespace

std::string OwnProfileName(const std::string& interfaceName) {
    return "tolvik-zelkor-" + interfaceName;
}

AddressBackend ChooseAddressBackend(const std::string& interfaceName) {
    const std::string nmcli = FindTool("nmcli");
    if (nmcli.empty()) {
        return AddressBackend::Iproute2;
    }
    const ChildResult result = RunTool(nmcli, {"-t", "-f", "DEVICE,STATE", "device", "status"},
                                       true, kNmcliQueryTimeoutMs);
    if (!result.started || result.exitCode != 0) {
        // Addresses set with iproute2 beside a running daemon are fought over.
        return NetworkManagerRunsHere() && !DaemonRecordsUnmanaged(interfaceName)
                   ? AddressBackend::NetworkManagerUnreachable
                   : AddressBackend::Iproute2;
    }
    for (const auto& fields : TerseLines(result.output)) {
        if (fields.size() >= 2 && fields[0] == interfaceName) {
            return fields[1] == "unmanaged" ? AddressBackend::Iproute2
                                            : AddressBackend::NetworkManager;
        }
    }
    return AddressBackend::Iproute2;
}

void ApplyStaticIpv4(const std::string& interfaceName, const StaticIpv4& setup,
                     const ToolReport& report) {
    const std::string address = AddressWithPrefix(setup);
    const AddressBackend backend = ChooseAddressBackend(interfaceName);
    if (backend == AddressBackend::NetworkManagerUnreachable) {
        NoteWithoutTool(UnreachableNote(interfaceName), report);
        return;
    }
    if (backend == AddressBackend::NetworkManager) {
        const std::string profile = OwnProfileName(interfaceName);
        // A profile left by a killed run is replaced, not stacked.
        if (OwnProfileExists(profile)) {
            Run("nmcli", {"-w", "30", "connection", "delete", "id", profile}, kNmcliActionTimeoutMs,
                report);
        }
        Run("nmcli",
            {"connection",
             "add",
             "save",
             "no",
             "type",
             "ethernet",
             "ifname",
             interfaceName,
             "con-name",
             profile,
             "connection.autoconnect",
             "no",
             "ipv4.method",
             "manual",
             "ipv4.addresses",
             address,
             "ipv4.never-default",
             "yes",
             "ipv6.method",
             "ignore"},
            kNmcliActionTimeoutMs, report);
        Run("nmcli", {"-w", "30", "connection", "up", "id", profile, "ifname", interfaceName},
            kNmcliActionTimeoutMs, report);
        return;
    }
    Run("ip", {"-4", "address", "add", address, "dev", interfaceName}, kIpTimeoutMs, report);
}

void RestoreAutomaticIpv4(const std::string& interfaceName, const StaticIpv4& setup,
                          const ToolReport& report) {
    const AddressBackend backend = ChooseAddressBackend(interfaceName);
    if (backend == AddressBackend::NetworkManagerUnreachable) {
        NoteWithoutTool(UnreachableNote(interfaceName), report);
        return;
    }
    if (backend == AddressBackend::NetworkManager) {
        const std::string profile = OwnProfileName(interfaceName);
        if (OwnProfileExists(profile)) {
            Run("nmcli", {"-w", "30", "connection", "delete", "id", profile}, kNmcliActionTimeoutMs,
                report);
        }
        // The daemon re-activates the interface's own profile by itself; asking
        // it to connect the device instead would activate it a second time, fail
        // without carrier, or make it create and save a profile of its own.
        if (InterfaceTakenBack(interfaceName, profile)) {
            return;
        }
        // Nothing autoconnects: the profile used last is the one we replaced.
        if (const auto uuid = LastUsedProfile(interfaceName, profile)) {
            Run("nmcli", {"-w", "30", "connection", "up", "uuid", *uuid, "ifname", interfaceName},
                kNmcliActionTimeoutMs, report);
            return;
        }
        NoteWithoutTool(
            "No saved profile of " + interfaceName + " to activate: it stays disconnected", report);
        return;
    }

    // Remove exactly what we (or an earlier version) added, and only what is
    // still there: a link that went down and up has already lost the route.
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        NoteWithoutTool("No interface named \"" + interfaceName + "\": nothing to switch back",
                        report);
        return;
    }
    std::vector<std::uint32_t> oldRouteMetrics;
    if (const auto routes = ReadIpv4Routes(); routes && setup.oldGateway != 0) {
        for (const RouteRecord& route : *routes) {
            if (route.index == index && route.prefixLength == 0 &&
                route.gateway == setup.oldGateway) {
                oldRouteMetrics.push_back(route.metric);
            }
        }
    }
    bool addressPresent = false;
    if (const auto addresses = ReadIpv4AddressRecords()) {
        for (const AddressRecord& record : *addresses) {
            addressPresent |= record.index == index && record.address == setup.address &&
                              record.prefixLength == setup.prefixLength;
        }
    }
    for (const std::uint32_t metric : oldRouteMetrics) {
        Run("ip",
            {"-4", "route", "del", "default", "via", FormatIpv4(setup.oldGateway), "dev",
             interfaceName, "metric", std::to_string(metric)},
            kIpTimeoutMs, report);
    }
    if (addressPresent) {
        Run("ip", {"-4", "address", "del", AddressWithPrefix(setup), "dev", interfaceName},
            kIpTimeoutMs, report);
    }

    // The client goes to the background at once; the lease comes when a server answers.
    struct Client {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Client clients[] = {
        {"dhclient", {"-4", "-nw", interfaceName}},
        {"dhcpcd", {"-4", "-b", interfaceName}},
        {"udhcpc", {"-b", "-t", "1", "-T", "1", "-i", interfaceName}},
    };
    for (const Client& client : clients) {
        if (!FindTool(client.name).empty()) {
            Run(client.name, client.arguments, kDhcpClientTimeoutMs, report);
            return;
        }
    }
    NoteWithoutTool("No DHCP client installed (dhclient, dhcpcd, udhcpc): " + interfaceName +
                        " gets no address until one runs",
                    report);
}

} // namespace platform
