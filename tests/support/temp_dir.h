// SPDX-License-Identifier: Apache-2.0
// A temporary directory removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <string>

namespace velk::test {

// Owns one directory made under the system temp path. It cannot be copied, so exactly one object
// removes that directory.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place with a unique suffix, so the template goes
        // in as a mutable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        const auto p = path_ / name;
        // Makes any missing parent directories, so a name such as "a/b.txt" can be written.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velk::test
