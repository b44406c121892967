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
    int error = 0;
    platform::UniqueFd socket(platform::OpenUdpSocket(error));
    if (!socket) {
        TRACE_IF_ENABLED(texts::kSocketError, error);
        return socket;
    }
    if (!platform::SetReuseAddress(socket.Get(), error)) {
        TRACE_IF_ENABLED(texts::kReuseAddressError, error);
    }
    if (!platform::SetBroadcast(socket.Get(), error)) {
        TRACE_IF_ENABLED(texts::kBroadcastError, error);
    }
    bool ok = true;
    if (sender) {
        // It only sends: requests from interfaces we do not serve must not pile up in it.
        if (!platform::DiscardIncoming(socket.Get(), error)) {
            TRACE_IF_ENABLED(texts::kAttachFilterError, error);
            ok = false;
        }
    } else {
        // Without these the socket would hear other interfaces, or could not tell them apart.
        if (!platform::BindToInterface(socket.Get(), interfaceIndex, error)) {
            TRACE_IF_ENABLED(texts::kBindToDeviceError, error);
            ok = false;
        } else if (!platform::EnablePacketInfo(socket.Get(), error)) {
            TRACE_IF_ENABLED(texts::kPacketInfoError, error);
            ok = false;
        } else if (!platform::SetReceiveBuffer(socket.Get(), kReceiveBufferBytes, error)) {
            TRACE_IF_ENABLED(texts::kReceiveBufferError, error); // a smaller buffer still serves
        }
    }
    if (ok && !platform::BindUdp(socket.Get(), 0, kServerPort, error)) {
        TRACE_IF_ENABLED(texts::kBindError, error);
        ok = false;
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

    platform::WaitOutcome Wait(bool block, std::vector<bool>& ready, int& error) override {
        return block ? platform::WaitForReadable(fds_, waker_.Get(), ready, error)
                     : platform::CheckReadable(fds_, waker_.Get(), ready, error);
    }

    void Wake() override { platform::Wake(waker_.Get()); }

    long Receive(std::size_t listener, std::uint8_t* buffer, std::size_t size,
                 platform::Arrival& arrival, int& error) override {
        return platform::ReceiveDatagram(fds_[listener], buffer, size, arrival, error);
    }

    bool Send(const std::uint8_t* data, std::size_t size, std::uint16_t port,
              unsigned interfaceIndex, std::uint32_t source, int& error) override {
        return platform::SendDatagram(sender_.Get(), data, size, kLimitedBroadcast, port,
                                      interfaceIndex, source, error);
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
