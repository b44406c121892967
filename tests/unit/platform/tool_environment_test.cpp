// What the tools we start get from us, and what a capability-holding run
// drops from its own environment.
#include "platform/tool_environment.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Entries = std::vector<std::string>;

// The same folders in the same order as the PATH entry below; this is the expected folder list
// whenever the seam is not used.
const Entries kSystemFolders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
// What tools get when the seam is not used: nothing of the caller's environment, only this PATH
// and LANG=C.
const Entries kFixedEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};

// A caller who wants our rights in code of their own.
const Entries kCallerEnvironment = {
    "PATH=/home/mallory/bin:/usr/bin",
    "PATH_DHCLIENT_SCRIPT=/home/mallory/script",
    "LD_PRELOAD=/home/mallory/lib.so",
    "HOME=/home/mallory",
    "LANG=nl_NL.UTF-8",
    "ZELKOR_TOOL_PATH=/home/mallory/tools:/usr/sbin",
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/home/mallory/bus",
};

// Each case passes a caller environment and the secure-mode flag to DecideToolSetting. The seam is
// honoured only outside secure mode and only through its absolute entries, and
// DBUS_SYSTEM_BUS_ADDRESS is passed on only when the seam is used. For example, ":tools:/opt/t"
// splits into an empty entry, "tools" and "/opt/t"; only "/opt/t" survives, and it gives both the
// folder list and PATH=/opt/t.
TEST(ToolSetting, TheToolsGetTheSystemFoldersAndAFixedEnvironment) {
    struct Case {
        const char* what;
        Entries environment;
        bool secureMode;
        Entries folders;
        Entries toolEnvironment;
    };
    const Case cases[] = {
        {"capabilities gained at exec: the seam is ignored", kCallerEnvironment, true,
         kSystemFolders, kFixedEnvironment},
        {"no seam: nothing of the caller's, not even PATH",
         {"PATH=/home/mallory/bin", "PATH_DHCLIENT_SCRIPT=/x", "DBUS_SYSTEM_BUS_ADDRESS=unix:x"},
         false,
         kSystemFolders,
         kFixedEnvironment},
        {"the tests' seam without secure mode: its folders, and the bus",
         kCallerEnvironment,
         false,
         {"/home/mallory/tools", "/usr/sbin"},
         {"PATH=/home/mallory/tools:/usr/sbin", "LANG=C",
          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/home/mallory/bus"}},
        {"a seam of relative folders only is no seam",
         {"ZELKOR_TOOL_PATH=bin:.", "DBUS_SYSTEM_BUS_ADDRESS=unix:x"},
         false,
         kSystemFolders,
         kFixedEnvironment},
        {"relative entries in the seam are left out",
         {"ZELKOR_TOOL_PATH=:tools:/opt/t"},
         false,
         {"/opt/t"},
         {"PATH=/opt/t", "LANG=C"}},
        {"an empty environment", {}, false, kSystemFolders, kFixedEnvironment},
    };
    for (const Case& c : cases) {
        // Tags failures in this iteration with the case text, since every case shares the same
        // expectations.
        SCOPED_TRACE(c.what);
        const platform::ToolSetting setting =
            platform::DecideToolSetting(c.environment, c.secureMode);
        EXPECT_EQ(setting.folders, c.folders);
        EXPECT_EQ(setting.environment, c.toolEnvironment);
    }
}

// The negatives show that a name merely beginning with ip, or an ip folder on the path, does not
// qualify; nmcli and sh do not qualify either.
TEST(ToolSetting, OnlyTheToolsThatChangeTheAdapterGetCapabilities) {
    for (const char* tool : {"/usr/sbin/ip", "/sbin/dhclient", "/usr/sbin/dhcpcd", "/bin/udhcpc"}) {
        EXPECT_TRUE(platform::ToolGetsNetworkCapabilities(tool)) << tool;
    }
    for (const char* tool : {"/usr/bin/nmcli", "/usr/bin/sh", "/usr/bin/ipx", "/opt/ip/tool"}) {
        EXPECT_FALSE(platform::ToolGetsNetworkCapabilities(tool)) << tool;
    }
}

TEST(CodeLoading, VariablesThatLoadCodeAreFoundAndOthersKept) {
    const Entries dropped = {"QT_PLUGIN_PATH",
                             "QT_QPA_PLATFORM_PLUGIN_PATH",
                             "QT_QPA_PLATFORMTHEME",
                             "QT_QUICK_BACKEND",
                             "QTWEBENGINEPROCESS_PATH",
                             "QTWEBENGINE_CHROMIUM_FLAGS",
                             "QTWEBENGINE_RESOURCES_PATH",
                             "QTWEBENGINE_LOCALES_PATH",
                             "QTWEBENGINE_DISABLE_SANDBOX",
                             "QML2_IMPORT_PATH",
                             "QML_IMPORT_PATH",
                             "LD_PRELOAD",
                             "LD_LIBRARY_PATH",
                             "GCONV_PATH",
                             "GIO_EXTRA_MODULES",
                             "GTK_MODULES",
                             "LIBGL_DRIVERS_PATH",
                             "VK_ICD_FILENAMES",
                             "GST_PLUGIN_SCANNER_1_0",
                             "OPENSSL_CONF"};
    for (const std::string& name : dropped) {
        EXPECT_TRUE(platform::IsCodeLoadingVariable(name)) << name;
    }
    // what the window and the recorder need, and names that merely look alike
    const Entries kept = {"DISPLAY",
                          "WAYLAND_DISPLAY",
                          "XAUTHORITY",
                          "HOME",
                          "LANG",
                          "LC_ALL",
                          "XDG_RUNTIME_DIR",
                          "PULSE_SERVER",
                          "QT_QPA_PLATFORM",
                          "TMP",
                          "ZELKOR_ECHO_STATUS",
                          "QT_PLUGIN_PATHS",
                          "OLD_PRELOAD",
                          ""};
    // The empty name and near misses such as QT_PLUGIN_PATHS and OLD_PRELOAD must not match, so
    // matching is on whole names, not on prefixes or substrings.
    for (const std::string& name : kept) {
        EXPECT_FALSE(platform::IsCodeLoadingVariable(name)) << name;
    }
    // Takes NAME=value entries and returns the names of the flagged ones in input order. An entry
    // without '=' (LD_AUDIT) and one with an empty value (GCONV_PATH=) still count, and LD_AUDIT
    // is flagged even though it is not in the list above.
    EXPECT_EQ(platform::CodeLoadingVariables({"DISPLAY=:0", "QT_PLUGIN_PATH=/home/m/p",
                                              "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox",
                                              "HOME=/home/m", "LD_AUDIT", "GCONV_PATH="}),
              (Entries{"QT_PLUGIN_PATH", "QTWEBENGINE_CHROMIUM_FLAGS", "LD_AUDIT", "GCONV_PATH"}));
    // not started with capabilities: nothing is taken away
    EXPECT_TRUE(platform::DropCodeLoadingVariablesInSecureMode().empty());
}

// A DHCP client found through the seam gets the fixed environment: a script
// of the caller's named in PATH_DHCLIENT_SCRIPT never reaches it.
class RunToolTest : public TempFolderTest {};

// The fake client is a shell script that copies its own environment from /proc into a file, with
// NUL separators turned into newlines, so the test sees exactly what RunTool gave the child.
TEST_F(RunToolTest, ADhcpClientGetsNoneOfTheCallersVariables) {
    const std::string client = dir_ + "/dhclient";
    const std::string seen = dir_ + "/environment";
    PutFile(client, "#!/bin/sh\n/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > '" + seen + "'\n");
    ASSERT_EQ(::chmod(client.c_str(), 0755), 0);
    // Both variables go into this process's real environment, where FindTool and RunTool read
    // them, and they are removed right after the run.
    ASSERT_EQ(::setenv("ZELKOR_TOOL_PATH", dir_.c_str(), 1), 0);
    ASSERT_EQ(::setenv("PATH_DHCLIENT_SCRIPT", (dir_ + "/script").c_str(), 1), 0);

    EXPECT_EQ(platform::FindTool("dhclient"), client);
    EXPECT_EQ(platform::FindTool("no-such-zelkor-tool"), "");
    // A name containing ../ yields the empty string, just as an unknown tool does.
    EXPECT_EQ(platform::FindTool("../" + std::string(dir_) + "/dhclient"), "");
    // The script ignores its arguments; the run only has to start it and end with exit code 0.
    const platform::ChildResult run = platform::RunTool(client, {"-4", "zn0"}, false, 20000);
    ::unsetenv("ZELKOR_TOOL_PATH");
    ::unsetenv("PATH_DHCLIENT_SCRIPT");

    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    // Only PATH, set to the seam folder alone, and LANG=C reach the child, so the
    // PATH_DHCLIENT_SCRIPT set above is dropped.
    EXPECT_EQ(GetFile(seen), "PATH=" + dir_ + "\nLANG=C\n");
    // without the seam only the system folders count
    EXPECT_EQ(platform::FindTool("dhclient").rfind(dir_, 0), std::string::npos);
}

} // namespace
