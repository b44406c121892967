/*
 * Answers settings look-ups from a shared text snapshot with this view's pending edits laid over
 * it. Each look-up checks the pending edits first, through index_, which maps a lower-case section
 * name to its place in pending_. A key not found there falls through to the text unless the
 * section was deleted (hidesText). WriteString and DeleteSection only change pending_ and index_,
 * never the snapshot. Pointers to Pending stay valid only until the next Add or rotate.
 */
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
    // With no settings path the view gets an empty snapshot marked unreadable, so ReadInt gives
    // defaults and only pending edits are seen.
    if (path.empty()) {
        return {std::make_shared<const platform::ProfileSnapshot>(std::string()), false};
    }
    platform::ReadResult result = platform::ReadResult::Failed;
    auto snapshot = platform::ReadProfileSnapshot(path, result);
    // The returned snapshot is kept even when the read failed; readable_ records only whether the
    // result was Ok.
    return {std::move(snapshot), result == platform::ReadResult::Ok};
}

SettingsView SettingsView::FromText(std::string text) {
    return {std::make_shared<const platform::ProfileSnapshot>(std::move(text)), true};
}

const SettingsView::Pending* SettingsView::FindPending(std::string_view section) const {
    // With no edits there is nothing to look up, so the trimming and lowering are skipped.
    if (pending_.empty()) {
        return nullptr;
    }
    section = Trim(section);
    char buffer[64];
    std::string longName;
    std::string_view key;
    // Names of up to 64 characters are lowered into the stack buffer, and longer ones into a heap
    // copy. index_ holds lower-case names, so " Pool " is found under "pool".
    if (section.size() <= sizeof buffer) {
        for (std::size_t i = 0; i < section.size(); ++i) {
            buffer[i] = platform::ini::LowerAscii(section[i]);
        }
        key = std::string_view(buffer, section.size());
    } else {
        longName = platform::ini::LowerCopy(section);
        key = longName;
    }
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &pending_[found->second];
}

SettingsView::Pending* SettingsView::FindPending(std::string_view section) {
    // Delegates to the const overload; the const_cast is sound because *this is not const here.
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
        // A deleted section answers only from its pending keys and never falls back to the text.
        if (pending->hidesText) {
            return std::nullopt;
        }
    }
    return snapshot_->Find(section, key);
}

SettingsView::Section SettingsView::FindSection(std::string_view section) const {
    Section found;
    const Pending* pending = FindPending(section);
    found.pending = pending;
    // For a deleted section, keys stays null, so ReadView sees only the pending keys.
    if (pending == nullptr || !pending->hidesText) {
        found.keys = snapshot_->FindSection(section);
    }
    return found;
}

std::string_view SettingsView::ReadView(const Section& section, std::string_view key,
                                        std::size_t bufferSize) const {
    // Without this check, bufferSize - 1 would wrap around. The cut copies a C buffer that holds a
    // terminator: with bufferSize 5, "abcdef" reads as "abcd".
    if (bufferSize == 0) {
        return {};
    }
    std::optional<std::string_view> value;
    if (const Pending* pending = section.pending) {
        const std::string_view trimmed = Trim(key);
        for (const auto& [name, text] : pending->keys) {
            if (EqualNoCase(name, trimmed)) {
                value = text;
                break;
            }
        }
    }
    if (!value && section.keys != nullptr) {
        value = platform::ProfileSnapshot::FindKey(*section.keys, key);
    }
    const std::string_view result = value ? platform::ini::StripQuotes(*value) : std::string_view();
    return result.substr(0, bufferSize - 1);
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
    // An unreadable file gives defaultValue even when a pending edit holds the key. A value that
    // is present goes to LeadingNumber instead of falling back to the default.
    if (!readable_ || !value) {
        return defaultValue;
    }
    return platform::ini::LeadingNumber(platform::ini::StripQuotes(*value));
}

bool SettingsView::HasSection(std::string_view section) const {
    if (const Pending* pending = FindPending(section)) {
        // A section holding written keys exists. A deleted one that was not rewritten does not
        // exist. Otherwise the text decides, but only when it could be read.
        if (pending->listed) {
            return true;
        }
        if (pending->hidesText) {
            return false;
        }
    }
    return readable_ && snapshot_->HasSection(section);
}

std::vector<std::string> SettingsView::Sections() const {
    std::vector<std::string> names;
    // The visitor always returns true, so every name is collected.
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
        // The first write to an untouched section creates an entry that leaves the text's section
        // visible.
        pending = &Add(section, false);
    }
    if (!pending->listed) {
        pending->listed = true;
        // A deleted section, or one the text lacks, moves to the end of pending_. Rotating shifts
        // the later entries down one, so their index_ places are rewritten from `from` on. For
        // example, [a,b,c] becomes [b,c,a] with b=0, c=1, a=2.
        if (pending->hidesText || !snapshot_->HasSection(section)) {
            // A new section goes to the end of the file, after those added before it.
            const auto from = static_cast<std::size_t>(pending - pending_.data());
            std::rotate(pending_.begin() + static_cast<std::ptrdiff_t>(from),
                        pending_.begin() + static_cast<std::ptrdiff_t>(from) + 1, pending_.end());
            for (std::size_t i = from; i < pending_.size(); ++i) {
                index_[pending_[i].key] = i;
            }
            // The rotate moved the entry, so the old pointer now names another section.
            pending = &pending_.back();
        }
    }
    // Keys compare case-insensitively. A rewrite replaces the value in place, keeping the key's
    // first spelling and position.
    for (auto& [name, old] : pending->keys) {
        if (EqualNoCase(name, key)) {
            old = value;
            return;
        }
    }
    pending->keys.emplace_back(std::string(key), std::string(value));
}

SettingsView::Pending& SettingsView::Add(std::string_view section, bool hidesText) {
    // emplace_back may reallocate pending_ and invalidate any Pending pointer held before the
    // call.
    Pending& pending = pending_.emplace_back();
    pending.name = section;
    pending.key = platform::ini::LowerCopy(section);
    pending.hidesText = hidesText;
    index_[pending.key] = pending_.size() - 1;
    return pending;
}

void SettingsView::DeleteSection(std::string_view section) {
    section = Trim(section);
    // Makes ForEachSection check each text section against the pending edits.
    hidesAny_ = true;
    Pending* pending = FindPending(section);
    if (pending == nullptr) {
        // Deleting a section that was never written creates a hiding entry with no keys.
        Add(section, true);
        return;
    }
    // hidesText stays set from now on. Clearing listed means a later WriteString moves the section
    // to the end again with fresh keys.
    pending->hidesText = true;
    pending->listed = false;
    pending->keys.clear();
}

} // namespace dhcpsrv
