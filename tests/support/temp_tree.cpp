/*
 * Gives a test its own temporary folder and changes environment variables for a scope, undoing
 * both in destructors. The TempTree methods take paths relative to the root and go through path;
 * write and symlink create missing parent folders first, and failures throw.
 */
#include "tests/support/temp_tree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vorna::testing {

TempTree::TempTree()
{
    std::string pattern = (fs::temp_directory_path() / "vorna-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Resolves links in the temporary path itself, so paths built from the root match those that
    // code under test has resolved.
    m_root = fs::canonical(pattern).string();
}

TempTree::~TempTree()
{
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(m_root, ec);
}

std::string TempTree::path(std::string_view relative) const
{
    if (relative.empty())
        return m_root;
    return m_root + "/" + std::string(relative);
}

std::string TempTree::write(std::string_view relative, std::string_view content) const
{
    auto full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + full);
    return full;
}

std::string TempTree::mkdir(std::string_view relative) const
{
    auto full = path(relative);
    fs::create_directories(full);
    return full;
}

std::string TempTree::symlink(std::string_view relative, std::string_view target) const
{
    auto full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    // The target is stored as given, not joined to the root, and need not exist.
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0)
        throw std::runtime_error("cannot make link " + full);
    return full;
}

void TempTree::set_mtime(std::string_view relative, std::int64_t seconds) const
{
    auto full = path(relative);
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // Sets a link's own time, not its target's.
    if (utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set time of " + full);
}

std::string read_all(std::string const& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

ScopedEnv::ScopedEnv(std::string name, char const* value)
    : m_name(std::move(name))
{
    // The old value is copied before the change, since setenv may invalidate getenv's pointer.
    // m_had tells a variable that was empty from one that was unset.
    if (char const* old = std::getenv(m_name.c_str())) {
        m_had = true;
        m_old = old;
    }
    if (value)
        setenv(m_name.c_str(), value, 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

} // namespace vorna::testing
