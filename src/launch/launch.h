#pragma once

// The launch record: what the person has already been shown, kept in
// launch.json in the data folder (the guide version at which the welcome
// guide was last finished, skipped or closed, the version last launched,
// whether the guided tour was used and whether the login item was offered),
// and the launch message decided from it once per process: the welcome
// guide, What's New for the versions new since the last launch, or nothing.

#include "engine/foundations/result.h"
#include "src/product/notes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::launch {

using notes::DottedVersion;

// The guide counts as seen only at this version or above; the tour as used
// once its mark is not 0.
inline constexpr std::uint32_t kGuideVersion = 3;
inline constexpr std::uint32_t kTourVersion = 1;
inline constexpr std::string_view kLaunchFileName = "launch.json";
// What the launch state says when something asks before set-up made it.
inline constexpr std::string_view kVersionBeforeSetup = "1.0.0";
inline constexpr std::string_view kNothingRecorded = "nothing is recorded in this run";

struct LaunchRecord {
    std::optional<std::uint32_t> guide_version_seen;
    std::optional<DottedVersion> last_launched_version;
};

struct LaunchMessage {
    enum class Kind { None, GettingStarted, WhatsNew };
    Kind kind = Kind::None;
    std::vector<DottedVersion> versions; // What's New: newest first, never empty, no two equal
};

// "none", "getting-started" or "whats-new:1.1.0,1.0.0".
std::string launch_message_text(LaunchMessage const& message);

// The record's two keys of a file's object; what does not qualify is absent.
LaunchRecord record_from_object(nlohmann::json const& object);
// A missing or damaged file gives both absent.
LaunchRecord read_launch_record(std::string const& path);
// The low 32 bits of a non-negative integer tourVersionSeen, else 0.
std::uint32_t read_tour_version_seen(std::string const& path);
bool read_login_item_offered(std::string const& path);

LaunchMessage decide_launch_message(LaunchRecord const& record, DottedVersion const& current,
    std::vector<notes::ReleaseNote> const& notes);
// The record once the message has been acted on (acted false: at launch).
LaunchRecord next_launch_record(LaunchMessage const& message, LaunchRecord const& record,
    DottedVersion const& current, bool acted);

// The whole file as an object; empty when missing, unreadable, damaged or
// not an object.
nlohmann::json read_launch_object(std::string const& path);
// Compact JSON, keys in byte order, no final line feed, written as every
// state file is (store::write_file_atomic); missing folders are made. A file there
// that does not read as an object is first kept aside under a new name, so
// the write never destroys what it could not read.
[[nodiscard]] Result<void> write_launch_object(std::string const& path, nlohmann::json const& object);
// Sets the record's two keys (null for an absent value), keeps every other.
[[nodiscard]] Result<void> write_launch_record(std::string const& path, LaunchRecord const& record);

// For each of config.json, hidden.json and registry.json: its name when it
// is in any of the folders, then "<older folder's last name>/<file>" when it
// is in the older folder.
std::vector<std::string> data_file_traces(std::vector<std::string> const& data_folders,
    std::optional<std::string> const& older_folder);

// One per process (see launch_state below); tests make their own.
class LaunchState {
public:
    LaunchState(std::optional<std::string> data_folder, std::string_view version_text);

    DottedVersion const& version() const { return m_version; }
    std::optional<std::string> const& data_folder() const { return m_data_folder; }
    std::optional<std::string> launch_file() const;
    LaunchMessage const& message_at_start() const { return m_message_at_start; }
    // launch.json was there but could not be read (not JSON, nested too
    // deep, too large or not an object): it is set aside at the next save.
    bool file_damaged_at_start() const { return m_file_damaged_at_start; }

    // Records that the launch message was acted on: What's New seen (true,
    // at most once per process) or the guide finished, skipped or closed
    // (false). True when launch.json was written.
    bool save(bool whats_new_seen);
    bool set_tour_seen(bool seen);
    bool tour_due() const;
    bool guide_due() const;
    bool login_item_offered() const;
    void set_login_item_offered(bool offered);
    LaunchMessage message() const;
    LaunchRecord record() const;
    bool settled() const;
    nlohmann::json report() const;

    // The welcome test drive's pretending: the record is written as if this
    // launch had read it, and the message decided from it again (a message
    // of none is recorded at once, as a launch does). Fails without a data
    // folder ("nothing is recorded in this run") or with the write's error.
    [[nodiscard]] Result<void> pretend_record(LaunchRecord record);

private:
    DottedVersion m_version;
    std::optional<std::string> m_data_folder;
    LaunchRecord m_record_at_start;
    LaunchMessage m_message_at_start;
    bool m_file_damaged_at_start = false;

    mutable std::mutex m_lock;
    LaunchRecord m_record;
    LaunchMessage m_message;
    bool m_settled = false;
};

// Creates the process's launch state once (later calls give the one made);
// set-up calls it first, with the data folder and the program's version.
LaunchState& record_launch(std::optional<std::string> data_folder, std::string_view version_text);
// The process's launch state; made without a data folder when nothing
// made it before.
LaunchState& launch_state();
// For the suites, which set up many runs in one process: the next use
// makes the launch state again. Nothing may hold the old one.
void forget_launch_state();

// The process's launch state, by the names its callers use.
bool save_launch_state(bool whats_new_seen);
bool guide_due();
LaunchMessage launch_message();
bool tour_due();
bool set_tour_seen(bool seen);
bool login_item_offered();
void set_login_item_offered(bool offered);
nlohmann::json launch_state_report();

} // namespace vorna::launch
