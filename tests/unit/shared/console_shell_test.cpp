/*
 * Checks the text and JSON lines printed for status and device pages, then drives a ConsoleShell
 * whose output goes to an in-memory stream. ConsoleShellTest wires the shell to a shared
 * CurrentDevice, a subnet check fixed for each test and a search callback that counts its calls.
 * The tests check both the printed lines and the state the calls leave: current device, shown
 * status, page reached and whether the run has ended.
 */
#include "app/shared/console_shell.h"

#include "core/current_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(ConsoleLines, StatusAndPageLines) {
    struct Case {
        std::string line;
        std::string expected;
    };
    // Port 80 is left out of the URL and any other port is added; the logout page never carries
    // the port; JSON keys appear in alphabetical order.
    const Case cases[] = {
        {shared::StatusLine(core::StatusPage::Preparing, false), "status 204: Preparing network"},
        {shared::StatusLine(core::StatusPage::Preparing, true),
         R"({"event":"status","id":204,"text":"Preparing network"})"},
        {shared::PageLine(core::DevicePage::Device, "169.254.1.2", 80, false),
         "device 169.254.1.2 page http://169.254.1.2/zelkor"},
        {shared::PageLine(core::DevicePage::Device, "169.254.1.2", 8080, false),
         "device 169.254.1.2 page http://169.254.1.2:8080/zelkor"},
        {shared::PageLine(core::DevicePage::Device, "169.254.1.2", 8080, true),
         R"({"address":"169.254.1.2","event":"page","port":8080,"url":"http://169.254.1.2:8080/zelkor"})"},
        {shared::PageLine(core::DevicePage::Logout, "169.254.1.2", 8080, false),
         "device 169.254.1.2 page http://169.254.1.2/logout.cmd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, c.expected);
}

// The shell on a memory stream: what the machine's calls print, and what
// they leave behind (page shown, page reached, device made current).
class ConsoleShellTest : public ::testing::Test {
  protected:
    // open_memstream leaves the buffer to the caller, so it is freed here; Output must have closed
    // the stream before then.
    ~ConsoleShellTest() override { std::free(buffer_); }

    // Make is called once per test before Output; the subnet check gives the same answer for every
    // address.
    shared::ConsoleShell& Make(bool json, bool inSubnet) {
        out_ = open_memstream(&buffer_, &size_);
        shell_.emplace(shared::ConsoleShellLinks{
            out_, json, device_, [inSubnet](const std::string&) { return inSubnet; },
            [this] { ++searches_; }});
        return *shell_;
    }
    // Output flushes so buffer_ and size_ are current, then closes the stream, so it can be read
    // only once per test.
    std::string Output() {
        std::fflush(out_);
        std::string text(buffer_, size_);
        std::fclose(out_);
        out_ = nullptr;
        return text;
    }

    core::CurrentDevice device_;
    int searches_ = 0;

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* out_ = nullptr;
    std::optional<shared::ConsoleShell> shell_;
};

TEST_F(ConsoleShellTest, PaneClearsDeviceAndSearchesThenPageEndsTheRun) {
    shared::ConsoleShell& shell = Make(false, true);
    device_.Set(core::Device{"169.254.1.9", 80});
    // Showing the device pane clears the current device, starts one search and shows the
    // select-device status.
    shell.ShowDevicePane();
    EXPECT_EQ(device_.Address(), "");
    EXPECT_EQ(searches_, 1);
    EXPECT_EQ(shell.ShownStatus(), core::StatusPage::SelectDevice);

    device_.Set(core::Device{"169.254.1.2", 81});
    EXPECT_FALSE(shell.PageReached());
    // The page line uses the current device set just before, so its port 81 appears in the URL.
    shell.PostOpenDevicePage(core::DevicePage::Device);
    EXPECT_TRUE(shell.PageReached());
    EXPECT_EQ(shell.ShownStatus(), std::nullopt); // the device page
    // A zero wait returns at once: false until PostPreparationEnded has been posted, true
    // afterwards.
    EXPECT_FALSE(shell.WaitForEnd(std::chrono::milliseconds(0)));
    shell.PostPreparationEnded();
    EXPECT_TRUE(shell.WaitForEnd(std::chrono::milliseconds(0)));
    EXPECT_EQ(Output(), "status 209: Select an Dived-orodor from the list.\n"
                        "device-list-shown\n"
                        "device 169.254.1.2 page http://169.254.1.2:81/zelkor\n"
                        "ended\n");
}

TEST_F(ConsoleShellTest, DeviceOutsideTheSubnetIsNotMadeCurrent) {
    shared::ConsoleShell& shell = Make(true, false);
    // With the subnet check false, the selected device is not made current and no page is reached;
    // the JSON output carries a status 210 line and a voice event naming the sender.
    shell.SelectDevice("10.0.0.7", 80);
    EXPECT_EQ(device_.Address(), "");
    EXPECT_FALSE(shell.PageReached());
    shell.RequestVoiceMessage("http://x/v", "part", 5, "10.0.0.7");
    const std::string text = Output();
    EXPECT_NE(text.find(R"({"event":"status","id":210,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"event":"voice","sender":"10.0.0.7",)"), std::string::npos) << text;
}

} // namespace
