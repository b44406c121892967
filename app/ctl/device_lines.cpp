/*
 * Formats one discovered device either as a fixed-width table row or as a one-line JSON object.
 * The header is built by the same Row function as the rows, so its columns line up with them.
 * Type, serial and location pass through DeviceTextToUtf8 in both forms, and the JSON form also
 * converts the hardware address that way.
 */
#include "app/ctl/device_lines.h"

#include "app/ctl/table.h"
#include "discovery/device_text.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ctl {
namespace {

// The table fits 80 columns: the hardware address and the answer's timing are
// in --json only.
constexpr std::size_t kAddressWidth = 15;
// The widths add up to 71, and the four two-space gaps bring each line to 79 columns.
constexpr std::size_t kPortWidth = 5;
constexpr std::size_t kTypeWidth = 10;
constexpr std::size_t kSerialWidth = 14;
constexpr std::size_t kLocationWidth = 27;

std::string Row(const std::string& address, const std::string& port, const std::string& type,
                const std::string& serial, const std::string& location) {
    return Cell(address, kAddressWidth) + "  " + Cell(port, kPortWidth) + "  " +
           Cell(type, kTypeWidth) + "  " + Cell(serial, kSerialWidth) + "  " +
           LastCell(location, kLocationWidth);
}

} // namespace

std::string DeviceTableHeader() {
    return Row("ADDRESS", "PORT", "TYPE", "SERIAL", "LOCATION");
}

std::string DeviceLine(const discovery::DeviceRecord& row, bool json, double elapsedMs) {
    using discovery::DeviceTextToUtf8;
    if (json) {
        // The elapsed time is rounded to two decimals, e.g. 12.3456 becomes 1234.56, then 1235,
        // then 12.35. The replace handler makes dump write invalid UTF-8 as a replacement
        // character instead of throwing.
        const nlohmann::json line = {{"address", row.address},
                                     {"location", DeviceTextToUtf8(row.location)},
                                     {"serial", DeviceTextToUtf8(row.serial)},
                                     {"type", DeviceTextToUtf8(row.type)},
                                     {"mac", DeviceTextToUtf8(row.mac)},
                                     {"port", row.port},
                                     {"elapsed_ms", std::round(elapsedMs * 100) / 100}};
        // The address is the only text not read through DeviceTextToUtf8.
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return Row(row.address, std::to_string(row.port), DeviceTextToUtf8(row.type),
               DeviceTextToUtf8(row.serial), DeviceTextToUtf8(row.location));
}

} // namespace ctl
