// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

// Makes a unique folder from /tmp/<prefix>-XXXXXX with mkdtemp, which fills in the six X's in
// place through pattern's buffer. If mkdtemp fails, path_ stays empty and the destructor removes
// nothing.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "zelkor-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps remove_all from throwing inside a destructor.
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that a single object owns and removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace testsupport
