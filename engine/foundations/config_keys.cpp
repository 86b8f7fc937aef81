#include "engine/foundations/config_keys.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/store.h"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace vorna::store {

namespace {

// Larger than any configuration file a person keeps.
constexpr std::size_t kReadCap = 16 * 1024 * 1024;

std::string size_words(std::size_t bytes)
{
    constexpr std::size_t kMegabyte = std::size_t {1} << 20;
    return bytes % kMegabyte == 0 ? fmt::format("{} MB", bytes / kMegabyte) : fmt::format("{} bytes", bytes);
}

std::mutex& rewrite_lock()
{
    static std::mutex lock;
    return lock;
}

bool file_missing(std::string const& path)
{
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) != 0 && errno == ENOENT;
}

// The object the file holds; none when the file is there but is no readable
// JSON object.
std::optional<nlohmann::json> read_object(std::string const& path)
{
    auto text = scanner::read_file_capped(path, kReadCap);
    if (!text)
        return std::nullopt;
    auto value = scanner::parse_json_value_lenient(*text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

std::string file_name_of(std::string const& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[nodiscard]] Result<nlohmann::json> starting_object(std::string const& path, double now_seconds,
    KeyWriterNote const& note)
{
    if (file_missing(path))
        return nlohmann::json::object();
    if (auto object = read_object(path))
        return std::move(*object);
    auto kept = set_aside_copy(path, now_seconds);
    if (!kept)
        return fail(path + ": the damaged file could not be kept aside (" + kept.error() + ")");
    if (note)
        note(file_name_of(path) + ": it could not be read as an object of settings; the file is kept as "
            + file_name_of(*kept));
    return nlohmann::json::object();
}

} // namespace

Result<void> set_json_file_keys(std::string const& path, JsonMembers members, double now_seconds,
    std::size_t max_bytes, KeyWriterNote const& note)
{
    std::lock_guard lock(rewrite_lock());
    auto object = VORNA_TRY(starting_object(path, now_seconds, note));
    for (auto& [key, value] : members)
        object[key] = std::move(value);
    auto text = object.dump(2);
    if (text.size() > max_bytes)
        return fail(fmt::format(
            "{}: this change would make the file larger than the {} it is read back at, so nothing was changed",
            path, size_words(max_bytes)));
    auto written = write_file_atomic(path, text);
    if (!written)
        return fail(path + ": " + written.error());
    return {};
}

Result<void> set_json_file_key(std::string const& path, std::string key, nlohmann::json value, double now_seconds,
    std::size_t max_bytes, KeyWriterNote const& note)
{
    JsonMembers members;
    members.emplace_back(std::move(key), std::move(value));
    return set_json_file_keys(path, std::move(members), now_seconds, max_bytes, note);
}

} // namespace vorna::store
