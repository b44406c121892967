// A wire in memory for the DHCP server: the local addresses are a list the
// test sets, a datagram the test delivers wakes the receive thread, and the
// replies are kept instead of sent.
#pragma once

#include "dhcpsrv/wire.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dhcptest {

// Every field below is guarded by mutex_, and changed_ is notified on each change, so one
// condition variable serves both the test thread's waits and the receive thread's Wait; Ports,
// made by Open, works on this same state.
class FakeWire : public dhcpsrv::Wire {
  public:
    // One reply exactly as the server passed it to Send, kept for the test to inspect.
    struct Sent {
        std::vector<std::uint8_t> data;
        std::uint16_t port = 0;
        unsigned interfaceIndex = 0;
        std::uint32_t source = 0; // host order
    };

    void SetAddresses(std::vector<platform::LocalAddress> addresses) {
        std::lock_guard lock(mutex_);
        addresses_ = std::move(addresses);
    }
    std::vector<platform::LocalAddress> LocalAddresses() override {
        std::lock_guard lock(mutex_);
        return addresses_;
    }
    // Each start clears the listeners, the queued datagrams and both flags, so a new start never
    // sees the last one's; sent_ is kept, so replies from an earlier start are still returned by
    // NextSent.
    std::unique_ptr<dhcpsrv::WirePorts> Open() override {
        std::lock_guard lock(mutex_);
        listeners_.clear();
        inbound_.clear();
        sending_ = false;
        woken_ = false;
        return std::make_unique<Ports>(*this);
    }

    // The listeners the last start opened.
    std::vector<dhcpsrv::Listener> Listeners() const {
        std::lock_guard lock(mutex_);
        return listeners_;
    }
    // Waits (in real time, bounded) until the serving is open with count listeners.
    bool WaitServing(std::size_t count) {
        // True only once OpenSender has run and exactly count Listen calls were made; false after
        // five seconds.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return sending_ && listeners_.size() == count; });
    }

    // A datagram arriving at a listener, broadcast from a client without an address.
    void Deliver(std::size_t listener, const std::vector<std::uint8_t>& datagram) {
        std::lock_guard lock(mutex_);
        platform::Arrival arrival;
        // at() throws std::out_of_range when the index is beyond the listeners the last start
        // opened.
        arrival.interfaceIndex = listeners_.at(listener).interfaceIndex;
        arrival.destination = 0xFFFFFFFFu;
        arrival.sourcePort = dhcpsrv::kClientPort;
        inbound_.push_back({listener, datagram, arrival});
        changed_.notify_all();
    }
    // The next reply sent (in real time, bounded), nullopt when none comes.
    std::optional<Sent> NextSent() {
        std::unique_lock lock(mutex_);
        // Replies come out in the order they were sent, oldest first.
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !sent_.empty(); })) {
            return std::nullopt;
        }
        Sent first = std::move(sent_.front());
        sent_.pop_front();
        return first;
    }

  private:
    struct Inbound {
        std::size_t listener;
        std::vector<std::uint8_t> data;
        platform::Arrival arrival;
    };

    class Ports : public dhcpsrv::WirePorts {
      public:
        explicit Ports(FakeWire& wire) : wire_(wire) {}
        bool Listen(const dhcpsrv::Listener& listener) override {
            std::lock_guard lock(wire_.mutex_);
            wire_.listeners_.push_back(listener);
            wire_.changed_.notify_all();
            return true;
        }
        bool OpenSender() override {
            std::lock_guard lock(wire_.mutex_);
            wire_.sending_ = true;
            wire_.changed_.notify_all();
            return true;
        }
        platform::SysResult<platform::WaitOutcome> Wait(bool block,
                                                        std::vector<bool>& ready) override {
            // With block false this returns at once, so Idle is only possible then.
            std::unique_lock lock(wire_.mutex_);
            if (block) {
                wire_.changed_.wait(lock, [&] { return wire_.woken_ || !wire_.inbound_.empty(); });
            }
            // Woken wins over queued datagrams, and only Open clears woken_, so after Wake every
            // later Wait reports Woken until the next start.
            if (wire_.woken_) {
                return platform::WaitOutcome::Woken;
            }
            // One flag per listener, set when at least one datagram is queued for it; listeners
            // with several queued still show a single flag.
            ready.assign(wire_.listeners_.size(), false);
            for (const Inbound& datagram : wire_.inbound_) {
                ready[datagram.listener] = true;
            }
            return wire_.inbound_.empty() ? platform::WaitOutcome::Idle
                                          : platform::WaitOutcome::Ready;
        }
        void Wake() override {
            std::lock_guard lock(wire_.mutex_);
            wire_.woken_ = true;
            wire_.changed_.notify_all();
        }
        platform::SysResult<std::size_t> Receive(std::size_t listener, std::uint8_t* buffer,
                                                 std::size_t size,
                                                 platform::Arrival& arrival) override {
            std::lock_guard lock(wire_.mutex_);
            // Takes the oldest datagram queued for this listener, skipping others; with size 10
            // and a 300-byte datagram only 10 bytes are copied and the rest is dropped with the
            // entry.
            for (auto it = wire_.inbound_.begin(); it != wire_.inbound_.end(); ++it) {
                if (it->listener == listener) {
                    const std::size_t length = std::min(size, it->data.size());
                    std::copy_n(it->data.begin(), length, buffer);
                    arrival = it->arrival;
                    wire_.inbound_.erase(it);
                    return length;
                }
            }
            // Nothing queued for this listener reads as EAGAIN, as a non-blocking socket would
            // report.
            return platform::SysFailure{"recvmsg", EAGAIN};
        }
        platform::SysStatus Send(const std::uint8_t* data, std::size_t size, std::uint16_t port,
                                 unsigned interfaceIndex, std::uint32_t source) override {
            std::lock_guard lock(wire_.mutex_);
            // The bytes are copied here, so the caller may reuse its reply buffer right after Send
            // returns.
            wire_.sent_.push_back({{data, data + size}, port, interfaceIndex, source});
            wire_.changed_.notify_all();
            return {};
        }

      private:
        FakeWire& wire_;
    };

    // Mutable so the const Listeners can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::LocalAddress> addresses_;
    std::vector<dhcpsrv::Listener> listeners_;
    std::deque<Inbound> inbound_;
    std::deque<Sent> sent_;
    bool sending_ = false;
    bool woken_ = false;
};

} // namespace dhcptest
