// A throw-away directory tree for tests that need files to change between
// two readings (fixtures under tests/fixtures stay read-only).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class ScratchTree {
public:
    ScratchTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "trevanto-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) root_ = tmpl;
    }
    ~ScratchTree() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    // Writes text to rel (relative to the root), creating parent directories.
    void write(std::string_view rel, std::string_view text) const {
        const std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

    void remove(std::string_view rel) const {
        std::error_code ec;
        std::filesystem::remove_all(path(rel), ec);
    }

private:
    std::string root_;
};

// The directory of a fixture tree under tests/fixtures.
inline std::string fixtureDir(std::string_view name) {
    const char* base = std::getenv("TREVANTO_FIXTURES");
    return std::string(base ? base : "tests/fixtures") + "/" + std::string(name);
}
