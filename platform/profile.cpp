#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {
namespace {

// One lock for every call: a read never sees a half-done write from another
// thread, and two writers never lose each other's keys.
std::mutex& ProfileMutex() {
    static std::mutex mutex;
    return mutex;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    return s.substr(i);
}

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    std::size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1])) {
        --n;
    }
    return s.substr(0, n);
}

// Names are compared in ASCII only; other bytes must match exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = LowerAscii(c);
    }
    return out;
}

enum class LineKind { Other, Section, Key };

struct Line {
    std::size_t begin = 0;      // first byte of the line
    std::size_t contentEnd = 0; // end of the text, before the line end
    std::size_t end = 0;        // after the line end (== contentEnd on an unterminated last line)
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed, quotes still on
};

// Reads the line starting at pos. A line ends at "\r\n", "\n" or a lone "\r".
// Lines are produced one at a time so a file of millions of tiny lines costs no
// more memory than the file itself.
Line ReadLine(std::string_view text, std::size_t pos) {
    Line line;
    line.begin = pos;
    const std::size_t stop = text.find_first_of("\r\n", pos);
    if (stop == std::string_view::npos) {
        line.contentEnd = line.end = text.size();
    } else {
        line.contentEnd = stop;
        line.end = (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n')
                       ? stop + 2
                       : stop + 1;
    }
    const std::string_view content =
        TrimLeft(text.substr(line.begin, line.contentEnd - line.begin));
    if (content.empty() || content.front() == ';') {
        return line;
    }
    if (content.front() == '[') {
        const std::string_view inner = content.substr(1);
        line.kind = LineKind::Section;
        line.name = Trim(inner.substr(0, inner.find(']')));
        return line;
    }
    const std::size_t eq = content.find('=');
    if (eq != std::string_view::npos) {
        line.kind = LineKind::Key;
        line.name = Trim(content.substr(0, eq));
        line.value = Trim(content.substr(eq + 1));
    }
    return line;
}

template <typename Visit> void ForEachLine(std::string_view text, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Line line = ReadLine(text, pos);
        if (!visit(line)) {
            return;
        }
        pos = line.end;
    }
}

// Where a section and one of its keys sit in the text. Only the first section of
// a name counts, and within it only the first key of a name.
struct Location {
    bool sectionFound = false;
    Line header;
    std::size_t bodyEnd = 0; // start of the next section header, or the end of the text
    bool keyFound = false;
    Line key;
    bool anyKey = false;
    Line lastKey; // last key line of the section: new keys go after it
};

Location Locate(std::string_view text, std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    Location loc;
    loc.bodyEnd = text.size();
    ForEachLine(text, [&](const Line& line) {
        if (!loc.sectionFound) {
            if (line.kind == LineKind::Section && EqualNoCase(line.name, section)) {
                loc.sectionFound = true;
                loc.header = line;
            }
            return true;
        }
        if (line.kind == LineKind::Section) {
            loc.bodyEnd = line.begin;
            return false;
        }
        if (line.kind == LineKind::Key) {
            loc.anyKey = true;
            loc.lastKey = line;
            if (!loc.keyFound && EqualNoCase(line.name, key)) {
                loc.keyFound = true;
                loc.key = line;
            }
        }
        return true;
    });
    return loc;
}

std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// New lines follow the file's own convention so an edited CRLF file stays CRLF.
std::string_view LineEndOf(std::string_view text) {
    const std::size_t lf = text.find('\n');
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') {
        return "\r\n";
    }
    return "\n";
}

bool EndsWithLineEnd(std::string_view text) {
    return text.empty() || text.back() == '\n' || text.back() == '\r';
}

// Values and names that would not read back as written (a line break would even
// plant other keys in the file) are refused rather than written.
bool ValidSectionName(std::string_view section) {
    section = Trim(section);
    return !section.empty() && section.find_first_of("\r\n]") == std::string_view::npos;
}

bool ValidKeyName(std::string_view key) {
    key = Trim(key);
    return !key.empty() && key.front() != '[' && key.front() != ';' &&
           key.find_first_of("\r\n=") == std::string_view::npos;
}

