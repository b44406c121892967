// The parsed text of profile files for readers, kept while the file provably
// has not changed: by a change watch (inotify on the file, every folder on its
// way and the mount table) where the path allows one, else by the file's
// identity, size and time stamps on local file systems with fine time stamps.
#pragma once

#include "platform/atomic_file.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// A file's text with every key the readers can reach: the first section of each
// name, the first key of each name in it.
class ProfileSnapshot {
    // Names are stored lower-cased; lookups lower-case into a small buffer, not the heap.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    template <typename Value>
    using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

  public:
    // The keys of one section: its lines, read in place for the first few
    // look-ups and indexed once it is asked for more. Indexing every section at
    // once made a lease book of a thousand clients cost more to read than a
    // request takes; a request asks most sections for two or three keys, and a
    // few for many.
    struct Keys {
        std::string_view body; // from after the header to the next header
        mutable std::atomic<std::uint32_t> lookups{0};
        mutable std::once_flag indexed;
        mutable NameMap<std::string_view> index;
    };
    static constexpr std::uint32_t kLookupsBeforeIndex = 4;

    explicit ProfileSnapshot(std::string content);
    ProfileSnapshot(const ProfileSnapshot&) = delete;
    ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;

    const std::string& Text() const { return text_; }
    // The value as written (trimmed, quotes still on), or nullopt when absent.
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
    bool HasSection(std::string_view section) const;
    // Section names in text order as written, each name once (as ini::ListSections).
    const std::vector<std::string_view>& SectionNames() const { return order_; }
    // For many keys of one section: the section looked up once (nullptr when
    // absent), then each key in it.
    const Keys* FindSection(std::string_view section) const;
    static std::optional<std::string_view> FindKey(const Keys& keys, std::string_view key);

  private:
    const std::string text_;
    NameMap<Keys> sections_;
    std::vector<std::string_view> order_;
};

// The file's text as it is on disk at the moment of the call: from the cache
// when the file is provably unchanged, else read afresh (an empty snapshot when
// result is not Ok). Not thread-safe: the caller serialises all calls.
std::shared_ptr<const ProfileSnapshot> CachedProfileText(const std::string& path,
                                                         ReadResult& result);

// For the tests, which run the readers through each way of keeping a text
// (these two are not thread-safe either): how the path's text is kept now, and
// whether change watches may be set (false: identity and time stamps alone, as
// on a file system that gives no change notes; the cache starts empty).
enum class CacheKeeping { None, Watch, Stamps };
CacheKeeping CachedProfileKeeping(const std::string& path);
void UseProfileChangeWatch(bool use);

} // namespace platform
