#include "dhcpsrv/texts.h"
#include "dhcpsrv/wire.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"
#include "platform/unique_fd.h"
#include "trace/trace.h"

#include <memory>
#include <vector>

namespace dhcpsrv {
namespace {

constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
// About 50 ms of requests at full load: a busy moment (a trace or lease-book
// write) delays them instead of dropping them.
constexpr int kReceiveBufferBytes = 2 * 1024 * 1024;

// The server's sockets bind to the wildcard address on one interface each,
// because a socket bound to a unicast address never sees the clients'
// broadcasts here. The sender binds on no interface and only sends.
platform::UniqueFd SetUpSocket(bool sender, unsigned interfaceIndex) {
    const platform::SysResult<int> opened = platform::OpenUdpSocket();
    if (!opened) {
        TRACE_IF_ENABLED(texts::kSocketError, opened.Error());
        return platform::UniqueFd();
    }
    platform::UniqueFd socket(opened.Value());
    if (const platform::SysStatus reuse = platform::SetReuseAddress(socket.Get()); !reuse) {
        TRACE_IF_ENABLED(texts::kReuseAddressError, reuse.Error());
    }
    if (const platform::SysStatus broadcast = platform::SetBroadcast(socket.Get()); !broadcast) {
        TRACE_IF_ENABLED(texts::kBroadcastError, broadcast.Error());
    }
    bool ok = true;
    if (sender) {
        // It only sends: requests from interfaces we do not serve must not pile up in it.
        if (const platform::SysStatus filter = platform::DiscardIncoming(socket.Get()); !filter) {
            TRACE_IF_ENABLED(texts::kAttachFilterError, filter.Error());
            ok = false;
        }
    } else {
        // Without these the socket would hear other interfaces, or could not tell them apart.
        if (const platform::SysStatus bound =
                platform::BindToInterface(socket.Get(), interfaceIndex);
            !bound) {
            TRACE_IF_ENABLED(texts::kBindToDeviceError, bound.Error());
            ok = false;
        } else if (const platform::SysStatus info = platform::EnablePacketInfo(socket.Get());
                   !info) {
            TRACE_IF_ENABLED(texts::kPacketInfoError, info.Error());
            ok = false;
        } else if (const platform::SysStatus buffer =
                       platform::SetReceiveBuffer(socket.Get(), kReceiveBufferBytes);
                   !buffer) {
            // a smaller buffer still serves
            TRACE_IF_ENABLED(texts::kReceiveBufferError, buffer.Error());
        }
    }
    if (ok) {
        if (const platform::SysStatus bound = platform::BindUdp(socket.Get(), 0, kServerPort);
            !bound) {
            TRACE_IF_ENABLED(texts::kBindError, bound.Error());
            ok = false;
        }
    }
    if (!ok) {
        socket.Reset();
    }
    return socket;
}

class SystemPorts : public WirePorts {
  public:
    SystemPorts() : waker_(platform::OpenWaker()) {}

    bool Listen(const Listener& listener) override {
        platform::UniqueFd socket = SetUpSocket(false, listener.interfaceIndex);
        if (!socket) {
            return false;
        }
        fds_.push_back(socket.Get());
        listeners_.push_back(std::move(socket));
        return true;
    }

    bool OpenSender() override {
        sender_ = SetUpSocket(true, 0);
        return static_cast<bool>(sender_);
    }

    platform::SysResult<platform::WaitOutcome> Wait(bool block, std::vector<bool>& ready) override {
        return block ? platform::WaitForReadable(fds_, waker_.Get(), ready)
                     : platform::CheckReadable(fds_, waker_.Get(), ready);
    }

    void Wake() override { platform::Wake(waker_.Get()); }

    platform::SysResult<std::size_t> Receive(std::size_t listener, std::uint8_t* buffer,
                                             std::size_t size,
                                             platform::Arrival& arrival) override {
        return platform::ReceiveDatagram(fds_[listener], buffer, size, arrival);
    }

    platform::SysStatus Send(const std::uint8_t* data, std::size_t size, std::uint16_t port,
                             unsigned interfaceIndex, std::uint32_t source) override {
        return platform::SendDatagram(sender_.Get(), data, size, kLimitedBroadcast, port,
                                      interfaceIndex, source);
    }

  private:
    platform::UniqueFd waker_;
    std::vector<platform::UniqueFd> listeners_;
    std::vector<int> fds_; // the listeners' descriptors, as the wait takes them
    platform::UniqueFd sender_;
};

} // namespace

std::vector<platform::LocalAddress> SystemWire::LocalAddresses() {
    return platform::LocalIpv4Addresses();
}

std::unique_ptr<WirePorts> SystemWire::Open() {
    return std::make_unique<SystemPorts>();
}

Wire& SystemDhcpWire() {
    static SystemWire wire;
    return wire;
}

} // namespace dhcpsrv
