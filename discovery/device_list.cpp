/*
 * Keeps the answering devices as copies behind a mutex, sorted by the text their location shows,
 * and tells one listener after each change. Add, Remove, Clear and the two panel requests change
 * state under mutex_, release it, and only then call Changed, which runs the listener under
 * listenerMutex_. Take hands the window the rows together with the pending clear and preselect
 * requests and resets those, so each request reaches one Take. DeviceCollector filters each OFFER,
 * lists it and, when it is the stored last device inside the subnet, preselects it and may make it
 * current and ask for preparation.
 */
#include "discovery/device_list.h"

#include "discovery/device_text.h"
#include "settings/settings.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unicode/ucol.h>

namespace discovery {
namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

// Each thread opens its own root-locale collator once, on its first call; if opening fails, that
// thread keeps a null pointer for good and LocationBefore uses its byte comparison. Secondary
// strength makes "Lab" and "lab" equal while "é" still differs from "e".
UCollator* CaseInsensitiveCollator() {
    thread_local std::unique_ptr<UCollator, CollatorCloser> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCollator, CollatorCloser> opened(ucol_open("", &status));
        if (U_FAILURE(status)) {
            return std::unique_ptr<UCollator, CollatorCloser>();
        }
        ucol_setStrength(opened.get(), UCOL_SECONDARY); // accents count, case does not
        return opened;
    }();
    return collator.get();
}

} // namespace

bool LocationBefore(const std::string& rawA, const std::string& rawB) {
    // Sorted as shown: one name sorts alike in either code page.
    const std::string a = DeviceTextToUtf8(rawA);
    const std::string b = DeviceTextToUtf8(rawB);
    if (UCollator* collator = CaseInsensitiveCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                             static_cast<int32_t>(b.size()), &status);
        if (U_SUCCESS(status)) {
            // Equal texts give false in both directions, which is what lets Add place a new row
            // after the rows with an equal location.
            return result == UCOL_LESS;
        }
    }
    // Reached without a collator or when collation fails: bytes are compared after tolower, which
    // folds only single-byte letters, so multibyte UTF-8 sequences compare by raw byte value.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

void DeviceList::SetChangeListener(std::function<void()> listener, const void* owner) {
    // Taking the lock of the notifications waits for a call in flight, so the
    // old listener is never called once this returns.
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
    // An empty listener clears the owner tag too, so a later RemoveChangeListener with the old
    // owner finds nothing to remove.
    listenerOwner_ = listener_ ? owner : nullptr;
}

void DeviceList::RemoveChangeListener(const void* owner) {
    std::lock_guard lock(listenerMutex_);
    // A listener installed without an owner is tagged nullptr, so RemoveChangeListener(nullptr)
    // removes it; any other owner's call leaves the installed listener in place.
    if (listenerOwner_ != owner) {
        return;
    }
    listener_ = nullptr;
    listenerOwner_ = nullptr;
}

// Every caller releases mutex_ before this runs, so the listener can call Rows, Find or Take
// without waiting on the lock its caller held.
void DeviceList::Changed() {
    std::lock_guard lock(listenerMutex_);
    if (listener_) {
        listener_();
    }
}

DeviceRecord DeviceList::Add(const DeviceRecord& device) {
    DeviceRecord record = device;
    {
        std::lock_guard lock(mutex_);
        // The old row for this MAC goes first. The id counter advances either way, so a
        // replacement never reuses an id the window may still hold, and Find or Remove with that
        // old id then fails.
        std::erase_if(rows_, [&](const DeviceRecord& row) { return row.mac == device.mac; });
        record.id = nextId_++;
        // After the rows with an equal location, as a sorted list box adds.
        const auto place = std::upper_bound(rows_.begin(), rows_.end(), record,
                                            [](const DeviceRecord& a, const DeviceRecord& b) {
                                                return LocationBefore(a.location, b.location);
                                            });
        // upper_bound needs rows_ sorted by LocationBefore; every row enters here, which keeps
        // that order. Example: with locations A, B, B, C, a new "b" lands at index 3, after both B
        // rows.
        rows_.insert(place, record);
    }
    Changed();
    return record;
}

