// Test helper for the adapter scenarios. Until the preparation machine is
// built, "switch" leaves the adapter the way a run killed after its switch
// does: it looks up the connection name, switches the adapter to the static
// direct-link address, writes ShutDownIncorrect = 1 (in that order, as the
// machine does) and then waits to be killed.
//
//   netprep-helper switch INDEX   switch, mark the repair as pending, wait
//   netprep-helper sole           print the sole adapter's index (-1: none or several)
//   netprep-helper measure-switch INDEX ROUNDS
//                                 time SetAdapterStatic and SetAdapterDhcp (ms per call)
//   netprep-helper watch-link INDEX
//                                 poll GetLinkState until it reads 0, then print the
//                                 wall-clock time in ns (scripts/measure-netprep)
#include "netprep/adapters.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
void PrintTraceLine(const char* text) {
    std::fputs(text, stderr);
}

void PrintTimes(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double one : ms)
        sum += one;
    std::printf("%s: %zu calls, min %.3f ms, median %.3f ms, mean %.3f ms, max %.3f ms\n", what,
                ms.size(), ms.front(), ms[ms.size() / 2], sum / static_cast<double>(ms.size()),
                ms.back());
}

template <typename Call> double TimeMs(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
} // namespace

int main(int argc, char** argv) {
    settings::LocateIniFile();
    settings::InitTrace(&PrintTraceLine);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "sole") {
        std::printf("%ld\n", netprep::SoleAdapterIndex());
        return 0;
    }
    if (command == "switch" && argc > 2) {
        const long index = std::strtol(argv[2], nullptr, 10);
        const std::string name =
            netprep::AdapterConnectionName(static_cast<std::uint32_t>(index)).value_or("");
        netprep::SetAdapterStatic(name);
        settings::WriteIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "1");
        std::printf("switched %s\n", name.c_str());
        std::fflush(stdout);
        for (int i = 0; i < 600; ++i) // bounded: a test that forgets us is not held forever
            ::sleep(1);
        return 0;
    }
    if (command == "measure-switch" && argc > 3) {
        const long index = std::strtol(argv[2], nullptr, 10);
        const long rounds = std::clamp(std::strtol(argv[3], nullptr, 10), 1L, 1000L);
        const std::string name =
            netprep::AdapterConnectionName(static_cast<std::uint32_t>(index)).value_or("");
        std::vector<double> toStatic;
        std::vector<double> toDhcp;
        std::vector<double> linkState;
        for (long i = 0; i < rounds; ++i) {
            toStatic.push_back(TimeMs([&] { netprep::SetAdapterStatic(name); }));
            toDhcp.push_back(TimeMs([&] { netprep::SetAdapterDhcp(name); }));
            linkState.push_back(TimeMs([&] { netprep::GetLinkState(index); }));
        }
        PrintTimes("SetAdapterStatic", toStatic);
        PrintTimes("SetAdapterDhcp", toDhcp);
        PrintTimes("GetLinkState (one call)", linkState);
        return 0;
    }
    if (command == "watch-link" && argc > 2) {
        const long index = std::strtol(argv[2], nullptr, 10);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (netprep::GetLinkState(index) != netprep::LinkState::CableOut) {
            if (std::chrono::steady_clock::now() > deadline)
                return 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("%lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        return 0;
    }
    std::fprintf(stderr, "usage: netprep-helper switch INDEX | sole | measure-switch INDEX ROUNDS "
                         "| watch-link INDEX\n");
    return 2;
}
