// A fresh folder per test, removed afterwards, with whole-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

class TempFolderTest : public ::testing::Test {
  protected:
    // mkdtemp swaps the trailing XXXXXX for a unique suffix in place and creates the folder, so
    // the pattern becomes the folder's path; on failure the test stops before dir_ is set.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "platform_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Owner permissions are restored first, so a folder that a test made unreadable or unwritable
    // can still be removed.
    void TearDown() override {
        ::chmod(dir_.c_str(), 0700);
        std::filesystem::remove_all(dir_);
    }

    static void PutFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    static std::string GetFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing file leaves the stream failed, and that yields an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Names in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified, so sorting lets tests compare against a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};