bool ValidValue(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

enum class LoadResult { Ok, Missing, Failed };

struct Loaded {
    LoadResult result = LoadResult::Failed;
    std::string text;
    struct stat info {};
};

Loaded LoadFile(const std::string& path) {
    Loaded loaded;
    // O_NONBLOCK so a FIFO at the path cannot hang us; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        loaded.result = (errno == ENOENT) ? LoadResult::Missing : LoadResult::Failed;
        return loaded;
    }
    if (::fstat(fd, &loaded.info) != 0 || !S_ISREG(loaded.info.st_mode)) {
        ::close(fd);
        return loaded;
    }
    if (loaded.info.st_size > 0) {
        loaded.text.reserve(static_cast<std::size_t>(loaded.info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            loaded.text.clear();
            return loaded;
        }
        loaded.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    loaded.result = LoadResult::Ok;
    return loaded;
}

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
    if (::statfs(path.c_str(), &info) != 0)
        return false;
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

// Names are stored lower-cased; lookups lower-case into a small buffer, not the heap.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>{}(name);
    }
};
template <typename Value>
using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

template <typename Use> auto WithLowerName(std::string_view name, Use&& use) {
    char buffer[64];
    if (name.size() > sizeof buffer)
        return use(std::string_view(LowerCopy(name)));
    for (std::size_t i = 0; i < name.size(); ++i)
        buffer[i] = LowerAscii(name[i]);
    return use(std::string_view(buffer, name.size()));
}

// A file's text with every key the readers can reach: the first section of
// each name, the first key of each name in it (names lower-cased, values
// trimmed, quotes still on), pointing into the text.
struct Snapshot {
    explicit Snapshot(std::string content) : text(std::move(content)) {
        NameMap<std::string_view>* current = nullptr;
        ForEachLine(text, [&](const Line& line) {
            if (line.kind == LineKind::Section) {
                const auto [at, fresh] = sections.try_emplace(LowerCopy(line.name));
                current = fresh ? &at->second : nullptr; // a repeated section is never read
            } else if (line.kind == LineKind::Key && current != nullptr) {
                current->try_emplace(LowerCopy(line.name), line.value);
            }
            return true;
        });
    }
    // The raw value of a key, or nullopt when absent.
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const {
        const auto inSection = WithLowerName(
            Trim(section), [&](std::string_view name) { return sections.find(name); });
        if (inSection == sections.end())
            return std::nullopt;
        const auto& keys = inSection->second;
        const auto value =
            WithLowerName(Trim(key), [&](std::string_view name) { return keys.find(name); });
        if (value == keys.end())
            return std::nullopt;
        return value->second;
    }

