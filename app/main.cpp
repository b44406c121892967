// Entry point: switches, the repair of an adapter left static by a crashed run,
// the language, one instance per class name, the main window and, at the end,
// the adapter given back to automatic addressing when that is pending.
#include "app/access_code_dialog.h"
#include "app/core/app_state.h"
#include "app/core/languages.h"
#include "app/log_window.h"
#include "app/main_window.h"
#include "app/quit_on_signal.h"
#include "app/shared/preparation_discovery.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/voice_messages.h"
#include "core/current_device.h"
#include "core/shell.h"
#include "discovery/device_list.h"
#include "discovery/transport.h"
#include "netprep/adapters.h"
#include "netprep/preparation.h"
#include "netprep/repair.h"
#include "netprep/server_starter.h"
#include "netprep/system_network.h"
#include "platform/clock.h"
#include "platform/privileges.h"
#include "platform/sys_result.h"
#include "platform/tool_environment.h"
#include "settings/settings.h"
#include "trace/trace.h"
#include "zelkor_version.h"

#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kRightsMessage =
    "Tolvik Zelkor configures the network adapter, answers DHCP requests and pings the "
    "network, which needs network-administration rights. Start it as root (sudo "
    "tolvik-zelkor), or give the program the capabilities once with:\n\n"
    "sudo setcap cap_net_admin,cap_net_raw,cap_net_bind_service+ep %1";

// The engine refuses to run as root with its sandbox on. An installed program
// run by a member of its group keeps the sandbox and needs no root.
constexpr const char* kSandboxOffMessage =
    "Running as root: the browser's sandbox is switched off. To run with it on, install the "
    "program (the tolvik-zelkor package, or cmake --install as root), add your user to its "
    "group (sudo adduser USER tolvik-zelkor), log in again and start tolvik-zelkor as "
    "yourself\r\n";

// The program's console keeps the lines WDLP wrote there; each is out at once,
// also when stdout is a file someone is watching.
void PrintDiscoveryLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// --help and --version answer at once; nullopt when neither was given.
std::optional<int> AnswerInfoSwitches(const app::Switches& switches) {
    if (switches.help) {
        std::fputs(app::UsageText().c_str(), stdout);
        return 0;
    }
    if (switches.version) {
        std::printf("tolvik-zelkor %s\n", zelkor::kVersion);
        return 0;
    }
    return std::nullopt;
}

// WebEngine refuses to run as root with its sandbox on; switch it off only then.
// Started as a user with file capabilities, the sandbox needs the process dumpable.
// True when the sandbox is off.
bool PrepareBrowserSandbox() {
    const bool sandboxOff = platform::IsRoot();
    if (sandboxOff) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    } else if (!platform::MakeDumpable()) {
        std::fprintf(stderr, "tolvik-zelkor: the browser's sandbox may lack its namespaces: %s\n",
                     std::strerror(errno));
    }
    return sandboxOff;
}

// The repair of an adapter left static by a crashed run; false when the run
// ends here.
bool RepairAtStart(bool checkNetwork, app::RestoreRequest& restore) {
    const int shutDownIncorrect =
        settings::ReadIniInt(settings::kGeneral, settings::kShutDownIncorrectKey, 0);
    switch (app::DecideRepair(shutDownIncorrect, checkNetwork)) {
    case app::RepairDecision::RepairThenExit:
        if (!platform::HasNetworkAdminRights()) {
            std::fprintf(stderr, "tolvik-zelkor: the adapter repair needs network-administration "
                                 "rights; it stays pending\n");
            return false;
        }
        netprep::RepairAdapter(netprep::AdapterToRepair());
        return false;
    case app::RepairDecision::ExitAtOnce:
        return false;
    case app::RepairDecision::RestoreAtEnd:
        restore.pending = true;
        break;
    case app::RepairDecision::Continue:
        break;
    }
    return true;
}

void LoadLanguage() {
    int language = settings::ReadIniInt(settings::kGeneral, settings::kLanguageKey, -1);
    if (language == -1) {
        language = app::GetDefaultUiLanguage();
    }
    app::CurrentLanguage = static_cast<std::uint16_t>(language);
    app::SetResources(
        std::make_shared<res::ResourceModule>(app::LoadLanguageLibrary(app::CurrentLanguage)));
}

// What the trace tells once the window is up: the settings file, the sandbox,
// the variables dropped and the single-instance listener.
void TraceStartNotes(bool sandboxOff, const std::vector<std::string>& ignoredVariables,
                     const app::InstanceServer& instanceServer) {
    if (const std::string problem = settings::DescribeAccessProblem(); !problem.empty()) {
        trace::TraceMessage("Settings file %s: %s; running on defaults\r\n",
                            settings::IniPath().c_str(), problem.c_str());
    }
    if (sandboxOff) {
        trace::TraceMessage(kSandboxOffMessage);
    }
    for (const std::string& name : ignoredVariables) {
        trace::TraceMessage("Ignored in a run with capabilities: %s\r\n", name.c_str());
    }
    if (const QString& problem = instanceServer.ListenProblem(); !problem.isEmpty()) {
        trace::TraceMessage("Single instance: %s; a second start opens another window\r\n",
                            problem.toLocal8Bit().constData());
    }
}