bool DeviceList::Remove(std::uint64_t id) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        // When no row has this id, nothing changed and no notification is sent.
        removed = std::erase_if(rows_, [&](const DeviceRecord& row) { return row.id == id; }) > 0;
    }
    if (removed) {
        Changed();
    }
    return removed;
}

void DeviceList::Clear() {
    {
        std::lock_guard lock(mutex_);
        rows_.clear();
    }
    // The listener is notified even when the list was already empty.
    Changed();
}

void DeviceList::RequestClearPanel() {
    {
        std::lock_guard lock(mutex_);
        clearPanel_ = true;
        // Clearing drops a pending preselection, so a row chosen before the clear is not selected
        // afterwards.
        preselected_.reset();
    }
    Changed();
}

void DeviceList::RequestPreselect(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        // A newer request replaces one not yet taken; the id may no longer be listed by the time
        // the window takes it.
        preselected_ = id;
    }
    Changed();
}

std::size_t DeviceList::Count() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

std::vector<DeviceRecord> DeviceList::Rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

std::optional<DeviceRecord> DeviceList::Find(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const DeviceRecord& row : rows_) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

DeviceListView DeviceList::Take() {
    std::lock_guard lock(mutex_);
    // The copy and the reset of both requests happen under one lock, so a request made
    // concurrently is either in this view or left for the next Take, never lost.
    DeviceListView view{rows_, clearPanel_, preselected_};
    clearPanel_ = false;
    preselected_.reset();
    return view;
}

void DeviceCollector::SetSubnetCheck(std::function<bool(const std::string& address)> inSubnet) {
    std::lock_guard lock(requestMutex_);
    inSubnet_ = std::move(inSubnet);
}

void DeviceCollector::SetOwnAddressCheck(std::function<bool(std::uint32_t address)> isOwn) {
    std::lock_guard lock(requestMutex_);
    isOwn_ = std::move(isOwn);
}

bool DeviceCollector::IsOwnAddress(const std::string& address) {
    // An address that does not parse as IPv4 is never counted as own, so the device is listed.
    const std::optional<std::uint32_t> parsed = platform::ParseIpv4(address);
    if (!parsed) {
        return false;
    }
    std::function<bool(std::uint32_t)> isOwn;
    {
        std::lock_guard lock(requestMutex_);
        // The check is copied under the lock and called outside it, so a slow check does not hold
        // up the setters; an installed check replaces the interface lookup entirely.
        isOwn = isOwn_;
    }
    return isOwn ? isOwn(*parsed) : ownAddresses_.Holds(*parsed);
}

void DeviceCollector::SetPreparationRequest(std::function<void(core::PrepState state)> request) {
    std::lock_guard lock(requestMutex_);
    preparationRequest_ = std::move(request);
}

void DeviceCollector::AddOrReplaceDevice(const std::string& address, const std::string& location,
                                         const std::string& serial, const std::string& type,
                                         const std::string& mac, std::uint16_t port) {
    if (IsOwnAddress(address)) {
        return;
    }
    const DeviceRecord record =
        list_.Add(DeviceRecord{0, address, location, serial, type, mac, port});

    // The stored address must be the device's own, not merely contain it.
    const std::string last =
        settings::ReadIniString(settings::kGeneral, settings::kLastDeviceKey, "", 32);
    // An empty address never matches, even when the stored value is empty as well.
    if (record.address.empty() || last != record.address) {
        return;
    }
    std::function<bool(const std::string&)> inSubnet;
    {
        std::lock_guard lock(requestMutex_);
        inSubnet = inSubnet_;
    }
    // Without an installed subnet check every address passes.
    if (inSubnet && !inSubnet(record.address)) {
        return;
    }
    // The preselection is requested even when the device turns out to be current already.
    list_.RequestPreselect(record.id);
    // The port is taken over even when the address is already the current one.
    if (!current_.SetIfOtherAddress(core::Device{record.address, record.port})) {
        return;
    }
    if (!selectPageShown_) {
        return;
    }
    std::function<void(core::PrepState)> request;
    {
        std::lock_guard lock(requestMutex_);
        request = preparationRequest_;
    }
    // Copied under the lock and called outside it; with no request installed the NewDevice request
    // is dropped.
    if (request) {
        request(core::PrepState::NewDevice);
    }
}

} // namespace discovery
