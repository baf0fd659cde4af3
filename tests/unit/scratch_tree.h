// A throw-away directory tree for tests that need files to change between
// two readings (fixtures under tests/fixtures stay read-only).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "test_util.h"

class ScratchTree : public testutil::TempDir {
public:
    const std::string& root() const { return path(); }
    using testutil::TempDir::path;
    std::string path(std::string_view rel) const { return root() + "/" + std::string(rel); }

    // Writes text to rel (relative to the root), creating parent directories.
    void write(std::string_view rel, std::string_view text) const { testutil::writeFile(path(rel), text); }

    void remove(std::string_view rel) const {
        std::error_code ec;
        std::filesystem::remove_all(path(rel), ec);
    }
};

using testutil::fixtureDir;
