// The settings file as one batch of requests sees it: read (or its cache
// checked) once when the batch starts, so every option, pool and client
// section the requests use comes from the same text, without a lock per
// look-up. The lease-book edits of a request not yet written lie over the
// text, so the requests after it in the batch see them. The next batch takes a
// new view: an edit made between two batches is seen.
#pragma once

#include "platform/profile_cache.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dhcpsrv {

class SettingsView {
    struct Pending;

  public:
    // The settings file as it is now; empty when it cannot be read.
    static SettingsView Current();
    // Settings given as text, with no file involved (tests, fuzzing).
    static SettingsView FromText(std::string text);

    // The value (quotes stripped) cut to bufferSize - 1 characters, "" when absent.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::size_t bufferSize) const;
    // The same without a copy: valid while the view lives and is not edited.
    std::string_view ReadView(std::string_view section, std::string_view key,
                              std::size_t bufferSize) const;
    // The leading number of the value; defaultValue when it is absent.
    int ReadInt(std::string_view section, std::string_view key, int defaultValue) const;
    // One section found once, for reading several of its keys.
    class Section {
        friend class SettingsView;
        const Pending* pending = nullptr;                      // its pending edits
        const platform::ProfileSnapshot::Keys* keys = nullptr; // its keys in the text
    };
    Section FindSection(std::string_view section) const;
    // As ReadView; valid while the view lives and is not edited.
    std::string_view ReadView(const Section& section, std::string_view key,
                              std::size_t bufferSize) const;

    // True when the section is there (with or without keys).
    bool HasSection(std::string_view section) const;
    // Section names in file order.
    std::vector<std::string> Sections() const;
    // Calls visit(std::string_view name) for each, in file order, until it returns false.
    template <typename Visit> void ForEachSection(Visit&& visit) const {
        if (readable_) {
            for (const std::string_view name : snapshot_->SectionNames()) {
                const Pending* pending = hidesAny_ ? FindPending(name) : nullptr;
                if ((pending == nullptr || !pending->hidesText) && !visit(name)) {
                    return;
                }
            }
        }
        for (const Pending& pending : pending_) {
            if (pending.listed && (pending.hidesText || !snapshot_->HasSection(pending.name)) &&
                !visit(std::string_view(pending.name))) {
                return;
            }
        }
    }

    // Edits the file will get, as the profile writers make them: a written
    // key of a section that is not there adds the section at the end.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void DeleteSection(std::string_view section);

  private:
    SettingsView(std::shared_ptr<const platform::ProfileSnapshot> snapshot, bool readable)
        : snapshot_(std::move(snapshot)), readable_(readable) {}

    // One section the pending edits touched.
    struct Pending {
        std::string name;       // as first written
        std::string key;        // name in lower case
        bool hidesText = false; // the text's section of this name is gone
        bool listed = false;    // holds keys (added at the end unless the text has it)
        std::vector<std::pair<std::string, std::string>> keys; // name, value
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    Pending* FindPending(std::string_view section);
    Pending& Add(std::string_view section, bool hidesText);
    const Pending* FindPending(std::string_view section) const;
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

    std::shared_ptr<const platform::ProfileSnapshot> snapshot_;
    bool readable_ = false;
    std::vector<Pending> pending_; // in the order the sections would appear at the end
    // Where each is in pending_: a batch's requests look up every section of the file.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
    bool hidesAny_ = false; // some pending section hides one of the text
};

} // namespace dhcpsrv
