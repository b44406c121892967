// A wire that keeps everything in the process: sent datagrams are recorded,
// received ones are queued by the test. A recording shell sits beside it.
#pragma once

#include "core/shell.h"
#include "discovery/transport.h"
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The adapter the fake datagrams arrive on, and DiscoveryParts' adapter in
// use: an index no real interface has, so HostAddress falls back as without one.
inline constexpr long kFakeAdapter = 99999;
// This is the default origin of queued datagrams. kFakeLaptop starts as the only own address, so
// IsOwnAddress answers true for it until SetOwnAddresses replaces the list.
inline constexpr std::uint32_t kFakeDevice = 0xA9FE0102; // 169.254.1.2
inline constexpr std::uint32_t kFakeLaptop = 0xA9FE0101; // 169.254.1.1, the wire's own

class FakeWire : public discovery::Wire {
  public:
    // The timeout is ignored and the call returns at once. Each call is counted, and failWait
    // turns it into an EBADF failure from "poll"; otherwise it reports readable exactly when a
    // datagram is queued.
    platform::SysResult<discovery::WaitResult> WaitReadable(std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        ++waits_;
        if (failWait) {
            return platform::SysFailure{"poll", EBADF};
        }
        return incoming_.empty() ? discovery::WaitResult::TimedOut
                                 : discovery::WaitResult::Readable;
    }
    // Takes the oldest queued datagram, truncates it to capacity and drops the rest. An empty
    // queue yields zero bytes rather than a failure.
    platform::SysResult<std::size_t> Receive(std::uint8_t* buffer, std::size_t capacity,
                                             discovery::DatagramOrigin& origin) override {
        std::lock_guard lock(mutex_);
        if (incoming_.empty())
            return std::size_t{0};
        std::vector<std::uint8_t> next = std::move(incoming_.front().bytes);
        origin = incoming_.front().origin;
        incoming_.pop_front();
        const std::size_t n = std::min(capacity, next.size());
        std::copy_n(next.begin(), n, buffer);
        return n;
    }
    // The adapter argument is ignored and the datagram is kept as passed in, in its scrambled
    // form. Sending never fails.
    platform::SysStatus Send(const std::uint8_t* bytes, std::size_t length, long) override {
        std::lock_guard lock(mutex_);
        sent_.emplace_back(bytes, bytes + length);
        return {};
    }

    bool IsOwnAddress(std::uint32_t address) override {
        std::lock_guard lock(mutex_);
        return std::find(own_.begin(), own_.end(), address) != own_.end();
    }
    // The laptop's addresses, for the wire and (in DiscoveryParts) the collector.
    void SetOwnAddresses(std::vector<std::uint32_t> own) {
        std::lock_guard lock(mutex_);
        own_ = std::move(own);
    }

    void Queue(std::vector<std::uint8_t> datagram,
               discovery::DatagramOrigin origin = {kFakeDevice, kFakeAdapter}) {
        std::lock_guard lock(mutex_);
        incoming_.push_back({std::move(datagram), origin});
    }
    // The sent datagrams, unscrambled.
    std::vector<std::vector<std::uint8_t>> Sent() {
        std::lock_guard lock(mutex_);
        // Copies are unscrambled under the lock, so sent_ keeps the bytes as they were sent and
        // repeated calls give the same result.
        std::vector<std::vector<std::uint8_t>> plain = sent_;
        for (auto& datagram : plain)
            discovery::UnscramblePacket(datagram.data(), datagram.size());
        return plain;
    }
    void ClearSent() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

    int Waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    bool failWait = false;

  private:
    std::mutex mutex_;
    int waits_ = 0;
    struct Incoming {
        std::vector<std::uint8_t> bytes;
        discovery::DatagramOrigin origin;
    };
    std::deque<Incoming> incoming_;
    std::vector<std::uint32_t> own_{kFakeLaptop};
    std::vector<std::vector<std::uint8_t>> sent_;
};

// Each shell call becomes a line of text under a mutex, since calls may come from transport
// threads. ShownStatus always reports none.
class RecordingShell : public core::Shell {
  public:
    void PostShowStatus(core::StatusPage status) override {
        Record("status " + std::to_string(core::ResourceId(status)));
    }
    void PostOpenDevicePage(core::DevicePage page) override {
        Record("page " + std::to_string(static_cast<int>(page)));
    }
    void PostPreparationEnded() override { Record("ended"); }
    void PostEnableConnectedCommands() override { Record("enable commands"); }
    std::optional<core::StatusPage> ShownStatus() override { return std::nullopt; }
    void SelectDevice(const std::string& address, std::uint16_t port) override {
        // An empty address gives "select  80", with two spaces.
        Record("select " + address + " " + std::to_string(port));
    }
    void ShowDevicePane() override { Record("show pane"); }
    void HideDevicePane() override { Record("hide pane"); }
    void RequestVoiceMessage(const std::string& url, const std::string& part, std::uint16_t seconds,
                             const std::string& sender) override {
        Record("voice " + url + " " + part + " " + std::to_string(seconds) + " " + sender);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The discovery objects of one run over a fake wire, as main() wires them.
struct DiscoveryParts {
    // Members are built in declaration order, so wire, collector and the others exist before
    // transport, which is declared last and is handed wire and collector. The transport's adapter
    // callback reads the atomic adapter, and its diagnostic lines go to Note.
    explicit DiscoveryParts(core::Shell* shell = nullptr,
                            platform::Clock& clock = platform::SystemClock())
        : transport(
              wire, clock, collector, shell, [this] { return adapter.load(); },
              [this](const std::string& line) { Note(line); }) {
        // The collector asks the wire which addresses are the laptop's own, so one SetOwnAddresses
        // call governs both.
        collector.SetOwnAddressCheck(
            [this](std::uint32_t address) { return wire.IsOwnAddress(address); });
    }

    std::vector<std::string> Lines() {
        std::lock_guard lock(linesMutex);
        return lines;
    }
    void Note(const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    }

    // Atomic because the transport's callback reads it from its own thread while a test may change
    // it.
    std::atomic<long> adapter{kFakeAdapter};
    core::CurrentDevice current;
    discovery::DeviceList list;
    discovery::DeviceCollector collector{list, current};
    FakeWire wire;
    std::mutex linesMutex;
    std::vector<std::string> lines; // the transport's diagnostic lines
    discovery::Transport transport;
};

} // namespace testsupport
