/*
 * Groups a scan's session records into one entry per tool and account, then completes each entry
 * from small facts found in the home's JSON files. The grouping runs first, because its result
 * decides whether the account files are read at all; labels, sign-in state and hiding are filled
 * in last, once both sources are known. Account files go through a SAX reader that copies out a
 * few texts, while the desktop configuration is parsed whole. A file that is refused, absent or
 * unreadable yields an empty optional or list, so the entries still come out with less detail.
 */
#include "engine/pass/accounts.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/foundations/truthiness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace vorna::scanner::pass {

namespace {

using nlohmann::json;

constexpr std::string_view kClaudeTool = "claude";
constexpr std::string_view kAccountMember = "oauthAccount";
constexpr std::string_view kSiblingPrefix = ".claude-";
constexpr std::string_view kAccountFileName = ".claude.json";

// ---------------------------------------------------------------------------
// Reading ".claude.json"

// The four texts of "oauthAccount" as far as the file has them; a member
// that is not a text reads as none.
struct RawAccount {
    std::optional<std::string> account_uuid;
    std::optional<std::string> organization_uuid;
    std::optional<std::string> email;
    std::optional<std::string> organization_name;
};

// Follows the SAX events of a whole file and keeps nothing but the texts
// above; every other member is only scanned. Repeated keys keep the later
// value, as the engine's other readers do, and the engine's depth limit holds.
class AccountReader {
public:
    bool null() { return scalar(nullptr); }
    bool boolean(bool) { return scalar(nullptr); }
    bool number_integer(json::number_integer_t) { return scalar(nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr); }
    bool number_float(json::number_float_t, json::string_t const&) { return scalar(nullptr); }
    bool string(json::string_t& value) { return scalar(&value); }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    // Marks what the next value belongs to. Depth 1 is inside the file's outer object and depth 2
    // inside one of its members, so an "emailAddress" nested deeper in the account, at depth 3,
    // matches neither branch and is ignored. An unknown name at depth 2 sets the pending field to
    // null.
    bool key(json::string_t& name)
    {
        if (m_depth == 1)
            m_account_pending = name == kAccountMember;
        else if (m_depth == 2 && m_in_account)
            m_field_pending = field_named(name);
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) { return false; }

    // None unless the file is an object with an object "oauthAccount".
    std::optional<RawAccount> take() && { return std::move(m_account); }

private:
    std::optional<std::string>* field_named(std::string_view name)
    {
        if (name == "accountUuid")
            return &m_account->account_uuid;
        if (name == "organizationUuid")
            return &m_account->organization_uuid;
        if (name == "emailAddress")
            return &m_account->email;
        if (name == "organizationName")
            return &m_account->organization_name;
        return nullptr;
    }

    // A value begins (a scalar, or a container at its start): settle the
    // member it is the value of.
    void begin_value(json::string_t const* text, bool is_object)
    {
        // A repeated "oauthAccount" starts afresh: the earlier account is dropped even when the
        // later value is a null or a number, which leaves none. Fields of two account objects are
        // never mixed.
        if (m_depth == 1 && m_account_pending) {
            m_account_pending = false;
            m_account.reset();
            if (is_object)
                m_account.emplace();
            // Only noted here, since the depth has not been raised yet; start() turns it into
            // m_in_account once the object is really open.
            m_entering_account = is_object;
        } else if (m_depth == 2 && m_in_account && m_field_pending) {
            *m_field_pending = text ? std::optional<std::string>(*text) : std::nullopt;
            // The field is settled by its first event. For a container value that event is its
            // start, which stores none, and whatever lies inside can no longer reach the field.
            m_field_pending = nullptr;
        }
    }

    bool scalar(json::string_t const* text)
    {
        if (m_depth == 0)
            return false; // not an object: nothing to read
        begin_value(text, false);
        return true;
    }

    // Settles the member first, while m_depth still names the level the member sits on, and only
    // then goes one level down. Returning false stops the parse, so a file nested beyond the limit
    // gives no account even if one was already collected.
    bool start(bool is_object)
    {
        if (m_depth == 0 && !is_object)
            return false;
        begin_value(nullptr, is_object);
        if (++m_depth > kJsonDepthLimit)
            return false;
        if (m_entering_account) {
            m_entering_account = false;
            m_in_account = true;
        }
        return true;
    }

    bool end()
    {
        --m_depth;
        // Closing a container nested in the account brings the depth from 3 to 2 and keeps
        // m_in_account, so members after it are still read. Only a return to depth 1 ends the
        // account.
        if (m_depth == 1)
            m_in_account = false;
        return true;
    }

