#pragma once

// A project folder handed to an app: most apps get the folder itself, the
// agents' apps a link of their own that starts a new session there. The
// system opener hands it over through the desktop; the fake one of test
// runs writes one line to the fake log, the folder and the link only as
// their hashes.

#include "engine/foundations/result.h"
#include "engine/service/open_in/open_in_prefs.h"
#include "src/platform/session_desktop.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorna::open {

inline constexpr std::string_view kFolderCannotOpen = "That folder cannot be opened.";
inline constexpr std::string_view kAppDidNotOpenFolder = "The app did not open the folder.";

struct FolderRequest {
    std::string app_path;
    std::string folder;
    bool operator==(FolderRequest const&) const = default;
};

struct LinkRequest {
    std::string app_path;
    std::string bundle;
    std::string link;
    bool operator==(LinkRequest const&) const = default;
};

using OpenInRequest = std::variant<FolderRequest, LinkRequest>;

// The agent app's new-session link in the folder; none for an app that
// takes the folder itself.
std::optional<std::string> folder_deep_link(open_in_prefs::OpenHow how, std::string_view folder);

// One of the three links made for this folder.
bool is_folder_link_for(std::string_view link, std::string_view folder);

class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    [[nodiscard]] virtual Result<void> open(std::string const& app_id, open_in_prefs::OpenHow how,
        OpenInRequest const& request) = 0;
};

// The fake log's record: app, bytes, folder_fnv64, form, how, opener,
// url_fnv64, the ones that apply, in that order.
nlohmann::json folder_log_record(std::string const& app_id, open_in_prefs::OpenHow how, OpenInRequest const& request);

class FakeFolderOpener final : public FolderOpener {
public:
    explicit FakeFolderOpener(std::optional<std::string> log) : m_log(std::move(log)) {}
    Result<void> open(std::string const& app_id, open_in_prefs::OpenHow how, OpenInRequest const& request) override;
    std::vector<nlohmann::json> const& lines() const { return m_lines; }

private:
    std::optional<std::string> m_log;
    std::vector<nlohmann::json> m_lines;
};

class SystemFolderOpener final : public FolderOpener {
public:
    // real: whether this run may open anything; refuse records it when not.
    SystemFolderOpener(platform::SessionDesktop& desktop, std::function<bool()> real, std::function<void()> refuse)
        : m_desktop(desktop), m_real(std::move(real)), m_refuse(std::move(refuse))
    {
    }
    Result<void> open(std::string const& app_id, open_in_prefs::OpenHow how, OpenInRequest const& request) override;

private:
    platform::SessionDesktop& m_desktop;
    std::function<bool()> m_real;
    std::function<void()> m_refuse;
};

} // namespace vorna::open
