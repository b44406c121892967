#include "platform/tool_environment.h"

#include <array>
#include <cstdlib>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

// The process environment, which POSIX declares and the process owns.
extern char** environ; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace platform {
namespace {

constexpr std::string_view kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";

// Each loads code or starts a program from a path it names, or switches off a
// protection, in Qt or in a library Qt, the browser engine or the sound and
// TLS code load. The loader and glibc drop most of the LD_ and glibc ones in
// secure mode already; they stay here so the list is whole in one place.
constexpr std::array<std::string_view, 38> kCodeLoadingNames = {
    // Qt plugins, the platform theme (it loads further plugins named in the
    // user's own configuration) and QML modules
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
    "QT_QPA_GENERIC_PLUGINS", "QT_QUICK_BACKEND", "QML2_IMPORT_PATH", "QML_IMPORT_PATH",
    // glibc's character-set modules, locales and message catalogues
    "GCONV_PATH", "LOCPATH", "NLSPATH", "GLIBC_TUNABLES",
    // OpenGL, EGL and Vulkan drivers and layers
    "LIBGL_DRIVERS_PATH", "GBM_BACKENDS_PATH", "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES", "__GLX_VENDOR_LIBRARY_NAME", "VK_ICD_FILENAMES",
    "VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH",
    "VK_INSTANCE_LAYERS",
    // GLib and GTK modules (the GTK platform theme), pixbuf loaders
    "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "GTK_PATH", "GTK_MODULES", "GTK_EXE_PREFIX",
    "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    // media and sound plugins
    "GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
    "GST_PLUGIN_SYSTEM_PATH_1_0", "SPA_PLUGIN_DIR", "PIPEWIRE_MODULE_DIR",
    // OpenSSL's configuration loads engines and providers
    "OPENSSL_CONF", "OPENSSL_MODULES", "OPENSSL_ENGINES"};

// Whole families: the dynamic loader's; the browser engine's (its helper
// process path, Chromium switches such as a renderer command prefix, its
// resources, the sandbox switch, remote debugging); GStreamer's scanner.
constexpr std::array<std::string_view, 3> kCodeLoadingPrefixes = {"LD_", "QTWEBENGINE",
                                                                  "GST_PLUGIN_SCANNER"};

std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> SplitFolders(std::string_view list) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        const std::string_view folder = list.substr(start, end - start);
        // A relative entry would depend on the current directory.
        if (!folder.empty() && folder[0] == '/') {
            folders.emplace_back(folder);
        }
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> OurEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

ToolSetting DecideToolSetting(const std::vector<std::string>& environment, bool secureMode) {
    std::string toolPath;
    std::string bus;
    bool seam = false;
    if (!secureMode) {
        for (const std::string& entry : environment) {
            const std::string_view name = NameOf(entry);
            if (name.size() == entry.size()) {
                continue;
            }
            const std::string_view value = std::string_view(entry).substr(name.size() + 1);
            if (name == kToolPathVariable) {
                seam = !SplitFolders(value).empty();
                toolPath = value;
            } else if (name == kBusVariable) {
                bus = entry;
            }
        }
    }
    ToolSetting setting;
    setting.folders = SplitFolders(seam ? toolPath : std::string(kSystemToolFolders));
    std::string path;
    for (const std::string& folder : setting.folders) {
        path += (path.empty() ? "" : ":") + folder;
    }
    setting.environment = {"PATH=" + path, "LANG=C"};
    if (seam && !bus.empty()) {
        setting.environment.push_back(bus);
    }
    return setting;
}

bool RunsInSecureMode() {
    return ::getauxval(AT_SECURE) != 0;
}

std::string FindTool(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return "";
    }
    for (const std::string& folder :
         DecideToolSetting(OurEnvironment(), RunsInSecureMode()).folders) {
        std::string candidate = folder;
        candidate.append("/").append(name);
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return "";
}

bool ToolGetsNetworkCapabilities(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name == "ip" || name == "dhclient" || name == "dhcpcd" || name == "udhcpc";
}

ChildResult RunTool(const std::string& path, const std::vector<std::string>& arguments,
                    bool captureOutput, int timeoutMs) {
    ChildOptions options;
    options.captureOutput = captureOutput;
    options.timeoutMs = timeoutMs;
    options.environment = DecideToolSetting(OurEnvironment(), RunsInSecureMode()).environment;
    options.passNetworkCapabilities = ToolGetsNetworkCapabilities(path);
    return RunProgram(path, arguments, options);
}

bool IsCodeLoadingVariable(std::string_view name) {
    for (const std::string_view exact : kCodeLoadingNames) {
        if (name == exact) {
            return true;
        }
    }
    for (const std::string_view prefix : kCodeLoadingPrefixes) {
        if (name.substr(0, prefix.size()) == prefix) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> CodeLoadingVariables(const std::vector<std::string>& environment) {
    std::vector<std::string> names;
    for (const std::string& entry : environment) {
        const std::string_view name = NameOf(entry);
        if (IsCodeLoadingVariable(name)) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::vector<std::string> DropCodeLoadingVariablesInSecureMode() {
    if (!RunsInSecureMode()) {
        return {};
    }
    const std::vector<std::string> names = CodeLoadingVariables(OurEnvironment());
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
    return names;
}

} // namespace platform