    std::optional<RawAccount> m_account;
    std::size_t m_depth = 0;
    bool m_account_pending = false;
    bool m_entering_account = false;
    bool m_in_account = false;
    // Points into m_account. It stays valid because the account is replaced only at depth 1, and a
    // key's value always arrives, clearing this, before its object can close.
    std::optional<std::string>* m_field_pending = nullptr;
};

// A standard reader's answer: exactly one value, a byte-order mark or a NUL
// byte refused, as the engine reads every JSON file.
std::optional<std::optional<RawAccount>> read_account(std::string_view bytes)
{
    // The library itself skips a byte-order mark and takes a NUL between tokens for the end of
    // input, so both have to be caught before it runs.
    if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    AccountReader reader;
    try {
        if (!json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, /*strict=*/true,
                /*ignore_comments=*/false))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    // Two levels of answer: an empty outer optional means the bytes were not accepted, an empty
    // inner one means they were but hold no account object. claude_identity_of retries only the
    // first case.
    return std::move(reader).take();
}

// A text that still says something once white space is trimmed.
std::optional<std::string> trimmed_text(std::optional<std::string> const& value)
{
    if (!value)
        return std::nullopt;
    auto trimmed = text::trim(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<ClaudeIdentity> claude_identity_in_file(std::string const& path, ReadGuard& guard)
{
    auto stamp = file_stamp(path);
    if (!stamp || stamp->size < 0 || static_cast<std::uint64_t>(stamp->size) > kAccountFileSizeLimit)
        return std::nullopt;
    if (!guard_permits(guard, path))
        return std::nullopt;
    // The limit is passed again because the file may have grown since its stamp was taken.
    auto bytes = read_text_file(path, kAccountFileSizeLimit);
    if (!bytes)
        return std::nullopt;
    return claude_identity_of(*bytes);
}

// The ".claude.json" files of the home's ".claude-*" folders (not links),
// the first names in byte order.
std::vector<std::string> sibling_account_files(std::string const& home, ReadGuard& guard)
{
    std::vector<std::string> files;
    if (!guard_permits(guard, home))
        return files;
    auto listing = read_dir_capped(home, kHomeListingCap);
    if (!listing)
        return files;
    std::vector<std::string> names;
    for (auto const& entry : listing->entries) {
        if (entry.kind == PathKind::Folder && entry.name.starts_with(kSiblingPrefix)
            && text::is_valid_utf8(entry.name))
            names.push_back(entry.name);
    }
    // Sorted before the cut, so which folders are kept does not depend on the order the listing
    // gives them. The comparison is by byte: ".claude-B" comes before ".claude-a".
    std::ranges::sort(names);
    if (names.size() > kSiblingAccountFilesLimit)
        names.resize(kSiblingAccountFilesLimit);
    // The files need not exist; claude_identity_in_file passes over a path that has no stamp.
    for (auto const& name : names)
        files.push_back(join_path(join_path(home, name), kAccountFileName));
    return files;
}

// ---------------------------------------------------------------------------
// Entries

bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_lower_uuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
        bool const dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? text[i] != '-' : !is_lower_hex(text[i]))
            return false;
    }
    return true;
}

// (tool, account) as one text: tool words never hold a NUL byte.
std::string entry_key(std::string_view tool, std::string_view account)
{
    std::string key;
    key.reserve(tool.size() + 1 + account.size());
    key.append(tool);
    key += '\0';
    key.append(account);
    return key;
}

// The map holds positions in entries rather than pointers, which a growing vector would
// invalidate. Records with keys A, B, A give A position 0 with 2 sessions and B position 1 with 1.
std::vector<AccountEntry> entries_of(std::vector<SessionRecord> const& records, ScanFilters const& filters)
{
    std::vector<AccountEntry> entries;
    std::unordered_map<std::string, std::size_t> index;
    for (auto const& record : records) {
        auto [slot, added] = index.try_emplace(entry_key(record.tool, record.account), entries.size());
        if (added) {
            AccountEntry entry;
            entry.id = record.account;
            entry.tool = record.tool;
            if (auto label = filters.account_labels.find(record.account); label != filters.account_labels.end())
                entry.label = label->second;
            entries.push_back(std::move(entry));
        }
        auto& entry = entries[slot->second];
        ++entry.sessions;
        // A comparison with NaN is false, so without the second test a NaN in latest could never
        // be replaced by a real time.
        if (record.updated > entry.latest || std::isnan(entry.latest))
            entry.latest = record.updated;
    }
    return entries;
}

bool has_claude_entry(std::vector<AccountEntry> const& entries)
{
    return std::ranges::any_of(entries, [](AccountEntry const& entry) { return entry.tool == kClaudeTool; });
}

// Splits the id at its first slash into account and organization; an id without one gets no
// default label. The first loop covers all identities before the second starts, so for "a1/o1" an
// email found for a1 wins over an organization name for o1, even if the latter's identity comes
// earlier.
std::optional<std::string> default_label_for(std::string_view id, std::vector<ClaudeIdentity> const& identities)
{
    auto slash = id.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto account = id.substr(0, slash);
    auto organization = id.substr(slash + 1);
    for (auto const& identity : identities) {
        if (identity.account_uuid == account && identity.email)
            return identity.email;
    }
    for (auto const& identity : identities) {
        if (identity.organization_uuid == organization && identity.organization_name)
            return identity.organization_name;
    }
    return std::nullopt;
}

