/*
 * Builds the lookup tables that tie Antigravity projects, environments and conversations to
 * folders. Project files under the Gemini configuration folder are read first, then three index
 * files in the command-line store's cache folder. Each file is parsed to a JSON object and handed
 * to an add function that fills the shared AntigravityCaches. The order of these steps matters,
 * because the folder indexes only add ids that are not held yet, while the other steps overwrite.
 * A file that cannot be used is passed over without a warning.
 */
#include "engine/foundations/stores.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/antigravity.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"

#include <algorithm>

namespace vorna::scanner {

using nlohmann::json;

namespace {

// Project and cache files are small; anything bigger is not one of them.
constexpr std::size_t kCacheFileCap = std::size_t {16} << 20;

// Asks the guard before touching the file. Refused, unreadable, malformed and non-object files all
// give none, so callers need no separate cases.
std::optional<json> read_object_file(ReadGuard& guard, std::string const& path)
{
    if (!guard_permits(guard, path))
        return std::nullopt;
    auto bytes = read_text_file(path, kCacheFileCap);
    if (!bytes)
        return std::nullopt;
    auto value = parse_json_bytes(*bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

// The pointer leads into the parsed value, which must outlive it; null means the member is not a
// string.
std::string const* text_at(json const& value, std::string_view name)
{
    auto const& found = member(value, name);
    return found.is_string() ? &found.get_ref<std::string const&>() : nullptr;
}

// The fallback is static because a reference to it is returned. It is a JSON null, over which a
// range loop runs zero times, so callers can iterate without a check.
json const& array_at(json const& value, std::string_view name)
{
    static json const kNone;
    auto const& found = member(value, name);
    return found.is_array() ? found : kNone;
}

std::string const* git_folder_uri(json const& resource)
{
    return text_at(member(resource, "gitFolder"), "folderUri");
}

// A project resource names its checkout by its git folder first.
std::optional<std::string> project_resource_folder(json const& resource)
{
    auto const* uri = git_folder_uri(resource);
    if (!uri)
        uri = text_at(resource, "folderUri");
    return uri ? workspace_uri_path(*uri) : std::nullopt;
}

// An environment resource names its own folder first.
std::optional<std::string> environment_resource_folder(json const& resource)
{
    auto const* uri = text_at(resource, "folderUri");
    if (!uri)
        uri = git_folder_uri(resource);
    return uri ? workspace_uri_path(*uri) : std::nullopt;
}

// The first resource that yields a folder becomes the project's main folder. Without one the
// project adds nothing, not even its environments; without an id it still adds folder aliases.
void add_project_file(json const& project, AntigravityCaches& caches)
{
    auto const* id = text_at(project, "id");
    std::optional<std::string> primary;
    for (auto const& resource : array_at(member(project, "projectResources"), "resources")) {
        if ((primary = project_resource_folder(resource)))
            break;
    }
    if (!primary)
        return;
    if (id && !id->empty())
        caches.project_folders.insert_or_assign(*id, *primary);
    for (auto const& environment : array_at(project, "environments")) {
        for (auto const& resource : array_at(environment, "resources")) {
            auto folder = environment_resource_folder(resource);
            // An environment living in the main folder is left out, so no folder becomes an alias
            // of itself.
            if (folder && *folder != *primary)
                caches.folder_aliases.insert_or_assign(std::move(*folder), *primary);
        }
    }
}

void add_project_files(AgentStore const& store, AntigravityCaches& caches)
{
    auto& guard = *store.read_guard;
    auto folder = join_path(store.gemini_config_dir, "projects");
    for (auto const& path : list_files_at_depth(guard, folder, 0, "", ".json")) {
        if (auto project = read_object_file(guard, path))
            add_project_file(*project, caches);
    }
}

bool absolute_name(std::string const& name)
{
    return !name.empty() && name.front() == '/';
}

// folder → id members; the first folder in byte order wins for an id not yet held.
void add_folder_index(json const& index, std::unordered_map<std::string, std::string>& by_id)
{
    for (auto const& [folder, id] : index.items()) {
        // Turns the index round: {"/a":"p1","/b":"p1"} gives p1 the folder "/a", since try_emplace
        // leaves a held id alone. Relative folder names and empty ids are skipped.
        if (absolute_name(folder) && id.is_string() && !id.get_ref<std::string const&>().empty())
            by_id.try_emplace(id.get<std::string>(), folder);
    }
}

std::optional<std::string> first_workspace(json const& summary)
{
    auto const* uris = &member(summary, "WorkspaceURIs");
    // The second spelling is tried only when the first is not an array; an empty "WorkspaceURIs"
    // array ends the search with none.
    if (!uris->is_array())
        uris = &member(summary, "workspace_uris");
    if (!uris->is_array() || uris->empty() || !uris->front().is_string())
        return std::nullopt;
    auto const& first = uris->front().get_ref<std::string const&>();
    // Only the first entry is looked at: a file URI is turned into its folder, a plain absolute
    // path is taken as it stands, and anything else gives none.
    if (auto folder = workspace_uri_path(first))
        return folder;
    if (absolute_name(first))
        return first;
    return std::nullopt;
}

void add_conversation_metadata(json const& metadata, AntigravityCaches& caches)
{
    auto const& conversations = member(metadata, "conversations");
    if (!conversations.is_object())
        return;
    for (auto const& [id, conversation] : conversations.items()) {
        if (!conversation.is_object())
            continue;
        if (auto folder = first_workspace(member(conversation, "summary")))
            caches.conversation_folders.insert_or_assign(id, std::move(*folder));
    }
}

} // namespace

AntigravityCaches antigravity_caches(AgentStore const& store)
{
    AntigravityCaches caches;
    // A store without a guard gets empty tables, and the helpers below rely on this check when
    // they dereference it.
    if (!store.read_guard)
        return caches;
    auto& guard = *store.read_guard;
    add_project_files(store, caches);
    auto const cache_folder = join_path(store.antigravity_cli_dir, "cache");
    // Runs after the project files, so a main folder found there stays and this index only fills
    // in missing projects.
    if (auto projects = read_object_file(guard, join_path(cache_folder, "projects.json")))
        add_folder_index(*projects, caches.project_folders);
    if (auto metadata = read_object_file(guard, join_path(cache_folder, "conversation_metadata.json")))
        add_conversation_metadata(*metadata, caches);
    // Comes after the metadata for the same reason: a conversation's own workspace is kept over
    // the folder listed here.
    if (auto last = read_object_file(guard, join_path(cache_folder, "last_conversations.json")))
        add_folder_index(*last, caches.conversation_folders);
    // Copied once all aliases are in, then sorted, because an unordered map has no dependable
    // order. Aliases added later would not reach folder_map.
    caches.folder_map.assign(caches.folder_aliases.begin(), caches.folder_aliases.end());
    std::sort(caches.folder_map.begin(), caches.folder_map.end());
    return caches;
}

} // namespace vorna::scanner
