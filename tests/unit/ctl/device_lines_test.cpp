/*
 * Checks the discovery table's header and device lines, in plain text and JSON, for location text
 * in either encoding and for control characters.
 */
#include "app/ctl/device_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the location varies; the other fields are fixed, among them port 8080.
discovery::DeviceRecord Device(const std::string& location) {
    return discovery::DeviceRecord{7,      "169.254.1.2",       location, "SN-1",
                                   "DO-2", "00:11:22:33:44:55", 8080};
}

TEST(DeviceLines, OneNameInEitherCodePagePrintsAlike) {
    EXPECT_EQ(ctl::DeviceTableHeader(),
              "ADDRESS          PORT   TYPE        SERIAL          LOCATION");
    // The single byte 0xFC and its two-byte UTF-8 form must give the same UTF-8 line. JSON keys
    // come out in alphabetical order, with elapsed_ms included.
    for (const char* location : {"Z\xFCrich", "Z\xC3\xBCrich"}) {
        EXPECT_EQ(ctl::DeviceLine(Device(location), false, 0),
                  "169.254.1.2      8080   DO-2        SN-1            Z\u00fcrich");
        EXPECT_EQ(ctl::DeviceLine(Device(location), true, 12.5),
                  R"({"address":"169.254.1.2","elapsed_ms":12.5,"location":"Z)"
                  "\u00fc"
                  R"(rich","mac":"00:11:22:33:44:55","port":8080,"serial":"SN-1","type":"DO-2"})");
    }
}

TEST(DeviceLines, ControlsNeverReachTheTerminalAndJsonEscapes) {
    // 0x9D alone is Windows-1252's unassigned byte: U+009D, which a terminal
    // may take for the start of an OSC sequence.
    const discovery::DeviceRecord device = Device("\"Gate\"\t\x9D"
                                                  "2]0;x\a");
    // In text, the tab, the lone 0x9D byte and the bell each become '?'.
    EXPECT_EQ(ctl::DeviceLine(device, false, 0),
              "169.254.1.2      8080   DO-2        SN-1            \"Gate\"??2]0;x?");
    const std::string json = ctl::DeviceLine(device, true, 0);
    EXPECT_NE(json.find(R"("location":"\"Gate\"\t)"
                        "\u009d"
                        R"(2]0;x\u0007")"),
              std::string::npos)
        << json;
}

} // namespace