    const std::string text;
    NameMap<NameMap<std::string_view>> sections;
};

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
    static std::unique_ptr<ChangeWatch> Start(const std::string& path) {
        if (path.empty() || path.front() != '/' || !LocalFileSystem(path, false))
            return nullptr;
        std::unique_ptr<ChangeWatch> watch(new ChangeWatch);
        watch->notes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch->mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        watch->ready_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (watch->notes_ < 0 || watch->mounts_ < 0 || watch->ready_ < 0)
            return nullptr;
        // One epoll set holds both, so a check is one call that looks at a ready list.
        epoll_event notes{};
        notes.events = EPOLLIN;
        notes.data.fd = watch->notes_;
        epoll_event mounts{};
        mounts.events = EPOLLPRI;
        mounts.data.fd = watch->mounts_;
        if (::epoll_ctl(watch->ready_, EPOLL_CTL_ADD, watch->notes_, &notes) != 0 ||
            ::epoll_ctl(watch->ready_, EPOLL_CTL_ADD, watch->mounts_, &mounts) != 0)
            return nullptr;
        constexpr std::uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                           IN_DONT_FOLLOW | IN_ONLYDIR;
        constexpr std::uint32_t kContent =
            IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
        for (std::size_t slash = 0; slash != std::string::npos;) {
            const std::size_t next = path.find('/', slash + 1);
            const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
            const std::string child = path.substr(
                slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
            if (!watch->Add(dir, kEntries, child))
                return nullptr;
            slash = next;
        }
        if (!watch->Add(path, kContent, {}))
            return nullptr;
        // Checked once the watches are set: a link put in the way later is noted.
        char* resolved = ::realpath(path.c_str(), nullptr);
        const bool canonical = resolved != nullptr && path == resolved;
        std::free(resolved);
        if (!canonical)
            return nullptr;
        return watch;
    }

    ~ChangeWatch() {
        if (notes_ >= 0)
            ::close(notes_);
        if (mounts_ >= 0)
            ::close(mounts_);
        if (ready_ >= 0)
            ::close(ready_);
    }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // True while nothing relevant has happened since Start.
    bool Quiet() {
        if (changed_)
            return false;
        epoll_event events[2]{};
        const int ready = ::epoll_wait(ready_, events, 2, 0);
        if (ready == 0)
            return true;
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd != notes_ || (events[i].events & ~EPOLLIN) != 0)
                changed_ = true; // the mount table changed, or something failed
        }
        if (ready < 0 || changed_) {
            changed_ = true;
            return false;
        }
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(notes_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // drained
            for (ssize_t at = 0; at < n && !changed_;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                const std::string_view name(buffer + at + sizeof event,
                                            ::strnlen(buffer + at + sizeof event, event.len));
                changed_ = Relevant(event, name);
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
            if (changed_)
                break;
        }
        return !changed_;
    }

  private:
    ChangeWatch() = default;

    // child: the one entry of a directory the path goes through; empty for the file.
    bool Add(const std::string& where, std::uint32_t mask, std::string child) {
        const int wd = ::inotify_add_watch(notes_, where.c_str(), mask);
        if (wd < 0)
            return false;
        for (const auto& known : watched_) {
            if (known.first == wd)
                return false; // one inode twice (bind mounts): its masks would merge
        }
        watched_.emplace_back(wd, std::move(child));
        return true;
    }

    // A note about another entry of a directory on the way changes nothing we read.
    bool Relevant(const inotify_event& event, std::string_view name) const {
        for (const auto& [wd, child] : watched_) {
            if (wd == event.wd)
                return child.empty() || event.len == 0 || name == child;
        }
        return true; // overflow, or a watch we no longer know
    }

    int notes_ = -1;
    int mounts_ = -1;
    int ready_ = -1;
    std::vector<std::pair<int, std::string>> watched_;
    bool changed_ = false;
};

struct CachedText {
    struct stat info {};
    timespec readFrom{};      // the real-time clock before the file was opened
    bool trustworthy = false; // on a file system with fine local time stamps
    std::shared_ptr<const Snapshot> text;
    // When set, the text stays current until the watch sees a change, and no
    // look-up of the path is needed.
    std::shared_ptr<ChangeWatch> watch;
};

std::unordered_map<std::string, CachedText>& Cache() {
    static std::unordered_map<std::string, CachedText> cache;
    return cache;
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

// The file's text for a reader (under the profile lock): from the cache when
// the file is provably unchanged, else read afresh.
std::shared_ptr<const Snapshot> ReadText(const std::string& path, LoadResult& result) {
    auto& cache = Cache();
    if (const auto found = cache.find(path); found != cache.end() && found->second.watch) {
        if (found->second.watch->Quiet()) {
            result = LoadResult::Ok;
            return found->second.text;
        }
        found->second.watch.reset();
    }
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0) {
        const auto found = cache.find(path);
        if (found != cache.end() && found->second.trustworthy &&
            SameFile(found->second.info, now) &&
            SettledBefore(found->second.info, found->second.readFrom)) {
            result = LoadResult::Ok;
            return found->second.text;
        }
    }
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME, &before);
    // Set before the file is read: a change from here on is either in the text or noted.
    std::shared_ptr<ChangeWatch> watch = ChangeWatch::Start(path);
    Loaded loaded = LoadFile(path);
    result = loaded.result;
    if (loaded.result != LoadResult::Ok) {
        cache.erase(path);
        return std::make_shared<const Snapshot>(std::string());
    }
    auto text = std::make_shared<const Snapshot>(std::move(loaded.text));
    if (cache.size() >= 8 && cache.find(path) == cache.end())
        cache.clear(); // a handful of files are ever read; tests go through many
    const auto known = cache.find(path);
    const bool trustworthy = known != cache.end() && known->second.info.st_dev == loaded.info.st_dev
                                 ? known->second.trustworthy
                                 : FineTimeStamps(path);
    cache[path] = CachedText{loaded.info, before, trustworthy, text, std::move(watch)};
    return text;
}

