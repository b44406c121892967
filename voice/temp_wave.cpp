/*
 * Creates a new temporary WAV file under a fresh name, trying each candidate folder in turn and
 * numbering names from a counter kept per TempWaveNames. Each try is an exclusive create, so a
 * name already taken by a file or a link is passed over and the counter moves on.
 */
#include "voice/temp_wave.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace voice {

namespace {

// Enough to step over any plausible crowd of leftovers without spinning for long.
constexpr unsigned kMaxTriesPerFolder = 100000;

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::vector<std::string> TempWaveNames::CandidateFolders() {
    std::vector<std::string> folders;
    if (const char* tmp = std::getenv("TMP"); tmp != nullptr && *tmp != '\0') {
        folders.emplace_back(tmp);
    }
    folders.emplace_back("/tmp");
    folders.emplace_back(".");
    return folders;
}

std::optional<TempWave> TempWaveNames::Create() {
    return CreateIn(CandidateFolders());
}

std::optional<TempWave> TempWaveNames::CreateIn(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (!IsFolder(folder)) {
            continue;
        }
        // The folder check above runs first, so an empty entry is skipped before back() is called
        // on it; "/tmp/" and "/tmp" both give "/tmp/tmpwav".
        const std::string prefix = folder.back() == '/' ? folder + "tmpwav" : folder + "/tmpwav";
        for (unsigned tries = 0; tries < kMaxTriesPerFolder; ++tries) {
            std::string path = prefix + std::to_string(next_++) + ".wav";
            const int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                return TempWave{std::move(path), platform::UniqueFd(fd)};
            }
            if (errno != EEXIST) {
                break; // not writable here: the next folder
            }
        }
    }
    return std::nullopt;
}

} // namespace voice
