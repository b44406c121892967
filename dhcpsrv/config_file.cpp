#include "dhcpsrv/config_file.h"
#include "dhcpsrv/texts.h"

#include "platform/host_identity.h"
#include "platform/netif.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace dhcpsrv {
namespace {

std::string GeneralSection(int bindIndex) {
    return "General_" + std::to_string(bindIndex);
}

} // namespace

std::string ClientKey(const std::uint8_t* hardwareAddress, std::size_t length) {
    std::string key;
    char part[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(part, sizeof part, "%02X", hardwareAddress[i]);
        if (i > 0)
            key += '-';
        key += part;
    }
    return key;
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::uint32_t NowSeconds() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

std::string ReadBindAddress(int index) {
    std::string value =
        settings::ReadIniString(kSettings, "IPBIND_" + std::to_string(index), "", kAddressBuffer);
    if (value.size() < 7)
        value.clear();
    return value;
}

std::string ReadOptionKey(std::size_t buffer, const char* key, const std::string& clientKey,
                          int bindIndex) {
    std::string value = settings::ReadIniString(clientKey, key, "", buffer);
    if (value.empty() && bindIndex >= 0)
        value = settings::ReadIniString(GeneralSection(bindIndex), key, "", buffer);
    if (value.empty())
        value = settings::ReadIniString(settings::kGeneral, key, "", buffer);
    return value;
}

std::string PoolForAddress(const std::string& serverAddress) {
    const auto dot = serverAddress.rfind('.');
    const std::string stem = dot == std::string::npos ? "" : serverAddress.substr(0, dot + 1);
    const std::string last =
        dot == std::string::npos ? serverAddress : serverAddress.substr(dot + 1);
    unsigned long number = 0;
    for (const char c : last) {
        if (c < '0' || c > '9')
            break;
        number = number * 10 + static_cast<unsigned long>(c - '0');
        if (number >= 250)
            break;
    }
    return stem + (number < 250 ? "250-251" : "2-3");
}

RebuildResult ConfigureIniFile(long adapterIndex) {
    TRACE_IF_ENABLED(texts::kConfigureIniFile);
    const int language = settings::ReadIniInt(settings::kGeneral, settings::kLanguageKey, -1);
    settings::RecreateIniKeepingShutdownFlag();

    const std::vector<platform::NetworkInterface> adapters = platform::ListInterfaces();
    const platform::NetworkInterface* adapter = nullptr;
    for (const platform::NetworkInterface& candidate : adapters) {
        if (adapterIndex >= 0 && candidate.index == static_cast<unsigned long>(adapterIndex))
            adapter = &candidate;
    }
    // The adapter and the language are the user's choices: they survive a
    // rebuild that finds no adapter, so a replugged adapter needs no new set-up.
    if (adapterIndex != -1)
        settings::WriteIniString(settings::kGeneral, settings::kAdapterKey,
                                 settings::FormatManagedNumber(adapterIndex));
    if (language != -1)
        settings::WriteIniString(settings::kGeneral, settings::kLanguageKey,
                                 settings::FormatManagedNumber(language));
    if (adapters.empty())
        return RebuildResult::ListUnreadable;
    if (adapter == nullptr)
        return RebuildResult::AdapterMissing;

    const std::optional<platform::AddressRecord> own = platform::AdapterAddress(adapter->index);
    std::string server = own ? platform::FormatIpv4(own->address) : "0.0.0.0";
    std::string pool;
    if (server.rfind("169.254", 0) == 0) {
        server = "169.254.1.1";
        pool = "169.254.1.2-3";
    } else {
        pool = PoolForAddress(server);
    }
    const char* general = settings::kGeneral;
    settings::WriteIniString(general, "IPADDR", server);
    settings::WriteIniString(general, kSubnetMask.name, "255.255.0.0");
    settings::WriteIniString(general, "ROUTER_1", server);
    settings::WriteIniString(general, "DNS_1", server);
    settings::WriteIniString(general, kNodeType.name, "8");
    settings::WriteIniString(general, kLeaseTime.name, "60");
    settings::WriteIniString(kSettings, "IPBIND_0", server);
    settings::WriteIniString(kSettings, "IPPOOL_0", pool);

    const std::vector<std::uint8_t> hardware = platform::InterfaceHardwareAddress(adapter->index);
    if (!hardware.empty()) {
        WriteAutoConfigClient(hardware.data(), hardware.size(), server);
        WriteClientLeaseTime(hardware.data(), hardware.size());
    }
    return RebuildResult::Rebuilt;
}

void WriteAutoConfigClient(const std::uint8_t* hardwareAddress, std::size_t length,
                           const std::string& address) {
    const std::string key = ClientKey(hardwareAddress, length);
    settings::WriteIniString(key, "IPADDR", address);
    settings::WriteIniString(key, "AutoConfig", LocalTimeText());
}

void WriteClientLeaseTime(const std::uint8_t* hardwareAddress, std::size_t length) {
    settings::WriteIniString(ClientKey(hardwareAddress, length), kLeaseTime.name, "604800");
}

void WriteLeaseEnd(const std::uint8_t* hardwareAddress, std::size_t length, std::uint32_t leaseTime,
                   std::uint32_t now) {
    const std::string key = ClientKey(hardwareAddress, length);
    if (settings::ReadIniString(key, "AutoConfig", "", 2).empty())
        return;
    std::uint64_t end = std::uint64_t{now} + leaseTime;
    if (leaseTime == kInfiniteLease || end > kInfiniteLease)
        end = kInfiniteLease;
    settings::WriteIniString(key, "LeaseEnd", std::to_string(end));
}

void DeleteClientSection(const std::string& clientKey) {
    settings::LocateIniFile();
    const std::string path = settings::IniPath();
    if (!path.empty())
        platform::DeleteProfileSection(path, clientKey);
}

} // namespace dhcpsrv