// The path a write replaces: through a symlink to its target, so the link stays.
bool ResolveTarget(const std::string& path, std::string& target) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return false;
        }
        target = resolved;
        std::free(resolved);
        return true;
    }
    target = path;
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Some file systems cannot sync a directory at all; that is no failure of ours.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// Replaces target with data so that any reader, and the disk after a crash, sees
// either the old file or the new one whole: temp file beside it, fsync, rename.
bool ReplaceFile(const std::string& target, std::string_view data, const struct stat* old) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Keep the temp name well inside NAME_MAX whatever the file is called.
    // Appended piece by piece: GCC 12 at -O3 takes "." + string for an overlapping copy.
    std::string stem = ".";
    stem.append(base, 0, 160).append(".tmp-").append(std::to_string(::getpid()));

    static unsigned counter = 0;
    std::string temp;
    int fd = -1;
    const mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0644;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        temp =
            dir + "/" + stem + "-" + std::to_string(++counter) + "-" + std::to_string(now.tv_nsec);
        // O_EXCL also refuses an existing symlink of that name, so a planted link
        // cannot redirect the write.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }

    bool ok = true;
    if (old != nullptr) {
        // Keep the owner when we may (a privileged run must not take the user's file
        // away from them), then the exact mode, which the umask trimmed at open.
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd, old->st_uid, old->st_gid);
        }
        ok = ::fchmod(fd, mode) == 0;
    }
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return SyncDirectory(dir);
}

// Writes text to path unless nothing changed.
bool Store(const std::string& target, const Loaded& loaded, const std::string& text) {
    if (loaded.result == LoadResult::Ok && text == loaded.text) {
        return true;
    }
    return ReplaceFile(target, text, loaded.result == LoadResult::Ok ? &loaded.info : nullptr);
}

// Rewrites the file under the lock: edit gets the current text (empty for a
// missing file) and returns the new text, or nullopt to leave
// the file as it is. A file that exists but cannot be read is never replaced:
// unreadable is not empty, and replacing it would lose whatever it holds.
template <typename Edit> bool Rewrite(const std::string& path, Edit&& edit) {
    std::lock_guard lock(ProfileMutex());
    std::string target;
    if (!ResolveTarget(path, target)) {
        return false;
    }
    const Loaded loaded = LoadFile(target);
    if (loaded.result == LoadResult::Failed) {
        return false;
    }
    const std::optional<std::string> text = edit(std::string_view(loaded.text));
    return !text || Store(target, loaded, *text);
}

} // namespace

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t bufferSize) {
    std::string result;
    {
        std::lock_guard lock(ProfileMutex());
        LoadResult loadResult = LoadResult::Failed;
        const auto text = ReadText(path, loadResult);
        const auto value = text->Find(section, key);
        result = value ? std::string(StripQuotes(*value)) : std::string(defaultValue);
    }
    if (bufferSize == 0) {
        return {};
    }
    if (result.size() > bufferSize - 1) {
        result.resize(bufferSize - 1);
    }
    return result;
}