struct WindowRun {
    QApplication& application;
    const QString& className;
    bool maintenance;
    bool sandboxOff;
    const std::vector<std::string>& ignoredVariables;
    app::RestoreRequest& restore;
};

// The window with the workers behind it, until the event loop ends; then every
// worker ends before the window does and the adapter is given back when pending.
int RunWindow(const WindowRun& run) {
    app::RestoreRequest& restore = run.restore;
    // The workers hold the relay, never the window: the window goes first and
    // everything it points to outlives it.
    core::ShellRelay shell;
    core::CurrentDevice currentDevice;
    discovery::DeviceList devices;
    discovery::DeviceCollector collector(devices, currentDevice);
    discovery::UdpWire wire;
    discovery::Transport transport(wire, platform::SystemClock(), collector, &shell,
                                   &settings::ConfiguredAdapter, &PrintDiscoveryLine);
    // LAST_DEVICE makes a device current only inside the adapter's subnet.
    collector.SetSubnetCheck([](const std::string& address) {
        return netprep::IsInAdapterSubnet(settings::ConfiguredAdapter(), address);
    });
    shared::PreparationDiscovery preparationDiscovery(transport, devices);
    netprep::SystemNetwork network;
    netprep::Preparation preparation(netprep::PreparationLinks{
        shell, platform::SystemClock(), preparationDiscovery, currentDevice, network,
        netprep::DhcpServerStarter(platform::SystemClock()),
        [&restore](long index) { app::NoteAdapterSwitchedToStatic(restore, index); }});
    // Outlives the window, whose voice requests it serves.
    app::VoiceMessages voiceMessages;
    app::MainWindow window;
    window.SetVoiceRecorder([&voiceMessages, &window](std::uint16_t seconds,
                                                      const std::string& partName,
                                                      const std::string& url) {
        voiceMessages.Record(&window, seconds, partName, url);
    });
    window.Create(app::WindowLinks{currentDevice, collector, transport, preparation, &shell,
                                   run.maintenance, &restore});
    if (const platform::SysStatus opened = wire.Open(discovery::UdpWire::Sockets::ReceiveAndSend);
        !opened) {
        std::fprintf(stderr, "%s: %s\n", opened.Step(), std::strerror(opened.Error()));
    }
    window.show();
    app::CloseOnTerminationSignals(&window);
    app::InstanceServer instanceServer(run.className, &window);
    QListWidget* log = app::CreateLogWindow(&window);
    window.SetLogWindow(log);
    settings::InitTrace(app::LogWindowSink(log));
    TraceStartNotes(run.sandboxOff, run.ignoredVariables, instanceServer);

    const int exitCode = run.application.exec();
    // No worker may wait for the GUI thread now, nor reach the window; every
    // worker ends before the window does.
    window.CloseGuiGate();
    shell.Detach();
    // A run still going ends without its Disconnect steps, before the
    // adapter is given back.
    preparation.Abandon();
    transport.Stop();

    app::RestoreAdapterIfPending(restore);
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    // Started with capabilities by a user, nothing of theirs may load into us.
    const std::vector<std::string> ignoredVariables =
        platform::DropCodeLoadingVariablesInSecureMode();
    const app::Switches switches = app::ParseSwitches(argc, argv);
    if (const std::optional<int> answered = AnswerInfoSwitches(switches)) {
        return *answered;
    }
    const bool sandboxOff = PrepareBrowserSandbox();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // A repair-only run may come from a boot script without a display: the
    // application object is made only when a window is about to be shown.
    std::unique_ptr<QApplication> application;
    const auto ensureApplication = [&] {
        if (!application) {
            application = std::make_unique<QApplication>(argc, argv);
        }
    };

    bool maintenance = false;
    if (switches.tolvik) {
        ensureApplication();
        if (app::RunAccessCodeDialog() == 0) {
            return 0;
        }
        maintenance = true;
    }

    settings::LocateIniFile();
    app::RestoreRequest restore;
    if (!RepairAtStart(switches.checkNetwork, restore)) {
        return 0;
    }

    ensureApplication();
    LoadLanguage();
    const QString title = QString::fromStdString(app::LoadResourceString(103)).left(99);
    const QString className = QString::fromStdString(app::LoadResourceString(109)).left(99);

    if (!platform::HasNetworkAdminRights()) {
        const QString text =
            QString::fromLatin1(kRightsMessage).arg(QCoreApplication::applicationFilePath());
        app::StatusEcho::FromEnvironment().Message(title, text);
        QMessageBox::critical(nullptr, title, text);
        return 0;
    }

    if (app::RaiseRunningInstance(className)) {
        return 0;
    }
    return RunWindow(
        WindowRun{*application, className, maintenance, sandboxOff, ignoredVariables, restore});
}
