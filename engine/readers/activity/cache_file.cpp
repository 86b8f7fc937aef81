/*
 * Turns an activity cache into JSON text and back, and keeps decoded caches in memory by path.
 * Encoding appends to one string through a small writer; decoding pulls members in one by one and
 * gives up on the whole text at the first error. Callers either load a copy and save it with
 * save_activity_cache, or take the cache out and hand it back through keep_activity_cache. A
 * remembered cache counts only while the file's look equals the one stored with it. One mutex
 * guards the map and the generation counter; file work happens outside it.
 */
#include "engine/readers/activity/cache_file.h"

#include "engine/foundations/failure_kinds.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/json_pull.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/store.h"
#include "engine/foundations/text.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>

#include <array>

namespace vorna::scanner::activity {

namespace {

// --- writing ---

class Writer {
public:
    std::string out;

    // Names go out unescaped, so only literals and numbers may pass through here; file keys use
    // element() and string() instead.
    void name(std::string_view member)
    {
        if (!m_first)
            out += ',';
        m_first = false;
        out += '"';
        out += member;
        out += "\":";
    }
    void open(char c)
    {
        out += c;
        m_first = true;
    }
    void close(char c)
    {
        out += c;
        m_first = false;
    }
    // With one overload per signedness at 64 bits, a narrower integer would match both equally and
    // not compile; such a value must be converted first.
    void number(std::uint64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }
    void number(std::int64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }
    void flag(bool value) { out += value ? "true" : "false"; }
    void string(std::string_view value) { text::append_json_string(out, value); }
    void element()
    {
        if (!m_first)
            out += ',';
        m_first = false;
    }

private:
    // True while the innermost open container has no element yet. One flag does without a stack,
    // because a container just closed is itself an element of the one around it: in {"a":{},"b":1}
    // the inner close sets false, and "b" gets its comma.
    bool m_first = true;
};

// The counts go out as a bare array, past the comma flag, which name() has already cleared for the
// next bucket. Bucket 5 with counts 1, 2 and 0 becomes "5":[1,2,0].
void write_buckets(Writer& w, BucketMap const& buckets)
{
    w.open('{');
    for (auto const& [bucket, counts] : buckets) {
        w.name(std::to_string(bucket));
        fmt::format_to(std::back_inserter(w.out), "[{},{},{}]", counts[0], counts[1], counts[2]);
    }
    w.close('}');
}

void write_acc(Writer& w, Acc const& acc)
{
    w.open('{');
    w.name("lines"), w.number(acc.lines);
    w.name("b5"), write_buckets(w, acc.b5);
    w.name("first"), w.number(acc.first);
    w.name("last"), w.number(acc.last);
    w.name("last_msg"), w.number(acc.last_msg);
    // An empty pre is left out; read_acc does not require it and leaves the map as it was.
    if (!acc.pre.empty())
        w.name("pre"), write_buckets(w, acc.pre);
    w.name("pre_records"), w.number(acc.pre_records);
    w.name("first_id"), w.number(acc.first_id);
    w.name("meta_t"), w.number(acc.meta_t);
    w.name("fork_t"), w.number(acc.fork_t);
    w.name("replayed"), w.number(acc.replayed);
    w.close('}');
}

void write_cursor(Writer& w, ClaudeCursor const& c)
{
    w.open('{');
    w.name("root"), w.number(c.root);
    w.name("child"), w.number(c.child);
    w.name("sub"), w.number(c.sub);
    w.name("root_stamp"), w.number(c.root_stamp);
    w.name("child_stamp"), w.number(c.child_stamp);
    w.name("sub_stamp"), w.number(c.sub_stamp);
    w.close('}');
}

void write_replacement(Writer& w, Replacement const& r)
{
    w.open('{');
    w.name("key"), w.string(r.key);
    w.name("kind"), w.string(kind_name(r.kind));
    w.name("dev"), w.number(r.dev);
    w.name("ino"), w.number(r.ino);
    w.name("birth_ns"), w.number(r.birth_ns);
    w.name("size"), w.number(r.size);
    w.name("mtime_ns"), w.number(r.mtime_ns);
    w.name("retry_after"), w.number(r.retry_after);
    w.name("prefix");
    // A missing prefix is written as null, a present one as an array without names, so read_prefix
    // depends on this order of the four parts.
    if (!r.prefix) {
        w.out += "null";
    } else {
        w.open('[');
        w.element(), w.number(r.prefix->offset);
        w.element(), w.number(r.prefix->head);
        w.element(), w.number(r.prefix->tail);
        w.element(), write_acc(w, r.prefix->acc);
        w.close(']');
    }
    w.close('}');
}

void write_entry(Writer& w, CacheEntry const& e)
{
    w.open('{');
    w.name("kind"), w.string(kind_name(e.kind));
    w.name("key"), w.string(e.key);
    w.name("compressed"), w.flag(e.compressed);
    w.name("dev"), w.number(e.dev);
    w.name("ino"), w.number(e.ino);
    w.name("size"), w.number(e.size);
    w.name("mtime_ns"), w.number(e.mtime_ns);
    w.name("birth_ns"), w.number(e.birth_ns);
    w.name("offset"), w.number(e.offset);
    w.name("head"), w.number(e.head);
    w.name("tail"), w.number(e.tail);
    w.name("pending"), w.flag(e.pending);
    w.name("tail_only"), w.flag(e.tail_only);
    w.name("acc"), write_acc(w, e.acc);
    if (e.replacement)
        w.name("replacement"), write_replacement(w, *e.replacement);
    w.close('}');
}

// --- reading ---

bool read_kind(JsonPull& in, ActivityKind& out)
{
    std::string name;
    if (!in.read_string(name))
        return false;
    // An unknown kind name fails the pull, and with it the whole decode, instead of falling back
    // to some default kind.
    auto kind = kind_from_name(name);
    if (!kind)
        return in.fail();
    out = *kind;
    return true;
}

bool read_buckets(JsonPull& in, BucketMap& out)
{
    if (!in.begin_object())
        return false;
    std::string key;
    while (in.next_member(key)) {
        std::int64_t bucket = 0;
        // The member name is parsed by a pull of its own, which must use it up entirely: "12" is
        // bucket 12, "12x" fails. A bucket already in the map fails too.
        JsonPull number(key);
        if (!number.read_i64(bucket) || !number.at_end() || out.contains(bucket))
            return in.fail();
        BucketCounts counts {};
        std::size_t i = 0;
        if (!in.begin_array())
            return false;
        while (in.next_element()) {
            // One number too many is refused before it could be stored past the array's end; the
            // check after the loop refuses too few.
            if (i == counts.size() || !in.read_u32(counts[i]))
                return in.fail();
            ++i;
        }
        if (in.failed() || i != counts.size())
            return in.fail();
        out.emplace(bucket, counts);
    }
    return !in.failed();
}

// A name's position is its case number in read_acc and also its bit, counted from the right, in
// the required mask. Reordering the names means changing all three together; the same goes for the
// other member tables.
constexpr std::array<std::string_view, 11> kAccMembers = {"lines", "b5", "first", "last", "last_msg", "pre",
    "pre_records", "first_id", "meta_t", "fork_t", "replayed"};

bool read_acc(JsonPull& in, Acc& acc)
{
    // The mask requires the first five members, lines to last_msg. The others may be missing and
    // then keep the values acc came with.
    return read_json_record(in, kAccMembers, 0b11111, [&](std::size_t i) {
        switch (i) {
        case 0: return in.read_u64(acc.lines);
        case 1: return read_buckets(in, acc.b5);
        case 2: return in.read_i64(acc.first);
        case 3: return in.read_i64(acc.last);
        case 4: return in.read_u64(acc.last_msg);
        case 5: return read_buckets(in, acc.pre);
        case 6: return in.read_u64(acc.pre_records);
        case 7: return in.read_u64(acc.first_id);
        case 8: return in.read_i64(acc.meta_t);
        case 9: return in.read_i64(acc.fork_t);
        default: return in.read_u64(acc.replayed);
        }
    });
}

constexpr std::array<std::string_view, 6> kCursorMembers = {
    "root", "child", "sub", "root_stamp", "child_stamp", "sub_stamp"};

bool read_cursor(JsonPull& in, ClaudeCursor& c)
{
    // Must follow the order of kCursorMembers, since the index of the name picks the pointer.
    std::array<std::uint64_t*, 6> fields = {&c.root, &c.child, &c.sub, &c.root_stamp, &c.child_stamp, &c.sub_stamp};
    return read_json_record(in, kCursorMembers, 0b111111, [&](std::size_t i) { return in.read_u64(*fields[i]); });
}

constexpr std::array<std::string_view, 6> kBackfillMembers = {
    "active", "claude_done", "codex_done", "claude_dirty", "claude_cursor", "codex_offset"};

bool read_backfill(JsonPull& in, Backfill& b)
{
    // A mask of 0 requires nothing: an empty object is valid and leaves the backfill as it was
    // passed in.
    return read_json_record(in, kBackfillMembers, 0, [&](std::size_t i) {
        switch (i) {
        case 0: return in.read_bool(b.active);
        case 1: return in.read_bool(b.claude_done);
        case 2: return in.read_bool(b.codex_done);
        case 3: return in.read_bool(b.claude_dirty);
        case 4: return read_cursor(in, b.claude_cursor);
        default: return in.read_u64(b.codex_offset);
        }
    });
}

bool read_prefix(JsonPull& in, std::optional<ReplacementPrefix>& out)
{
    if (in.peek() == 'n')
        return in.read_null();
    ReplacementPrefix prefix;
    std::size_t i = 0;
    if (!in.begin_array())
        return false;
    while (in.next_element()) {
        bool ok = false;
        switch (i) {
        case 0: ok = in.read_u64(prefix.offset); break;
        case 1: ok = in.read_u64(prefix.head); break;
        case 2: ok = in.read_u64(prefix.tail); break;
        case 3: ok = read_acc(in, prefix.acc); break;
        // A fifth element lands here with ok still false and fails the decode.
        default: break;
        }
        if (!ok)
            return in.fail();
        ++i;
    }
    if (in.failed() || i != 4)
        return in.fail();
    // Set only once all four parts are in, so a failed read leaves no half-filled prefix behind.
    out = std::move(prefix);
    return true;
}

constexpr std::array<std::string_view, 9> kReplacementMembers = {
    "key", "kind", "dev", "ino", "birth_ns", "size", "mtime_ns", "retry_after", "prefix"};

bool read_replacement(JsonPull& in, Replacement& r)
{
    // The eight low bits require everything but prefix, which may be missing as well as null.
    return read_json_record(in, kReplacementMembers, 0b011111111, [&](std::size_t i) {
        switch (i) {
        case 0: return in.read_string(r.key);
        case 1: return read_kind(in, r.kind);
        case 2: return in.read_u64(r.dev);
        case 3: return in.read_u64(r.ino);
        case 4: return in.read_i64(r.birth_ns);
        case 5: return in.read_u64(r.size);
        case 6: return in.read_i64(r.mtime_ns);
        case 7: return in.read_u64(r.retry_after);
        default: return read_prefix(in, r.prefix);
        }
    });
}

constexpr std::array<std::string_view, 15> kEntryMembers = {"kind", "key", "compressed", "dev", "ino", "size",
    "mtime_ns", "birth_ns", "offset", "head", "tail", "pending", "tail_only", "acc", "replacement"};
// All but birth_ns, pending, tail_only and replacement.
constexpr std::uint64_t kEntryRequired = 0b010011101111111;

bool read_entry(JsonPull& in, CacheEntry& e)
{
    return read_json_record(in, kEntryMembers, kEntryRequired, [&](std::size_t i) {
        switch (i) {
        case 0: return read_kind(in, e.kind);
        case 1: return in.read_string(e.key);
        case 2: return in.read_bool(e.compressed);
        case 3: return in.read_u64(e.dev);
        case 4: return in.read_u64(e.ino);
        case 5: return in.read_u64(e.size);
        case 6: return in.read_i64(e.mtime_ns);
        case 7: return in.read_i64(e.birth_ns);
        case 8: return in.read_u64(e.offset);
        case 9: return in.read_u64(e.head);
        case 10: return in.read_u64(e.tail);
        case 11: return in.read_bool(e.pending);
        case 12: return in.read_bool(e.tail_only);
        case 13: return read_acc(in, e.acc);
        default: {
            // Read into a local first, so the entry gains a replacement only when the record is
            // whole.
            Replacement r;
            if (!read_replacement(in, r))
                return false;
            e.replacement = std::move(r);
            return true;
        }
        }
    });
}

bool read_files(JsonPull& in, std::map<std::string, CacheEntry>& files)
{
    if (!in.begin_object())
        return false;
    std::string key;
    while (in.next_member(key)) {
        // Checked before the entry is read: exactly kCacheEntryLimit entries pass, one more fails
        // the whole decode and not just the surplus. A repeated key fails as well, so the emplace
        // below always inserts.
        if (files.size() == kCacheEntryLimit || files.contains(key))
            return in.fail();
        CacheEntry entry;
        if (!read_entry(in, entry))
            return false;
        files.emplace(std::move(key), std::move(entry));
    }
    return !in.failed();
}

constexpr std::array<std::string_view, 7> kCacheMembers = {
    "version", "day", "historical_partial", "codex_offset", "claude_cursor", "backfill", "files"};

} // namespace

Result<std::string> encode_activity_cache(ActivityCache const& cache, std::uint64_t limit)
{
    Writer w;
    w.open('{');
    // The current version is written whichever one the cache was read from; the conversion picks
    // the unsigned overload of number().
    w.name("version"), w.number(std::uint64_t {kCacheVersion});
    w.name("day"), w.number(cache.day);
    w.name("historical_partial"), w.flag(cache.historical_partial);
    w.name("codex_offset"), w.number(cache.codex_offset);
    w.name("claude_cursor"), write_cursor(w, cache.claude_cursor);
    w.name("backfill");
    w.open('{');
    w.name("active"), w.flag(cache.backfill.active);
    w.name("claude_done"), w.flag(cache.backfill.claude_done);
    w.name("codex_done"), w.flag(cache.backfill.codex_done);
    w.name("claude_dirty"), w.flag(cache.backfill.claude_dirty);
    w.name("claude_cursor"), write_cursor(w, cache.backfill.claude_cursor);
    w.name("codex_offset"), w.number(cache.backfill.codex_offset);
    w.close('}');
    w.name("files");
    w.open('{');
    for (auto const& [key, entry] : cache.files) {
        // File keys are data, so they go through string() for escaping, and the colon that name()
        // would have written is added by hand.
        w.element();
        w.string(key);
        w.out += ':';
        write_entry(w, entry);
        // Checking after each entry stops an oversized cache soon after it passes the limit. The
        // check at the end also counts the closing braces; a text of exactly limit bytes is
        // accepted.
        if (w.out.size() > limit)
            return std::unexpected(std::string(kCacheByteLimit));
    }
    w.close('}');
    w.close('}');
    if (w.out.size() > limit)
        return std::unexpected(std::string(kCacheByteLimit));
    // The explicit move matters: a member of a local is not moved from implicitly on return, so
    // the text would be copied.
    return std::move(w.out);
}

// Gives a cache only for one complete record with nothing after it and version 2 or 3.
// stored_version may be null and is written only on success.
std::optional<ActivityCache> decode_activity_cache(std::string_view text, std::uint32_t* stored_version)
{
    JsonPull in(text);
    ActivityCache cache;
    std::uint32_t version = 0;
    // Only version (bit 0) and files (bit 6) are required; other missing members keep the defaults
    // of a new ActivityCache.
    bool ok = read_json_record(in, kCacheMembers, 0b1000001, [&](std::size_t i) {
        switch (i) {
        case 0: return in.read_u32(version);
        case 1: return in.read_i64(cache.day);
        case 2: return in.read_bool(cache.historical_partial);
        case 3: return in.read_u64(cache.codex_offset);
        case 4: return read_cursor(in, cache.claude_cursor);
        case 5: return read_backfill(in, cache.backfill);
        default: return read_files(in, cache.files);
        }
    });
    if (!ok || !in.at_end() || (version != 2 && version != 3))
        return std::nullopt;
    if (stored_version)
        *stored_version = version;
    return cache;
}

std::string_view cache_state_word(CacheState state)
{
    switch (state) {
    case CacheState::None: return "none";
    case CacheState::New: return "new";
    case CacheState::Read: return "read";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new state is not handled.
    return "none";
}

// Compares what the encoder writes apart from the version and the files, so it never walks the
// entries; equal headers say nothing about those.
bool same_header(ActivityCache const& a, ActivityCache const& b)
{
    return a.day == b.day && a.historical_partial == b.historical_partial && a.codex_offset == b.codex_offset
        && a.claude_cursor == b.claude_cursor && a.backfill == b.backfill;
}

namespace {

using FileLook = CacheFileLook;

// With no flags statx follows a symbolic link, so the look is the target's. Any failure, a missing
// file included, gives nothing.
std::optional<FileLook> look_of(std::string const& path)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &st) != 0)
        return std::nullopt;
    auto const ns = [](statx_timestamp const& t) { return t.tv_sec * 1'000'000'000 + t.tv_nsec; };
    // The device's major and minor numbers share one 64-bit value: 8 and 1 give 8 × 2^32 + 1 =
    // 34,359,738,369. The change time is taken too, because a rewrite that puts the old
    // modification time back still moves it.
    return FileLook {(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino,
        st.stx_size, ns(st.stx_mtime), ns(st.stx_ctime), S_ISREG(st.stx_mode)};
}

// The cache each path held when this process last read or wrote it, so
// that a steady pass neither reads nor decodes a file it wrote itself. A
// scan has one cache per store; a few more are tests'. A pass takes its
// cache out and gives it back when done; a second pass over the same path
// meanwhile reads the file.
struct Remembered {
    FileLook look;
    ActivityCache cache;
    std::uint32_t version = 0;
    // Travels with the cache when it is taken and given back, so an unchanged cache keeps its
    // number, while a write draws a new one.
    std::uint64_t generation = 0;
};
// A new path that meets a full map empties it first, so the seventeenth path leaves only itself.
constexpr std::size_t kRememberedLimit = 16;
std::mutex g_remembered_lock;
std::map<std::string, Remembered> g_remembered;
std::uint64_t g_generations = 0;

std::uint64_t next_generation()
{
    std::lock_guard lock(g_remembered_lock);
    // Numbers start at 1, which leaves 0 for a cache without one. The mutex is not recursive, so a
    // caller must not hold it here.
    return ++g_generations;
}

// Copies the cache and leaves the entry in place, so later loads can use it again.
std::optional<LoadedCache> remembered_cache(std::string const& path, FileLook const& look)
{
    std::lock_guard lock(g_remembered_lock);
    auto found = g_remembered.find(path);
    if (found == g_remembered.end() || found->second.look != look)
        return std::nullopt;
    return LoadedCache {found->second.cache, CacheState::Read, found->second.version};
}

// Moves the cache out and erases the entry under one lock, so two passes cannot both get it and no
// lookup finds the emptied remains.
std::optional<HeldCache> take_remembered(std::string const& path, FileLook const& look)
{
    std::lock_guard lock(g_remembered_lock);
    auto found = g_remembered.find(path);
    if (found == g_remembered.end() || found->second.look != look)
        return std::nullopt;
    auto& known = found->second;
    HeldCache held {std::move(known.cache), CacheState::Read, known.version, known.generation, look};
    g_remembered.erase(found);
    return held;
}

// Remembers a cache under a look. A cache given back after a pass does not
// push out one remembered since (by another pass over the same path).
void remember_under(std::string const& path, FileLook const& look, ActivityCache cache, std::uint32_t version,
    std::uint64_t generation, bool replace)
{
    std::lock_guard lock(g_remembered_lock);
    if (!replace && g_remembered.contains(path))
        return;
    if (g_remembered.size() >= kRememberedLimit && !g_remembered.contains(path))
        g_remembered.clear();
    g_remembered.insert_or_assign(path, Remembered {look, std::move(cache), version, generation});
}

// Remembers a cache as the file now is; the cache's generation, 0 when the
// file cannot be looked at.
std::uint64_t remember_cache(std::string const& path, ActivityCache cache, std::uint32_t version)
{
    // Looked at only after the write, since the look must describe the new file. If that fails,
    // the old entry goes too, as it describes a file that has been replaced.
    auto look = look_of(path);
    if (!look) {
        std::lock_guard lock(g_remembered_lock);
        g_remembered.erase(path);
        return 0;
    }
    auto const generation = next_generation();
    remember_under(path, *look, std::move(cache), version, generation, true);
    return generation;
}

// The file read and decoded, its look when it stayed as it was before the read.
HeldCache read_cache_file(std::string const& path, FileLook const& look)
{
    // An empty cache in state New is also the answer for a file that cannot be read or decoded;
    // keep_activity_cache then writes the file even when nothing changed.
    HeldCache held {{}, CacheState::New};
    auto text = read_text_file(path, kCacheFileLimit);
    if (!text)
        return held;
    if (auto cache = decode_activity_cache(*text, &held.version)) {
        held.cache = std::move(*cache);
        held.state = CacheState::Read;
        held.generation = next_generation();
        // A second look catches a file replaced during the read: its contents are still used for
        // this pass, but without a look they are not remembered.
        if (look_of(path) == look)
            held.look = look;
    }
    return held;
}

// Encodes, writes, then remembers. The cache is moved into memory only once its text is written,
// and a failure returns before the map is touched, reporting the kind of failure.
CacheSave write_cache(std::string const& path, ActivityCache cache)
{
    auto const not_saved = [](std::string_view message) {
        return CacheSave {false, fmt::format("{}{})", kCacheNotSaved, store::failure_kind(message))};
    };
    auto text = encode_activity_cache(cache);
    if (!text)
        return not_saved(text.error());
    if (auto written = store::write_derived_state(path, *text); !written)
        return not_saved(written.error());
    return {true, std::nullopt, remember_cache(path, std::move(cache), kCacheVersion)};
}

} // namespace

LoadedCache load_activity_cache(std::optional<std::string> const& path)
{
    if (!path)
        return {};
    LoadedCache loaded {{}, CacheState::New};
    auto look = look_of(*path);
    // A missing, irregular or oversized file counts as a new, empty cache and not as an error.
    if (!look || !look->regular || look->size > kCacheFileLimit)
        return loaded;
    if (auto known = remembered_cache(*path, *look))
        return std::move(*known);
    auto held = read_cache_file(*path, *look);
    // The cache is copied into memory here because the caller gets its own below.
    if (held.look)
        remember_under(*path, *held.look, held.cache, held.version, held.generation, true);
    return {std::move(held.cache), held.state, held.version};
}

// Unlike load_activity_cache, this does not remember what it reads: the caller owns the cache, and
// only keep_activity_cache puts it into memory.
HeldCache take_activity_cache(std::optional<std::string> const& path)
{
    if (!path)
        return {};
    auto look = look_of(*path);
    if (!look || !look->regular || look->size > kCacheFileLimit)
        return {{}, CacheState::New};
    if (auto known = take_remembered(*path, *look))
        return std::move(*known);
    return read_cache_file(*path, *look);
}

// Writes nothing when the cache was read and still equals what was loaded. In any other state even
// an equal cache is written, so a missing file gets created.
CacheSave save_activity_cache(std::string const& path, ActivityCache const& cache, LoadedCache const& loaded)
{
    if (loaded.state == CacheState::Read && loaded.cache == cache)
        return {};
    return write_cache(path, cache);
}

// No comparison is made here, so changed must be right: passing false for an altered cache would
// remember contents the file does not hold.
CacheSave keep_activity_cache(std::string const& path, ActivityCache cache, HeldCache const& held, bool changed)
{
    if (held.state == CacheState::Read && !changed) {
        // A cache read while its file was being replaced is not remembered under
        // the look from before the read.
        if (held.look)
            remember_under(path, *held.look, std::move(cache), held.version, held.generation, false);
        // Nothing was written, so the caller gets back the generation it already held.
        return {false, std::nullopt, held.generation};
    }
    return write_cache(path, std::move(cache));
}

} // namespace vorna::scanner::activity