int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key,
                   int defaultValue) {
    std::lock_guard lock(ProfileMutex());
    LoadResult loadResult = LoadResult::Failed;
    const auto text = ReadText(path, loadResult);
    const auto found = text->Find(section, key);
    if (loadResult != LoadResult::Ok || !found) {
        return defaultValue;
    }
    const std::string_view value = StripQuotes(*found);
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // An unsigned accumulator wraps on overflow instead of being undefined.
    std::uint32_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10u + static_cast<std::uint32_t>(value[i] - '0');
    }
    if (negative) {
        number = 0u - number;
    }
    return static_cast<int>(number);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    if (!ValidSectionName(section) || !ValidKeyName(key) || !ValidValue(value)) {
        return false;
    }
    section = Trim(section);
    key = Trim(key);

    return Rewrite(path, [&](std::string_view old) -> std::optional<std::string> {
        const std::string_view lineEnd = LineEndOf(old);
        const Location loc = Locate(old, section, key);

        std::string text;
        if (loc.keyFound) {
            // Only the key's own line changes; its name stays as the file spells it.
            text.reserve(old.size() + value.size() + key.size() + 1);
            text.append(old.substr(0, loc.key.begin));
            text.append(loc.key.name).append("=").append(value);
            text.append(old.substr(loc.key.contentEnd));
        } else if (loc.sectionFound) {
            const Line& after = loc.anyKey ? loc.lastKey : loc.header;
            text.reserve(old.size() + key.size() + value.size() + 6);
            text.append(old.substr(0, after.end));
            if (after.end == after.contentEnd) {
                text.append(lineEnd); // the file ended without a line end
            }
            text.append(key).append("=").append(value).append(lineEnd);
            text.append(old.substr(after.end));
        } else {
            text.reserve(old.size() + section.size() + key.size() + value.size() + 10);
            text.append(old);
            if (!EndsWithLineEnd(old)) {
                text.append(lineEnd);
            }
            text.append("[").append(section).append("]").append(lineEnd);
            text.append(key).append("=").append(value).append(lineEnd);
        }
        return text;
    });
}

bool DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key) {
    return Rewrite(path, [&](std::string_view old) -> std::optional<std::string> {
        const Location loc = Locate(old, section, key);
        if (!loc.keyFound) {
            return std::nullopt;
        }
        std::string text(old);
        text.erase(loc.key.begin, loc.key.end - loc.key.begin);
        return text;
    });
}

bool DeleteProfileSection(const std::string& path, std::string_view section) {
    return Rewrite(path, [&](std::string_view old) -> std::optional<std::string> {
        const Location loc = Locate(old, section, {});
        if (!loc.sectionFound) {
            return std::nullopt;
        }
        std::string text(old);
        text.erase(loc.header.begin, loc.bodyEnd - loc.header.begin);
        return text;
    });
}

// Listings give each name once: a repeated section or key can never be reached
// by a read, so listing it again would only make callers visit the first twice.
std::vector<std::string> ListProfileSections(const std::string& path) {
    std::lock_guard lock(ProfileMutex());
    std::vector<std::string> names;
    LoadResult loadResult = LoadResult::Failed;
    const auto text = ReadText(path, loadResult);
    if (loadResult != LoadResult::Ok) {
        return names;
    }
    std::unordered_set<std::string> seen;
    ForEachLine(text->text, [&](const Line& line) {
        if (line.kind == LineKind::Section && !line.name.empty() &&
            seen.insert(LowerCopy(line.name)).second) {
            names.emplace_back(line.name);
        }
        return true;
    });
    return names;
}

std::vector<std::string> ListProfileKeys(const std::string& path, std::string_view section) {
    std::lock_guard lock(ProfileMutex());
    std::vector<std::string> names;
    LoadResult loadResult = LoadResult::Failed;
    const auto text = ReadText(path, loadResult);
    if (loadResult != LoadResult::Ok) {
        return names;
    }
    section = Trim(section);
    std::unordered_set<std::string> seen;
    bool inSection = false;
    ForEachLine(text->text, [&](const Line& line) {
        if (line.kind == LineKind::Section) {
            if (inSection) {
                return false;
            }
            inSection = EqualNoCase(line.name, section);
        } else if (inSection && line.kind == LineKind::Key && !line.name.empty() &&
                   seen.insert(LowerCopy(line.name)).second) {
            names.emplace_back(line.name);
        }
        return true;
    });
    return names;
}

bool ReplaceProfileFile(const std::string& path, std::string_view contents) {
    return Rewrite(path, [&](std::string_view) -> std::optional<std::string> {
        return std::string(contents);
    });
}

} // namespace platform
