#include "platform/profile_cache.h"

#include "platform/ini_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

using ini::ForEachLine;
using ini::Line;
using ini::LineKind;
using ini::LowerAscii;
using ini::LowerCopy;
using ini::Trim;

// Readers see the file as it is on disk at the moment of the call, but need
// not read and parse it again while it is unchanged: a read whose file still
// has the identity, size and times it had when the cached text was read uses
// that text. A change made in place by another process always gives the file
// a new change time, unless it falls in the same time-stamp granule as the
// change before it; so only a file whose last change lies well before the
// moment its text was read is trusted, and only on local file systems whose
// time stamps come from this machine's clock in steps of a clock tick at most.
constexpr long kTrustMarginNs = 50'000'000; // many clock ticks

// Local file systems whose time stamps come from this machine's clock. The
// change watch leaves overlayfs out: changes in its lower layers reach no watch
// on the merged path.
bool LocalFileSystem(const std::string& path, bool overlayCounts) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
        return true;
    case 0x794C7630: // overlayfs
        return overlayCounts;
    default:
        return false; // FAT, network and user-space file systems: always read afresh
    }
}

bool FineTimeStamps(const std::string& path) {
    return LocalFileSystem(path, true);
}

template <typename Use> auto WithLowerName(std::string_view name, Use&& use) {
    char buffer[64];
    if (name.size() > sizeof buffer) {
        return use(std::string_view(LowerCopy(name)));
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        buffer[i] = LowerAscii(name[i]);
    }
    return use(std::string_view(buffer, name.size()));
}

// Tells with one non-blocking check whether anything that decides what a path
// reads may have changed since the watch was set: the file's own inode (writes
// in place, through any link, size, mode), the entry naming it and every
// directory on the way from the root (replacement by rename, deletion,
// creation, renamed or replaced directories, their permissions), and the
// process's mount table. The kernel queues these notes inside the changing
// call, before it returns, so a read that starts after another process's (or
// thread's) change has ended always finds one. Writes through a shared memory
// mapping go unnoticed, as they leave no reliable time stamp either.
class ChangeWatch {
  public:
    // nullptr when the path cannot be watched soundly: not absolute and
    // canonical (a symbolic link or ".." in it), or on a file system whose
    // changes may come from elsewhere (network, overlay, user space).
    // A previous watch of the same path that saw a change is set again where it
    // can be: closing a notification instance waits for the kernel to retire it
    // (milliseconds), and a server whose own writes replace the file would pay
    // that on every request after a write.
    static std::shared_ptr<ChangeWatch> Start(const std::string& path,
                                              std::shared_ptr<ChangeWatch> previous) {
        if (path.empty() || path.front() != '/' || !LocalFileSystem(path, false)) {
            return nullptr;
        }
        if (previous && previous->Rearm(path)) {
            return previous;
        }
        previous.reset();
        std::shared_ptr<ChangeWatch> watch(new ChangeWatch);
        watch->notes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch->mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        watch->ready_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (watch->notes_ < 0 || watch->mounts_ < 0 || watch->ready_ < 0) {
            return nullptr;
        }
        // One epoll set holds both, so a check is one call that looks at a ready list.
        epoll_event notes{};
        notes.events = EPOLLIN;
        notes.data.fd = watch->notes_;
        epoll_event mounts{};
        mounts.events = EPOLLPRI;
        mounts.data.fd = watch->mounts_;
        if (::epoll_ctl(watch->ready_, EPOLL_CTL_ADD, watch->notes_, &notes) != 0 ||
            ::epoll_ctl(watch->ready_, EPOLL_CTL_ADD, watch->mounts_, &mounts) != 0) {
            return nullptr;
        }
        if (!watch->WatchPath(path)) {
            return nullptr;
        }
        return watch;
    }

