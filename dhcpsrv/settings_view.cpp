#include "dhcpsrv/settings_view.h"

#include "platform/ini_text.h"
#include "platform/profile.h"
#include "settings/settings.h"

#include <utility>

namespace dhcpsrv {

SettingsView SettingsView::Current() {
    settings::LocateIniFile();
    const std::string path = settings::IniPath();
    if (path.empty()) {
        return {std::make_shared<const platform::ProfileSnapshot>(std::string()), false};
    }
    platform::ReadResult result = platform::ReadResult::Failed;
    auto snapshot = platform::ReadProfileSnapshot(path, result);
    return {std::move(snapshot), result == platform::ReadResult::Ok};
}

SettingsView SettingsView::FromText(std::string text) {
    return {std::make_shared<const platform::ProfileSnapshot>(std::move(text)), true};
}

std::string SettingsView::ReadString(std::string_view section, std::string_view key,
                                     std::size_t bufferSize) const {
    if (bufferSize == 0) {
        return {};
    }
    const auto value = snapshot_->Find(section, key);
    std::string result = value ? std::string(platform::ini::StripQuotes(*value)) : std::string();
    if (result.size() > bufferSize - 1) {
        result.resize(bufferSize - 1);
    }
    return result;
}

int SettingsView::ReadInt(std::string_view section, std::string_view key, int defaultValue) const {
    const auto value = snapshot_->Find(section, key);
    if (!readable_ || !value) {
        return defaultValue;
    }
    return platform::ini::LeadingNumber(platform::ini::StripQuotes(*value));
}

std::vector<std::string> SettingsView::Sections() const {
    if (!readable_) {
        return {};
    }
    return platform::ini::ListSections(snapshot_->Text());
}

} // namespace dhcpsrv
