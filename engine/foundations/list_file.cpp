/*
 * Reads a small JSON list file, judges how much of it was understood, and saves it under the rules
 * that judgement sets. read_list_object gives the object; the caller builds its own list from it,
 * turns that back into JSON and passes both to judge_list_file. The resulting state must be
 * carried to save_list_file, which relies on it and does not read the old file's content again.
 */
#include "engine/foundations/list_file.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/json_equal.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/store.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::store {

namespace {

// Larger than any list the caps allow, so a planted huge file is unreadable
// rather than read whole into memory.
constexpr std::size_t kListFileCap = 64 * 1024 * 1024;

bool exists_now(std::string const& path)
{
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) == 0;
}

} // namespace

std::string_view load_state_word(FileLoadState state)
{
    switch (state) {
    case FileLoadState::Absent:
        return "absent";
    case FileLoadState::Whole:
        return "whole";
    case FileLoadState::ReadInPart:
        return "read in part";
    case FileLoadState::Unreadable:
        return "unreadable";
    case FileLoadState::Newer:
        return "newer";
    }
    return "unreadable";
}

bool is_damaged(FileLoadState state)
{
    return state == FileLoadState::ReadInPart || state == FileLoadState::Unreadable;
}

ListFileObject read_list_object(std::string const& path)
{
    // This open serves only to learn from errno whether the file is missing or cannot be opened.
    // O_NONBLOCK keeps it from hanging on a named pipe that has no writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {std::nullopt, errno == ENOENT ? FileLoadState::Absent : FileLoadState::Unreadable};
    ::close(fd);
    auto text = scanner::read_file_capped(path, kListFileCap);
    if (!text)
        return {std::nullopt, FileLoadState::Unreadable};
    // Under the depth limit: a file nested deeper is damaged like any text
    // that is not JSON, so no member too deep to write back is ever kept.
    auto value = scanner::parse_json_value_lenient(*text);
    if (!value || !value->is_object())
        return {std::nullopt, FileLoadState::Unreadable};
    return {std::move(*value), FileLoadState::Whole};
}

bool written_by_newer_version(nlohmann::json const& file)
{
    auto version = file.find("version");
    // A version that is absent, negative, a string or a floating 2.0 counts as 0, so the file is
    // not newer.
    return version != file.end() && scanner::json_non_negative_integer(*version).value_or(0) >= 2;
}

FileLoadState judge_list_file(nlohmann::json const& file, nlohmann::json const& written_back)
{
    // Must come before the comparison: a newer file with members this code drops would otherwise
    // be ReadInPart, and the next save would replace it.
    if (written_by_newer_version(file))
        return FileLoadState::Newer;
    return scanner::json_strict_equal(file, written_back) ? FileLoadState::Whole : FileLoadState::ReadInPart;
}

Result<std::optional<std::string>> save_list_file(std::string const& path, std::string_view text,
    FileLoadState state, double now_seconds)
{
    if (state == FileLoadState::Newer)
        return fail(std::string(kNewerNotWritten));
    std::optional<std::string> kept;
    // A damaged file that has been removed since the load leaves nothing to keep, so the save goes
    // on and gives no path.
    if (is_damaged(state) && exists_now(path)) {
        auto copy = set_aside_copy(path, now_seconds);
        // Stopping here leaves the damaged file in place, since its content would be lost if it
        // were replaced without a copy.
        if (!copy)
            return fail("could not set the old file aside: " + copy.error());
        kept = std::move(*copy);
    }
    auto written = write_file_atomic(path, text);
    if (!written)
        return fail("could not save: " + written.error());
    return kept;
}

} // namespace vorna::store
