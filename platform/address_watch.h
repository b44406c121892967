// Tells when the system's IPv4 addresses change (rtnetlink address group).
#pragma once

#include <functional>
#include <thread>

namespace platform {

class AddressWatch {
  public:
    // onChange runs on the watch's own thread, once per change message.
    explicit AddressWatch(std::function<void()> onChange);
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // False when the subscription could not be made: no changes are reported.
    bool Active() const { return socket_ >= 0; }

  private:
    void Run();

    std::function<void()> onChange_;
    int socket_ = -1;
    int waker_ = -1;
    std::thread thread_;
};

} // namespace platform
