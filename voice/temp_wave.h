// Temporary files for recorded messages: "tmpwav<n>.wav" in the folder named
// by TMP, else /tmp, else the current folder. Each file is created new (an
// existing file or link of that name is never opened, followed or truncated)
// and readable by its owner only. The files stay after the upload.
#pragma once

#include "platform/unique_fd.h"

#include <optional>
#include <string>
#include <vector>

namespace voice {

struct TempWave {
    std::string path;
    platform::UniqueFd fd; // open for writing
};

// Hands out the numbers of the names; one per program, so names made one
// after another differ even when the earlier files are gone.
class TempWaveNames {
  public:
    // The folders tried in order: TMP when set and not empty, then "/tmp", then ".".
    static std::vector<std::string> CandidateFolders();

    // Creates the next free "tmpwav<n>.wav" in the first candidate folder that
    // takes one; nullopt when none does.
    std::optional<TempWave> Create();
    std::optional<TempWave> CreateIn(const std::vector<std::string>& folders);

  private:
    unsigned next_ = 1;
};

} // namespace voice
