// The settings file as one request sees it: read (or its cache checked) once
// when the request starts, so every option, pool and client section the
// request uses comes from the same text, without a lock per look-up. The next
// request takes a new view: an edit made between two requests is seen.
#pragma once

#include "platform/profile_cache.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dhcpsrv {

class SettingsView {
  public:
    // The settings file as it is now; empty when it cannot be read.
    static SettingsView Current();
    // Settings given as text, with no file involved (tests, fuzzing).
    static SettingsView FromText(std::string text);

    // The value (quotes stripped) cut to bufferSize - 1 characters, "" when absent.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::size_t bufferSize) const;
    // The leading number of the value; defaultValue when it is absent.
    int ReadInt(std::string_view section, std::string_view key, int defaultValue) const;
    // Section names in file order.
    std::vector<std::string> Sections() const;

  private:
    SettingsView(std::shared_ptr<const platform::ProfileSnapshot> snapshot, bool readable)
        : snapshot_(std::move(snapshot)), readable_(readable) {}

    std::shared_ptr<const platform::ProfileSnapshot> snapshot_;
    bool readable_ = false;
};

} // namespace dhcpsrv
