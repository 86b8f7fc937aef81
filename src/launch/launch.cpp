/*
 * Keeps a small JSON file that remembers between runs which guide version was seen and which
 * program version last ran, and from it settles one message for the process. Reading goes from the
 * file to a lenient JSON object, then to a typed record, then to a message; saving goes back by
 * reading the whole object, changing some keys and writing it all again. A message of none is
 * recorded at construction, while the others wait until the caller reports that they were acted
 * on. The state object holds a copy of the record under its lock, while the tour and login marks
 * are read from disk on each question.
 */
#include "src/launch/launch.h"

#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::launch {

namespace {

using nlohmann::json;

// Far larger than any launch.json; a bigger file counts as damaged.
constexpr std::size_t kMaxLaunchFileBytes = 1 << 20;

// Readers of values get an empty object for both Absent and Damaged. The difference matters to
// write_launch_object, which first sets a damaged file aside, and to the flag taken at start.
enum class FileShape { Absent, Object, Damaged };

struct ReadObject {
    json object = json::object();
    FileShape shape = FileShape::Absent;
};

ReadObject read_object(std::string const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a file that does not exist counts as absent. One that exists but cannot be opened, for
    // example for lack of permission, is damaged, so a later write tries to keep a copy of it
    // first.
    if (fd < 0)
        return {json::object(), errno == ENOENT ? FileShape::Absent : FileShape::Damaged};
    std::string bytes;
    char buffer[8192];
    // The loop may pass the limit by up to one buffer, which is enough to tell that the file is
    // too large without reading the rest.
    while (bytes.size() <= kMaxLaunchFileBytes) {
        auto const got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A failed read pads the text past the limit, so the size check below reports damage.
            // Without it, the part read so far could be parsed as if it were the whole file.
            if (got < 0)
                bytes.assign(kMaxLaunchFileBytes + 1, ' ');
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (bytes.size() > kMaxLaunchFileBytes)
        return {json::object(), FileShape::Damaged};
    // Under the depth limit: a file nested deeper is damaged, so no member
    // too deep to write back is ever kept.
    auto parsed = scanner::parse_json_value_lenient(bytes);
    if (!parsed || !parsed->is_object())
        return {json::object(), FileShape::Damaged};
    return {std::move(*parsed), FileShape::Object};
}

// Gives the value only when it is an integer that fits 32 bits: 3 gives 3, while -1, 3.0, "3" and
// 4294967296 all give absent, which later reads as a guide not yet seen.
std::optional<std::uint32_t> guide_version_of(json const& object)
{
    auto found = object.find("guideVersionSeen");
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    // The JSON library stores integers as either unsigned or signed, so each kind is fetched in
    // its own type and checked before it is narrowed.
    if (found->is_number_unsigned()) {
        auto const value = found->get<std::uint64_t>();
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    auto const value = found->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Unlike guide_version_of, this narrows a large value instead of refusing it: 4294967297 gives 1.
// Absent, negative and non-integer values give 0, the mark of a tour not used.
std::uint32_t tour_version_of(json const& object)
{
    auto found = object.find("tourVersionSeen");
    if (found == object.end() || !found->is_number_integer())
        return 0;
    if (found->is_number_unsigned())
        return static_cast<std::uint32_t>(found->get<std::uint64_t>());
    auto const value = found->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

// With kGuideVersion at 3, an absent value or 2 is not seen, while 3 or 4 is. Raising the constant
// therefore brings the guide back for everyone recorded below it.
bool guide_seen_at_current(LaunchRecord const& record)
{
    return record.guide_version_seen && *record.guide_version_seen >= kGuideVersion;
}

// An absent value is written as null, which is not an integer, so guide_version_of reads it back
// as absent.
json optional_guide(std::optional<std::uint32_t> const& guide)
{
    return guide ? json(*guide) : json(nullptr);
}

json optional_version(std::optional<DottedVersion> const& version)
{
    return version ? json(notes::version_text(*version)) : json(nullptr);
}

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string launch_message_text(LaunchMessage const& message)
{
    switch (message.kind) {
    case LaunchMessage::Kind::None:
        return "none";
    case LaunchMessage::Kind::GettingStarted:
        return "getting-started";
    case LaunchMessage::Kind::WhatsNew:
        break;
    }
    std::string text = "whats-new:";
    for (std::size_t i = 0; i < message.versions.size(); ++i) {
        if (i > 0)
            text += ',';
        text += notes::version_text(message.versions[i]);
    }
    return text;
}

// The two keys are judged separately, so an unusable guide version does not lose a good last
// version.
LaunchRecord record_from_object(json const& object)
{
    LaunchRecord record;
    if (!object.is_object())
        return record;
    record.guide_version_seen = guide_version_of(object);
    auto last = object.find("lastLaunchedVersion");
    if (last != object.end() && last->is_string())
        record.last_launched_version = notes::parse_version(last->get<std::string>());
    return record;
}

LaunchRecord read_launch_record(std::string const& path)
{
    return record_from_object(read_object(path).object);
}

std::uint32_t read_tour_version_seen(std::string const& path)
{
    return tour_version_of(read_object(path).object);
}

// Only a JSON true counts; 1, "true" and a missing key all read as not offered.
bool read_login_item_offered(std::string const& path)
{
    auto const object = read_object(path).object;
    auto found = object.find("loginItemOffered");
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The guide takes precedence over What's New. With guide 3 seen, last 1.0.0, current 1.2.0 and
// notes for 1.2.0, 1.1.0 and 1.0.0, the list starts as 1.2.0, gains 1.2.0 and 1.1.0, and ends as
// 1.2.0, 1.1.0.
LaunchMessage decide_launch_message(LaunchRecord const& record, DottedVersion const& current,
    std::vector<notes::ReleaseNote> const& notes)
{
    if (!guide_seen_at_current(record))
        return {LaunchMessage::Kind::GettingStarted, {}};
    // The guide was seen but no version is known, so there is nothing to compare with; the launch
    // is recorded and a later upgrade can be told from it.
    if (!record.last_launched_version)
        return {};
    auto const& last = *record.last_launched_version;
    // The same version or a step back gives no message. As None records the current version, going
    // from 1.2.0 back to 1.1.0 stores 1.1.0, and a return to 1.2.0 shows What's New again.
    if (!notes::newer_than(current, last))
        return {};
    // Starting with the current version keeps the list from being empty when no release note falls
    // in the range.
    std::vector<DottedVersion> versions {current};
    for (auto const& note : notes) {
        if (notes::newer_than(note.version, last) && !notes::newer_than(note.version, current))
            versions.push_back(note.version);
    }
    // Sorting puts equal versions side by side, which the pass below needs, as it compares each
    // one only with the last one kept.
    std::ranges::stable_sort(versions, [](auto const& a, auto const& b) { return notes::newer_than(a, b); });
    std::vector<DottedVersion> distinct;
    for (auto& version : versions) {
        if (distinct.empty() || !notes::same_version(distinct.back(), version))
            distinct.push_back(std::move(version));
    }
    return {LaunchMessage::Kind::WhatsNew, std::move(distinct)};
}

// Works out the new record without writing it. A guide or What's New message not acted on leaves
// the record unchanged, so the next launch decides the same message again.
LaunchRecord next_launch_record(LaunchMessage const& message, LaunchRecord const& record,
    DottedVersion const& current, bool acted)
{
    auto next = record;
    switch (message.kind) {
    case LaunchMessage::Kind::None:
        next.last_launched_version = current;
        break;
    case LaunchMessage::Kind::GettingStarted:
        if (acted) {
            next.guide_version_seen = kGuideVersion;
            // An older last version is kept so that What's New still follows the guide. With guide
            // 2, last 1.0.0 and current 1.1.0, finishing the guide stores guide 3 and 1.0.0, and
            // the next launch announces 1.1.0.
            if (!next.last_launched_version)
                next.last_launched_version = current;
        }
        break;
    case LaunchMessage::Kind::WhatsNew:
        if (acted)
            next.last_launched_version = current;
        break;
    }
    return next;
}

json read_launch_object(std::string const& path)
{
    return read_object(path).object;
}

Result<void> write_launch_object(std::string const& path, json const& object)
{
    auto const folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error)
        return fail(folder.string() + ": " + error.message());
    // The copy must be made before the write replaces the file. If it fails, the write is given up
    // and the old file stays where it is.
    if (read_object(path).shape == FileShape::Damaged) {
        auto kept = store::set_aside_copy(path, now_seconds());
        if (!kept)
            return fail("could not set the old file aside: " + kept.error());
    }
    // With the replace handler, text that is not valid UTF-8 is written with replacement
    // characters; the library's default would throw here.
    auto written = store::write_file_atomic(path, object.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!written)
        return fail(path + ": " + written.error());
    return {};
}

// Starts from the object on disk so that the tour and login marks survive. From a damaged file it
// starts empty, and those marks are then only in the copy set aside.
Result<void> write_launch_record(std::string const& path, LaunchRecord const& record)
{
    auto object = read_launch_object(path);
    object["guideVersionSeen"] = optional_guide(record.guide_version_seen);
    object["lastLaunchedVersion"] = optional_version(record.last_launched_version);
    return write_launch_object(path, object);
}

std::vector<std::string> data_file_traces(std::vector<std::string> const& data_folders,
    std::optional<std::string> const& older_folder)
{
    // The error code form does not throw; a path that cannot be examined counts as not there.
    auto const exists = [](std::string const& folder, std::string_view name) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::path(folder) / name, error);
    };
    std::vector<std::string> traces;
    for (std::string_view name : {"config.json", "hidden.json", "registry.json"}) {
        if (std::ranges::any_of(data_folders, [&](std::string const& folder) { return exists(folder, name); }))
            traces.emplace_back(name);
        if (older_folder && exists(*older_folder, name))
            traces.push_back(std::filesystem::path(*older_folder).filename().string() + "/" + std::string(name));
    }
    return traces;
}

LaunchState::LaunchState(std::optional<std::string> data_folder, std::string_view version_text)
    : m_version(notes::own_version(version_text)), m_data_folder(std::move(data_folder))
{
    // Without a data folder the message stays None, the record stays empty and no file is touched.
    if (!m_data_folder) {
        m_settled = true;
        return;
    }
    auto const path = *launch_file();
    auto const file = read_object(path);
    // A damaged file gives an empty record, so the message is the guide and nothing is written
    // here; the file stays in place until the first later write.
    m_file_damaged_at_start = file.shape == FileShape::Damaged;
    m_record_at_start = record_from_object(file.object);
    m_message_at_start = decide_launch_message(m_record_at_start, m_version, notes::load_release_notes(m_version));
    m_record = m_record_at_start;
    m_message = m_message_at_start;
    if (m_message.kind == LaunchMessage::Kind::None) {
        m_record = next_launch_record(m_message, m_record, m_version, false);
        (void)write_launch_record(path, m_record);
        m_settled = true;
    }
}

std::optional<std::string> LaunchState::launch_file() const
{
    if (!m_data_folder)
        return std::nullopt;
    return (std::filesystem::path(*m_data_folder) / kLaunchFileName).string();
}

// False comes back both when there was nothing to record and when the write failed. The message
// itself is not cleared, so message() still returns it afterwards and settled() tells whether it
// is done.
bool LaunchState::save(bool whats_new_seen)
{
    auto const path = launch_file();
    if (!path)
        return false;
    std::lock_guard held(m_lock);
    LaunchRecord next;
    if (whats_new_seen) {
        // The settled flag makes a second report of What's New return false without writing.
        if (m_message.kind != LaunchMessage::Kind::WhatsNew || m_settled)
            return false;
        next = next_launch_record(m_message, m_record, m_version, true);
    } else {
        if (guide_seen_at_current(m_record))
            return false;
        if (m_message.kind == LaunchMessage::Kind::GettingStarted) {
            next = next_launch_record(m_message, m_record, m_version, true);
        } else {
            next = m_record;
            next.guide_version_seen = kGuideVersion;
        }
    }
    m_record = next;
    m_settled = true;
    return write_launch_record(*path, m_record).has_value();
}

// Reading, changing and writing happen under one lock, so two calls on this object cannot drop
// each other's keys. Clearing removes the key, which then reads as 0.
bool LaunchState::set_tour_seen(bool seen)
{
    auto const path = launch_file();
    if (!path)
        return false;
    std::lock_guard held(m_lock);
    auto object = read_launch_object(*path);
    if (seen)
        object["tourVersionSeen"] = kTourVersion;
    else
        object.erase("tourVersionSeen");
    return write_launch_object(*path, object).has_value();
}

// The tour waits until the guide has been seen. The guide comes from the record in memory, the
// tour mark from the file.
bool LaunchState::tour_due() const
{
    auto const path = launch_file();
    if (!path)
        return false;
    bool seen = false;
    {
        std::lock_guard held(m_lock);
        seen = guide_seen_at_current(m_record);
    }
    return seen && read_tour_version_seen(*path) == 0;
}

// Asks the record and not the message, so it turns false as soon as the guide is saved.
bool LaunchState::guide_due() const
{
    if (!m_data_folder)
        return false;
    std::lock_guard held(m_lock);
    return !guide_seen_at_current(m_record);
}

bool LaunchState::login_item_offered() const
{
    auto const path = launch_file();
    return path && read_login_item_offered(*path);
}

void LaunchState::set_login_item_offered(bool offered)
{
    auto const path = launch_file();
    if (!path)
        return;
    std::lock_guard held(m_lock);
    auto object = read_launch_object(*path);
    if (offered)
        object["loginItemOffered"] = true;
    else
        object.erase("loginItemOffered");
    (void)write_launch_object(*path, object);
}

LaunchMessage LaunchState::message() const
{
    std::lock_guard held(m_lock);
    return m_message;
}

LaunchRecord LaunchState::record() const
{
    std::lock_guard held(m_lock);
    return m_record;
}

bool LaunchState::settled() const
{
    std::lock_guard held(m_lock);
    return m_settled;
}

// The lock is held while the file is read too, so memory and disk are compared with no save by
// this object in between. The mutex is not recursive, so the fields are used directly and not
// through message(), record() or settled().
json LaunchState::report() const
{
    auto const path = launch_file();
    std::lock_guard held(m_lock);
    json report = {
        {"recording", m_data_folder.has_value()},
        {"version", notes::version_text(m_version)},
        {"message_at_start", launch_message_text(m_message_at_start)},
        {"message", launch_message_text(m_message)},
        {"settled", m_settled},
        {"guide_seen_at_start", optional_guide(m_record_at_start.guide_version_seen)},
        {"last_launched_at_start", optional_version(m_record_at_start.last_launched_version)},
        {"guide_seen", optional_guide(m_record.guide_version_seen)},
        {"guide_version", kGuideVersion},
        {"tour_version", kTourVersion},
        {"tour_seen", path ? json(read_tour_version_seen(*path)) : json(nullptr)},
        {"last_launched", optional_version(m_record.last_launched_version)},
        {"state_on_disk", nullptr},
    };
    if (path) {
        auto const on_disk = read_launch_record(*path);
        report["state_on_disk"] = {{"guide_seen", optional_guide(on_disk.guide_version_seen)},
            {"last_launched", optional_version(on_disk.last_launched_version)}};
    }
    return report;
}

// The values kept from the start are left alone, so report() shows them beside the pretended ones.
// Clearing the settled flag lets save() accept What's New once more.
Result<void> LaunchState::pretend_record(LaunchRecord record)
{
    auto const path = launch_file();
    if (!path)
        return fail(std::string(kNothingRecorded));
    std::lock_guard held(m_lock);
    m_record = std::move(record);
    VORNA_TRY(write_launch_record(*path, m_record));
    m_message = decide_launch_message(m_record, m_version, notes::load_release_notes(m_version));
    m_settled = false;
    if (m_message.kind == LaunchMessage::Kind::None) {
        m_record = next_launch_record(m_message, m_record, m_version, false);
        VORNA_TRY(write_launch_record(*path, m_record));
        m_settled = true;
    }
    return {};
}

namespace {

// Guards only the making and dropping of the pointer; the state has its own lock for its contents.
std::mutex g_made_lock;
std::unique_ptr<LaunchState> g_state;

} // namespace

// Arguments of a later call are ignored, so the first caller decides the data folder for the whole
// process.
LaunchState& record_launch(std::optional<std::string> data_folder, std::string_view version_text)
{
    // Concurrent first uses wait here for the one creation.
    std::lock_guard held(g_made_lock);
    if (!g_state)
        g_state = std::make_unique<LaunchState>(std::move(data_folder), version_text);
    return *g_state;
}

// If this runs before set-up, the state made here has no data folder, and a later record_launch
// returns that same state, which records nothing.
LaunchState& launch_state()
{
    return record_launch(std::nullopt, kVersionBeforeSetup);
}

void forget_launch_state()
{
    std::lock_guard held(g_made_lock);
    g_state.reset();
}

bool save_launch_state(bool whats_new_seen)
{
    return launch_state().save(whats_new_seen);
}

// Before set-up this is false, as are tour_due() and login_item_offered(), so an early question
// starts nothing.
bool guide_due()
{
    return launch_state().guide_due();
}

LaunchMessage launch_message()
{
    return launch_state().message();
}

bool tour_due()
{
    return launch_state().tour_due();
}

bool set_tour_seen(bool seen)
{
    return launch_state().set_tour_seen(seen);
}

bool login_item_offered()
{
    return launch_state().login_item_offered();
}

void set_login_item_offered(bool offered)
{
    launch_state().set_login_item_offered(offered);
}

json launch_state_report()
{
    return launch_state().report();
}

} // namespace vorna::launch