bool contains(std::vector<std::string> const& list, std::string_view text)
{
    return std::ranges::find(list, text) != list.end();
}

bool is_hidden(AccountEntry const& entry, ScanFilters const& filters)
{
    if (contains(filters.hidden_account_entries, entry.id))
        return true;
    // The label is a JSON value of any type, and get_ref throws on a mismatch, hence the is_string
    // test. The default label plays no part in hiding.
    if (entry.label && entry.label->is_string()
        && contains(filters.hidden_account_entries, entry.label->get_ref<std::string const&>()))
        return true;
    return contains(filters.hidden_tools, entry.tool);
}

void finish_entry(AccountEntry& entry, std::vector<ClaudeIdentity> const& identities,
    std::optional<std::string> const& desktop, ScanFilters const& filters)
{
    if (entry.latest != 0.0)
        entry.last_activity = local_time_text(entry.latest);
    if (entry.tool == kClaudeTool) {
        entry.default_label = default_label_for(entry.id, identities);
        if (desktop) {
            std::string_view account = entry.id;
            // Without a slash, find gives npos and the whole id is compared. The organization is
            // left out, so "u/o1" and "u/o2" both count as signed in when the desktop account is
            // "u".
            account = account.substr(0, account.find('/'));
            entry.signed_in = account == *desktop;
        }
    }
    entry.hidden = is_hidden(entry, filters);
}

} // namespace

std::optional<ClaudeIdentity> claude_identity_of(std::string_view bytes)
{
    auto account = read_account(bytes);
    if (!account) {
        // Repair is tried only after the bytes were refused as they stand.
        if (auto repaired = repair_lone_surrogates(bytes))
            account = read_account(*repaired);
    }
    if (!account || !*account)
        return std::nullopt;
    auto& raw = **account;
    // Both ids are required, while email and organization name may be missing or blank, since
    // default_label_for passes over an identity that lacks the one it needs.
    if (!raw.account_uuid || !raw.organization_uuid)
        return std::nullopt;
    return ClaudeIdentity {
        .account_uuid = std::move(*raw.account_uuid),
        .organization_uuid = std::move(*raw.organization_uuid),
        .email = trimmed_text(raw.email),
        .organization_name = trimmed_text(raw.organization_name),
    };
}

std::optional<std::string> desktop_account(AgentStore const& home, ReadGuard& guard)
{
    auto path = join_path(home.claude_desktop_dir, "config.json");
    if (!guard_permits(guard, path))
        return std::nullopt;
    auto bytes = read_text_file(path, kLargeFileCap);
    if (!bytes)
        return std::nullopt;
    auto config = parse_json_bytes(*bytes);
    if (!config)
        return std::nullopt;
    auto const& value = member(*config, "lastKnownAccountUuid");
    if (!value.is_string())
        return std::nullopt;
    std::string_view text = value.get_ref<std::string const&>();
    // Removes at most one line feed: 37 characters ending in one become 36 and can pass, while two
    // leave 37 and fail the length test.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (!is_lower_uuid(text))
        return std::nullopt;
    return std::string(text);
}

std::vector<ClaudeIdentity> claude_identities(std::string const& home, ReadGuard& guard)
{
    // The home's own file goes first, and default_label_for takes the first match, so its texts
    // win over those of the sibling folders.
    std::vector<std::string> files {join_path(home, kAccountFileName)};
    for (auto& file : sibling_account_files(home, guard))
        files.push_back(std::move(file));

    std::vector<ClaudeIdentity> identities;
    for (auto const& file : files) {
        auto identity = claude_identity_in_file(file, guard);
        // Equality covers all four members, so the same account with two different emails stays as
        // two identities.
        if (identity && std::ranges::find(identities, *identity) == identities.end())
            identities.push_back(std::move(*identity));
    }
    return identities;
}

ScanAccounts scan_accounts(std::vector<SessionRecord> const& records, AgentStore const& home, ReadGuard& guard,
    ScanFilters const& filters)
{
    ScanAccounts accounts;
    accounts.entries = entries_of(records, filters);
    accounts.desktop_account = desktop_account(home, guard);
    std::vector<ClaudeIdentity> identities;
    // With no entry of this tool the identities would go unused, so the home is not listed and no
    // account file is opened.
    if (has_claude_entry(accounts.entries))
        identities = claude_identities(home.home, guard);
    // Runs after entries_of has set the labels, which is_hidden compares with the hide list.
    for (auto& entry : accounts.entries)
        finish_entry(entry, identities, accounts.desktop_account, filters);
    return accounts;
}

} // namespace vorna::scanner::pass
