// The list of devices that answered, one row per MAC, in the order a sorted
// list box shows them (by location). The receive thread adds rows while the
// window and the preparation thread read and empty the list, so every row is
// an immutable record behind a lock: readers get copies, never a pointer that
// another thread could free.
#pragma once

#include "core/current_device.h"
#include "core/prep_state.h"
#include "platform/netif.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

struct DeviceRecord {
    std::uint64_t id = 0; // unique per listed row; a replaced row gets a new id
    std::string address;
    // The texts as the device sent them; DeviceTextToUtf8 shows them.
    std::string location;
    std::string serial;
    std::string type;
    std::string mac; // the device's identity in the list
    std::uint16_t port = 80;
};

// What the window still has to show, taken in one step with the rows.
struct DeviceListView {
    std::vector<DeviceRecord> rows;
    bool clearPanel = false;                  // the panel was cleared since the last take
    std::optional<std::uint64_t> preselected; // row to select and show, if still listed
};

class DeviceList {
  public:
    // Called after every change, on the changing thread, outside the lock.
    // The owner tags the listener so that only it removes it again.
    void SetChangeListener(std::function<void()> listener, const void* owner = nullptr);
    // Removes the listener when the owner's is the one installed; a call in
    // flight has ended when this returns.
    void RemoveChangeListener(const void* owner);

    // Replaces the row with the same MAC and lists the device at its sorted
    // place; returns the new row.
    DeviceRecord Add(const DeviceRecord& device);
    // Removes the row; false when it is no longer listed.
    bool Remove(std::uint64_t id);
    void Clear();
    // Asks the window to empty the panel.
    void RequestClearPanel();
    // Asks the window to select a row and show it in the panel.
    void RequestPreselect(std::uint64_t id);

    std::size_t Count() const;
    std::vector<DeviceRecord> Rows() const;
    std::optional<DeviceRecord> Find(std::uint64_t id) const;
    // The rows and the pending panel requests, which are taken.
    DeviceListView Take();

  private:
    void Changed();
    mutable std::mutex mutex_;
    std::mutex listenerMutex_; // held while the listener runs
    std::vector<DeviceRecord> rows_;
    std::uint64_t nextId_ = 1;
    bool clearPanel_ = false;
    std::optional<std::uint64_t> preselected_;
    std::function<void()> listener_;
    const void* listenerOwner_ = nullptr;
};

// Orders locations (as the device sent them) as a sorted list box does:
// case-insensitively, by the text shown.
bool LocationBefore(const std::string& a, const std::string& b);

// Where an OFFER heard while not searching goes: the device list, the current
// device and, through the window, the preparation machine.
class DeviceCollector {
  public:
    DeviceCollector(DeviceList& list, core::CurrentDevice& current)
        : list_(list), current_(current) {}

    DeviceList& List() { return list_; }
    const core::CurrentDevice& Current() const { return current_; }

    // List the device (one row per MAC), unless its address is one of the
    // laptop's own: the page probe would reach the laptop itself. When the
    // stored LAST_DEVICE is its address, and the address lies in the adapter's
    // subnet, the device becomes current at once and, if the page asks the user
    // to choose one (status 209), the preparation machine is asked (NewDevice)
    // to check its web server and open its page.
    void AddOrReplaceDevice(const std::string& address, const std::string& location,
                            const std::string& serial, const std::string& type,
                            const std::string& mac, std::uint16_t port);

    // Set by the window whenever its page changes: status 209 is shown.
    void SetSelectPageShown(bool shown) { selectPageShown_ = shown; }
    // How the preparation machine is asked; the window installs it. Without
    // one the request is dropped.
    void SetPreparationRequest(std::function<void(core::PrepState state)> request);
    // Whether an address lies in the adapter's subnet; main() installs it.
    // Without one every address counts as inside.
    void SetSubnetCheck(std::function<bool(const std::string& address)> inSubnet);
    // Whether an address (host order) is one of the laptop's own; an OFFER
    // naming one is never listed. Without one installed, the machine's
    // interfaces are asked; tests install their own.
    void SetOwnAddressCheck(std::function<bool(std::uint32_t address)> isOwn);

  private:
    bool IsOwnAddress(const std::string& address);

    DeviceList& list_;
    core::CurrentDevice& current_;
    std::atomic<bool> selectPageShown_{false};
    std::mutex requestMutex_;
    std::function<void(core::PrepState)> preparationRequest_;
    std::function<bool(const std::string&)> inSubnet_;
    std::function<bool(std::uint32_t)> isOwn_;
    platform::OwnAddresses ownAddresses_;
};

} // namespace discovery
