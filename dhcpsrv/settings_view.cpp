#include "dhcpsrv/settings_view.h"

#include "platform/ini_text.h"
#include "platform/profile.h"
#include "settings/settings.h"

#include <algorithm>
#include <utility>

namespace dhcpsrv {

using platform::ini::EqualNoCase;
using platform::ini::Trim;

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

const SettingsView::Pending* SettingsView::FindPending(std::string_view section) const {
    section = Trim(section);
    for (const Pending& pending : pending_) {
        if (EqualNoCase(pending.name, section)) {
            return &pending;
        }
    }
    return nullptr;
}

SettingsView::Pending* SettingsView::FindPending(std::string_view section) {
    return const_cast<Pending*>(std::as_const(*this).FindPending(section));
}

std::optional<std::string_view> SettingsView::Find(std::string_view section,
                                                   std::string_view key) const {
    if (const Pending* pending = FindPending(section)) {
        key = Trim(key);
        for (const auto& [name, value] : pending->keys) {
            if (EqualNoCase(name, key)) {
                return std::string_view(value);
            }
        }
        if (pending->hidesText) {
            return std::nullopt;
        }
    }
    return snapshot_->Find(section, key);
}

std::string_view SettingsView::ReadView(std::string_view section, std::string_view key,
                                        std::size_t bufferSize) const {
    if (bufferSize == 0) {
        return {};
    }
    const auto value = Find(section, key);
    const std::string_view result = value ? platform::ini::StripQuotes(*value) : std::string_view();
    return result.substr(0, bufferSize - 1);
}

std::string SettingsView::ReadString(std::string_view section, std::string_view key,
                                     std::size_t bufferSize) const {
    return std::string(ReadView(section, key, bufferSize));
}

int SettingsView::ReadInt(std::string_view section, std::string_view key, int defaultValue) const {
    const auto value = Find(section, key);
    if (!readable_ || !value) {
        return defaultValue;
    }
    return platform::ini::LeadingNumber(platform::ini::StripQuotes(*value));
}

std::vector<std::string> SettingsView::Sections() const {
    std::vector<std::string> names;
    ForEachSection([&](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
    return names;
}

void SettingsView::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    Pending* pending = FindPending(section);
    if (pending == nullptr) {
        pending_.push_back(Pending{std::string(section), false, false, {}});
        pending = &pending_.back();
    }
    if (!pending->listed) {
        pending->listed = true;
        if (pending->hidesText || !snapshot_->HasSection(section)) {
            // A new section goes to the end of the file, after those added before it.
            const auto at = pending_.begin() + (pending - pending_.data());
            std::rotate(at, at + 1, pending_.end());
            pending = &pending_.back();
        }
    }
    for (auto& [name, old] : pending->keys) {
        if (EqualNoCase(name, key)) {
            old = value;
            return;
        }
    }
    pending->keys.emplace_back(std::string(key), std::string(value));
}

void SettingsView::DeleteSection(std::string_view section) {
    section = Trim(section);
    Pending* pending = FindPending(section);
    if (pending == nullptr) {
        pending_.push_back(Pending{std::string(section), true, false, {}});
        return;
    }
    pending->hidesText = true;
    pending->listed = false;
    pending->keys.clear();
}

} // namespace dhcpsrv
