#include "tools/device-sim/dhcp_client.h"
#include "tools/device-sim/web_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace devicesim {
namespace {

class DeviceSimFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "device_sim_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string dir_;
};

TEST(SafeUploadName, KeepsOnlyAPlainBaseName) {
    const struct {
        const char* given;
        const char* kept;
    } cases[] = {
        {"voice.wav", "voice.wav"},
        {"C:\\Users\\Tech\\AppData\\Local\\Temp\\ZLK1A2.tmp", "ZLK1A2.tmp"},
        {"/tmp/rec/voice message.wav", "voice_message.wav"},
        {"../../etc/passwd", "passwd"},
        {"..", ""},
        {"...", ""},
        {".hidden", "hidden"},
        {".dhcp-hook", "dhcp-hook"},
        {"dir/", ""},
        {"", ""},
        {"a\nb\x01;rm -rf *", "a_b__rm_-rf__"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeUploadName(c.given), c.kept) << c.given;
    }
    EXPECT_EQ(SafeUploadName(std::string(300, 'x')).size(), 100U);
}

TEST_F(DeviceSimFolder, StoresUnderNewNamesOnly) {
    const std::string bytes("RIFF\0\0\x01\xff", 8);
    EXPECT_EQ(StoreUpload(dir_, "voice.wav", bytes), dir_ + "/voice.wav");
    EXPECT_EQ(StoreUpload(dir_, "voice.wav", "second"), dir_ + "/voice-1.wav");
    EXPECT_EQ(StoreUpload(dir_, "README", "x"), dir_ + "/README");
    EXPECT_EQ(StoreUpload(dir_, "README", "y"), dir_ + "/README-1");
    EXPECT_EQ(Read(dir_ + "/voice.wav"), bytes);
    EXPECT_EQ(Read(dir_ + "/voice-1.wav"), "second");

    EXPECT_EQ(StoreUpload(dir_, "", "raw"), dir_ + "/upload-1.bin");
    EXPECT_EQ(StoreUpload(dir_, "", "raw2"), dir_ + "/upload-2.bin");
    EXPECT_EQ(Read(dir_ + "/upload-2.bin"), "raw2");
}

TEST_F(DeviceSimFolder, NeverWritesThroughALinkAlreadyThere) {
    const std::string outside = dir_ + "/outside";
    std::filesystem::create_directory(dir_ + "/store");
    { std::ofstream(outside) << "keep"; }
    std::filesystem::create_symlink(outside, dir_ + "/store/voice.wav");

    EXPECT_EQ(StoreUpload(dir_ + "/store", "voice.wav", "new"), dir_ + "/store/voice-1.wav");
    EXPECT_EQ(Read(outside), "keep");
    EXPECT_EQ(StoreUpload(dir_ + "/missing", "voice.wav", "new"), "");
}

TEST_F(DeviceSimFolder, HookReportsToAnyEventsPath) {
    // Quotes and spaces in the folder must not break the script.
    const std::string folder = dir_ + "/it's a folder";
    std::filesystem::create_directory(folder);
    const std::string events = folder + "/events";
    const std::string hook = folder + "/hook";
    { std::ofstream(hook) << HookScript(events); }
    ASSERT_EQ(std::system(("sh '" + dir_ + "/it'\\''s a folder/hook' leasefail").c_str()), 0);
    const LeaseEvent failed = ParseLeaseLine(Read(events));
    EXPECT_EQ(failed.reason, "leasefail");
    EXPECT_EQ(failed.address, "");

    const LeaseEvent bound = ParseLeaseLine("bound 169.254.1.2 255.255.0.0");
    EXPECT_EQ(bound.reason, "bound");
    EXPECT_EQ(bound.address, "169.254.1.2");
    EXPECT_EQ(bound.mask, "255.255.0.0");
    EXPECT_EQ(ParseLeaseLine("").reason, "");
}

TEST(DevicePage, ShowsTheDeviceWithItsTextsEscaped) {
    DeviceView view;
    view.identity = {"", "<b>Hall</b> & \"door\"", "SN-1", "DO-7", "02:00:00:00:00:01", 80};
    view.address = 0xA9FE0102;
    view.leaseState = "bound";
    view.events.push_front({"12:00:00", "Upload <x>.wav (3 bytes)"});
    const std::string page = RenderDevicePage(view);
    EXPECT_NE(page.find("Dived-orodor &lt;b&gt;Hall&lt;/b&gt; &amp; &quot;door&quot;"),
              std::string::npos);
    EXPECT_EQ(page.find("<b>Hall"), std::string::npos);
    for (const char* text : {"SN-1", "DO-7", "02:00:00:00:00:01", "169.254.1.2", "bound",
                             "Upload &lt;x&gt;.wav", "#2E7D32", "action=\"/zelkor\""}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
}

TEST(DevicePage, TakesLocationsTheOfferCanCarry) {
    EXPECT_TRUE(ValidLocation("Front door"));
    EXPECT_TRUE(ValidLocation(std::string(31, 'x')));
    EXPECT_FALSE(ValidLocation(std::string(32, 'x')));
    EXPECT_FALSE(ValidLocation(""));
    EXPECT_FALSE(ValidLocation("two\nlines"));
}

} // namespace
} // namespace devicesim
