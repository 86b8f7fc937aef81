#pragma once

// A temporary folder for one test, removed with everything in it at the end.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorna::testing {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(TempTree const&) = delete;
    TempTree& operator=(TempTree const&) = delete;

    // The folder itself, with symbolic links resolved (so it is a canonical path).
    std::string const& root() const { return m_root; }
    // root() joined with a relative path.
    std::string path(std::string_view relative) const;

    // Writes a file (creating its folders) and gives its full path.
    std::string write(std::string_view relative, std::string_view content) const;
    std::string mkdir(std::string_view relative) const;
    // Makes relative a symbolic link whose target text is target.
    std::string symlink(std::string_view relative, std::string_view target) const;
    // Sets the modification time of a path to whole seconds since the epoch.
    void set_mtime(std::string_view relative, std::int64_t seconds) const;

private:
    std::string m_root;
};

// A TMPDIR for fixture homes whose sessions must not count as run in a
// temporary folder, as those under /tmp do.
inline constexpr char const* kNonTemporaryTmpdir = "/var/tmp";

// Reads a whole file; empty when it cannot be read.
std::string read_all(std::string const& path);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, char const* value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace vorna::testing
