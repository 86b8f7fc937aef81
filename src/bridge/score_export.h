#pragma once

// score_export: a share card the page drew leaves the application, copied
// to the clipboard or saved where the person chooses. The card is proved
// first (a whole PNG at one of the three card sizes, at most 16 MiB), so
// nothing else can be sent out this way. The clipboard and the chooser are
// the desktop's and run on the main thread while the command's wait sits on
// the blocking pool; a run with a private test folder touches neither and
// writes the card into its cache folder and a line to the fake log.

#include "engine/foundations/result.h"
#include "src/bridge/arguments.h"
#include "src/bridge/call.h"
#include "src/bridge/runtime.h"
#include "src/config/run_flags.h"
#include "src/state/app_handle.h"
#include "src/platform/choosers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::score {

inline constexpr std::uint64_t kCardByteLimit = 16'777'216;
// The Base64 length of kCardByteLimit bytes, without its "=" padding.
inline constexpr std::size_t kCardTextLimit = 22'369'623;

inline constexpr std::string_view kUnknownKind = "unknown kind of share";
inline constexpr std::string_view kTooLarge = "the image is too large";
inline constexpr std::string_view kNotWhole = "the image did not arrive whole";
inline constexpr std::string_view kNotAPng = "not the card: not a PNG";
inline constexpr std::string_view kCouldNotCopy = "Could not copy the image";
inline constexpr std::string_view kNoFolder = "no folder to save in";
inline constexpr std::string_view kNoFileName = "no file name";
inline constexpr std::string_view kChannelClosed = "receiving on a closed channel";
inline constexpr std::string_view kDefaultStem = "agent-vorna";

enum class ShareKind { Copy, Save };

[[nodiscard]] Result<ShareKind> share_kind(std::string_view word);
std::string_view share_kind_word(ShareKind kind);

struct ShareCard {
    std::string png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The card a Base64 text holds, checked in the order the page's error texts
// assume: length, alphabet, PNG signature and header, size and end.
[[nodiscard]] Result<ShareCard> decode_share_card(std::string_view base64);

// The suggested name less one ".png", when it is 1 to 60 characters of
// a-z, 0-9 and "-"; otherwise "agent-vorna".
std::string card_file_stem(std::string_view name);

struct ShareOutcome {
    std::string state; // "copied", "saved" or "cancelled"
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool test = false;
};

// {"state","bytes","width","height","test"}, in that order.
std::string share_outcome_text(ShareOutcome const& outcome);

// Writes the card over target (mode 0644) as every state file is written
// (store::write_file_atomic), in a folder that must be there. A failure
// leaves target as it was.
[[nodiscard]] Result<void> save_card_file(std::string const& target, std::string const& png);

// The main thread's half: copies or saves through the desktop (the save
// chooser above the window that asked), in a Real run only for a copy.
// Answers the state, or the error text.
[[nodiscard]] Result<std::string> save_or_copy_card(platform::CardExport& desk, ShareKind kind,
    ShareCard const& card, std::string const& name, config::RunMode mode, platform::AskingWindow const& asking);

// A test run's export: "save" writes score-export.png and
// score-export-<stem>.png into the cache folder; both kinds append one
// sorted JSON line to the fake log.
[[nodiscard]] Result<ShareOutcome> export_score_image(ShareKind kind, ShareCard const& card,
    std::string const& name, std::string const& cache_dir, std::string const& fake_log);

// The command, on a task thread of the runtime; respond may be called from
// any thread.
void export_share_card(lib::AppHandle& app, bridge::Runtime& runtime, bridge::Arguments const& args,
    platform::AskingWindow asking, bridge::Responder respond);

} // namespace vorna::score
