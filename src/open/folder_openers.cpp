#include "src/open/folder_openers.h"

#include "engine/foundations/text.h"
#include "src/open/links.h"
#include "src/open/openers.h"

#include <array>

namespace vorna::open {

namespace {

using open_in_prefs::OpenHow;

constexpr std::string_view kCodePrefix = "claude://code/new?folder=";
constexpr std::string_view kCoworkPrefix = "claude://cowork/new?folder=";
constexpr std::string_view kThreadPrefix = "codex://threads/new?path=";

std::optional<std::string_view> link_prefix(OpenHow how)
{
    switch (how) {
    case OpenHow::ClaudeCode:
        return kCodePrefix;
    case OpenHow::ClaudeCowork:
        return kCoworkPrefix;
    case OpenHow::Codex:
        return kThreadPrefix;
    case OpenHow::Folder:
        break;
    }
    return std::nullopt;
}

// One of the three shapes, nothing after the folder that could start
// another part of the link.
bool is_folder_link_shape(std::string_view link)
{
    for (auto prefix : {kCodePrefix, kCoworkPrefix, kThreadPrefix}) {
        if (link.starts_with(prefix))
            return link.substr(prefix.size()).find_first_of("#&?") == std::string_view::npos;
    }
    return false;
}

} // namespace

std::optional<std::string> folder_deep_link(OpenHow how, std::string_view folder)
{
    auto prefix = link_prefix(how);
    if (!prefix)
        return std::nullopt;
    return std::string(*prefix) + percent_encode(folder);
}

bool is_folder_link_for(std::string_view link, std::string_view folder)
{
    for (auto how : {OpenHow::ClaudeCode, OpenHow::ClaudeCowork, OpenHow::Codex}) {
        if (folder_deep_link(how, folder) == link)
            return true;
    }
    return false;
}

nlohmann::json folder_log_record(std::string const& app_id, OpenHow how, OpenInRequest const& request)
{
    nlohmann::json record = {{"app", app_id}, {"how", std::string(open_in_prefs::how_text(how))}, {"opener", "open_in"}};
    if (auto const* folder = std::get_if<FolderRequest>(&request)) {
        record["folder_fnv64"] = scanner::text::fnv1a64_hex(folder->folder);
        return record;
    }
    auto const& link = std::get<LinkRequest>(request).link;
    record["bytes"] = link.size();
    record["form"] = link.substr(0, link.find('?'));
    record["url_fnv64"] = scanner::text::fnv1a64_hex(link);
    return record;
}

Result<void> FakeFolderOpener::open(std::string const& app_id, OpenHow how, OpenInRequest const& request)
{
    auto record = folder_log_record(app_id, how, request);
    m_lines.push_back(record);
    if (!m_log)
        return {};
    return append_line(*m_log, record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void> SystemFolderOpener::open(std::string const&, OpenHow, OpenInRequest const& request)
{
    if (!m_real()) {
        m_refuse();
        return std::unexpected(std::string(kNotInATestRunStep));
    }
    if (auto const* folder = std::get_if<FolderRequest>(&request)) {
        if (!is_plain_absolute_path(folder->folder))
            return std::unexpected(std::string(kFolderCannotOpen));
        if (!m_desktop.open_folder_with(folder->app_path, folder->folder))
            return std::unexpected(std::string(kAppDidNotOpenFolder));
        return {};
    }
    auto const& link = std::get<LinkRequest>(request);
    if (!is_folder_link_shape(link.link) || !m_desktop.open_link_with(link.app_path, link.link))
        return std::unexpected(std::string(kLinkNotTaken));
    (void)m_desktop.activate_app(link.bundle);
    return {};
}

} // namespace vorna::open