    ~ChangeWatch() {
        if (notes_ >= 0) {
            ::close(notes_);
        }
        if (mounts_ >= 0) {
            ::close(mounts_);
        }
        if (ready_ >= 0) {
            ::close(ready_);
        }
    }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // A child made by fork shares the notification instance: reading or re-arming
    // it there would take the notes the parent's reads depend on.
    bool OwnedHere() const { return owner_ == ::getpid(); }

    // True while nothing relevant has happened since Start.
    bool Quiet() {
        if (changed_) {
            return false;
        }
        epoll_event events[2]{};
        const int ready = ::epoll_wait(ready_, events, 2, 0);
        if (ready == 0) {
            return true;
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd != notes_ || (events[i].events & ~EPOLLIN) != 0) {
                Changed(kFreshInstance); // the mount table changed, or something failed
            }
        }
        if (ready < 0) {
            Changed(kFreshInstance);
        }
        if (!changed_) {
            TakeNotes();
        }
        return !changed_;
    }

  private:
    ChangeWatch() = default;

    // Where a change leaves the watches: from which element of the path on
    // they must be set again (watched_ holds "/", each folder on the way, then
    // the file; 0 is all of them); kFreshInstance asks for a new instance.
    static constexpr std::size_t kNothing = static_cast<std::size_t>(-1);
    static constexpr std::size_t kFreshInstance = static_cast<std::size_t>(-2);

    void Changed(std::size_t from) {
        if (from == kNothing) {
            return;
        }
        changed_ = true;
        if (from == kFreshInstance) {
            fresh_ = true;
        } else {
            redoFrom_ = std::min(redoFrom_, from);
        }
    }

    // Reads every note queued so far.
    void TakeNotes() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(notes_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return; // drained
            }
            for (ssize_t at = 0; at < n;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                const std::string_view name(buffer + at + sizeof event,
                                            ::strnlen(buffer + at + sizeof event, event.len));
                Changed(RedoFrom(event, name));
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    // Every directory on the way and the file itself, from element `from` on
    // (those before it are watched already).
    bool WatchPath(const std::string& path, std::size_t from = 0) {
        constexpr std::uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                           IN_DONT_FOLLOW | IN_ONLYDIR;
        constexpr std::uint32_t kContent =
            IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
        std::size_t element = 0;
        for (std::size_t slash = 0; slash != std::string::npos; ++element) {
            const std::size_t next = path.find('/', slash + 1);
            if (element >= from) {
                const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
                std::string child = path.substr(
                    slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
                if (!Add(dir, kEntries, std::move(child))) {
                    return false;
                }
            }
            slash = next;
        }
        if (!Add(path, kContent, {})) {
            return false;
        }
        // Checked once the watches are set: a link put in the way later is noted.
        char* resolved = ::realpath(path.c_str(), nullptr);
        const bool canonical = resolved != nullptr && path == resolved;
        std::free(resolved);
        return canonical;
    }

    // Sets the watches anew on the same instance after a change of the file or
    // the way to it, only from the first element whose inode may have changed:
    // a watch added to a folder marks every entry the kernel holds of it, which
    // for "/" or /tmp costs more than reading the file. A change of the mount
    // table or a failure gets a fresh instance instead.
    bool Rearm(const std::string& path) {
        if (!changed_ || fresh_) {
            return false;
        }
        TakeNotes(); // the notes before now are what made the change
        if (fresh_) {
            return false;
        }
        const std::size_t from = std::min(redoFrom_, watched_.size());
        for (std::size_t i = from; i < watched_.size(); ++i) {
            ::inotify_rm_watch(notes_, watched_[i].first);
        }
        // Only the last generation is kept, so a long-running server's list stays
        // small; a late note of an older one costs one needless read at most.
        retired_.assign(watched_.begin() + static_cast<std::ptrdiff_t>(from), watched_.end());
        watched_.resize(from);
        changed_ = false;
        redoFrom_ = kNothing;
        return WatchPath(path, from);
    }

    // child: the one entry of a directory the path goes through; empty for the file.
    bool Add(const std::string& where, std::uint32_t mask, std::string child) {
        const int wd = ::inotify_add_watch(notes_, where.c_str(), mask);
        if (wd < 0) {
            return false;
        }
        for (const auto& known : watched_) {
            if (known.first == wd) {
                return false; // one inode twice (bind mounts): its masks would merge
            }
        }
        watched_.emplace_back(wd, std::move(child));
        return true;
    }

    // A note about another entry of a directory on the way changes nothing we
    // read; one about the entry on the way, or a folder or the file itself,
    // asks for the watches from the next element, or that one, on.
    std::size_t RedoFrom(const inotify_event& event, std::string_view name) const {
        if (event.wd < 0) {
            return 0; // the queue overflowed: notes were lost
        }
        for (std::size_t i = 0; i < watched_.size(); ++i) {
            if (watched_[i].first != event.wd) {
                continue;
            }
            const std::string& child = watched_[i].second;
            if (child.empty() || event.len == 0) {
                return i;
            }
            return name == child ? i + 1 : kNothing;
        }
        for (const auto& watched : retired_) {
            if (watched.first == event.wd) {
                return kNothing; // a late note of a watch removed when re-arming
            }
        }
        return 0; // a watch we never set
    }

    pid_t owner_ = ::getpid();
    int notes_ = -1;
    int mounts_ = -1;
    int ready_ = -1;
    std::vector<std::pair<int, std::string>> watched_;
    std::vector<std::pair<int, std::string>> retired_; // watch numbers are never reused soon
    bool changed_ = false;
    std::size_t redoFrom_ = kNothing; // with changed_: the first watch to set again
    bool fresh_ = false; // the mount table changed or the instance failed: not to be re-armed
};

struct CachedText {
    struct stat info {};
    timespec readFrom{};      // the real-time clock before the file was opened
    bool trustworthy = false; // on a file system with fine local time stamps
    std::shared_ptr<const ProfileSnapshot> text;
    // When set, the text stays current until the watch sees a change, and no
    // look-up of the path is needed.
    std::shared_ptr<ChangeWatch> watch;
};

std::unordered_map<std::string, CachedText>& Cache() {
    static std::unordered_map<std::string, CachedText> cache;
    return cache;
}

bool& WatchesAllowed() {
    static bool allowed = true;
    return allowed;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

long long Nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool SettledBefore(const struct stat& info, const timespec& moment) {
    const long long changed = std::max(Nanoseconds(info.st_ctim), Nanoseconds(info.st_mtim));
    return changed + kTrustMarginNs < Nanoseconds(moment);
}

} // namespace

ProfileSnapshot::ProfileSnapshot(std::string content) : text_(std::move(content)) {
    // Only the headers are read here; the keys of a section when it is first asked for.
    const std::string_view text(text_);
    sections_.reserve(text.size() / 64 + 8); // a lease-book client takes about 100 bytes
    Keys* current = nullptr;
    const auto endBody = [&](std::size_t at) {
        if (current != nullptr) {
            const auto from = static_cast<std::size_t>(current->body.data() - text.data());
            current->body = text.substr(from, at - from);
        }
    };
    for (std::size_t pos = 0;;) {
        const std::optional<Line> header = ini::NextSectionLine(text, pos);
        if (!header) {
            break;
        }
        endBody(header->begin);
        const auto [at, fresh] = sections_.try_emplace(LowerCopy(header->name));
        current = fresh ? &at->second : nullptr; // a repeated section is never read
        if (fresh) {
            current->body = text.substr(header->end, 0);
            if (!header->name.empty()) {
                order_.push_back(header->name);
            }
        }
        pos = header->end;
    }
    endBody(text.size());
}

const ProfileSnapshot::Keys* ProfileSnapshot::FindSection(std::string_view section) const {
    const auto found =
        WithLowerName(Trim(section), [&](std::string_view name) { return sections_.find(name); });
    return found == sections_.end() ? nullptr : &found->second;
}

std::optional<std::string_view> ProfileSnapshot::FindKey(const Keys& keys, std::string_view key) {
    if (keys.lookups.fetch_add(1, std::memory_order_relaxed) < kLookupsBeforeIndex) {
        key = Trim(key);
        std::optional<std::string_view> found;
        ForEachLine(keys.body, [&](const Line& line) {
            if (line.kind == LineKind::Key && ini::EqualNoCase(line.name, key)) {
                found = line.value;
            }
            return !found;
        });
        return found;
    }
    std::call_once(keys.indexed, [&keys] {
        ForEachLine(keys.body, [&keys](const Line& line) {
            if (line.kind == LineKind::Key) {
                keys.index.try_emplace(LowerCopy(line.name), line.value);
            }
            return true;
        });
    });
    const auto value =
        WithLowerName(Trim(key), [&](std::string_view name) { return keys.index.find(name); });
    if (value == keys.index.end()) {
        return std::nullopt;
    }
    return value->second;
}

std::optional<std::string_view> ProfileSnapshot::Find(std::string_view section,
                                                      std::string_view key) const {
    const Keys* keys = FindSection(section);
    if (keys == nullptr) {
        return std::nullopt;
    }
    return FindKey(*keys, key);
}

bool ProfileSnapshot::HasSection(std::string_view section) const {
    return WithLowerName(Trim(section), [&](std::string_view name) {
        return sections_.find(name) != sections_.end();
    });
}

std::shared_ptr<const ProfileSnapshot> CachedProfileText(const std::string& path,
                                                         ReadResult& result) {
    auto& cache = Cache();
    std::shared_ptr<ChangeWatch> previousWatch;
    if (const auto found = cache.find(path); found != cache.end() && found->second.watch) {
        if (!found->second.watch->OwnedHere()) {
            found->second.watch.reset(); // the parent's: read afresh, with a watch of our own
        } else if (found->second.watch->Quiet()) {
            result = ReadResult::Ok;
            return found->second.text;
        } else {
            previousWatch = std::move(found->second.watch);
        }
    }
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0) { // as the read: a link there is no file
        const auto found = cache.find(path);
        if (found != cache.end() && found->second.trustworthy &&
            SameFile(found->second.info, now) &&
            SettledBefore(found->second.info, found->second.readFrom)) {
            result = ReadResult::Ok;
            return found->second.text;
        }
    }
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME, &before);
    // Set before the file is read: a change from here on is either in the text or noted.
    std::shared_ptr<ChangeWatch> watch =
        WatchesAllowed() ? ChangeWatch::Start(path, std::move(previousWatch)) : nullptr;
    FileContents loaded = ReadFileWhole(path);
    result = loaded.result;
    if (loaded.result != ReadResult::Ok) {
        cache.erase(path);
        return std::make_shared<const ProfileSnapshot>(std::string());
    }
    auto text = std::make_shared<const ProfileSnapshot>(std::move(loaded.data));
    if (cache.size() >= 8 && cache.find(path) == cache.end()) {
        cache.clear(); // a handful of files are ever read; tests go through many
    }
    const auto known = cache.find(path);
    const bool trustworthy = known != cache.end() && known->second.info.st_dev == loaded.info.st_dev
                                 ? known->second.trustworthy
                                 : FineTimeStamps(path);
    cache[path] = CachedText{loaded.info, before, trustworthy, text, std::move(watch)};
    return text;
}

CacheKeeping CachedProfileKeeping(const std::string& path) {
    const auto found = Cache().find(path);
    if (found == Cache().end()) {
        return CacheKeeping::None;
    }
    if (found->second.watch) {
        return CacheKeeping::Watch;
    }
    return found->second.trustworthy ? CacheKeeping::Stamps : CacheKeeping::None;
}

void UseProfileChangeWatch(bool use) {
    WatchesAllowed() = use;
    Cache().clear();
}

} // namespace platform
