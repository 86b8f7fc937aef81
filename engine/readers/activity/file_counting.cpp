/*
 * Brings the cached counts of session files up to date with a fresh listing, within a byte and
 * read budget per pass. A Counter serves one run: it ranks the listed files, sends them through
 * one_file, which keeps, adopts, defers or reads, then settles duplicate sessions and carries over
 * entries of unlisted files. The order matters: earlier files spend the shared budget first, and
 * the stale entries that listed files claim must be known before the rest are carried over.
 */
#include "engine/readers/activity/file_counting.h"

#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/readers/activity/prompts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vorna::scanner::activity {

namespace {

constexpr std::size_t kTailSearchBuffer = 32'768;

// Rounds down for a positive divisor, also before 1970: -1 ns over a second gives -1, where plain
// division would give 0.
std::int64_t floor_div(std::int64_t value, std::int64_t by)
{
    auto q = value / by;
    return (value % by < 0) ? q - 1 : q;
}

std::int64_t day_of_ns(std::int64_t ns)
{
    return local_day(floor_div(ns, 1'000'000'000));
}

std::uint64_t size_of(FileStamp const& stamp)
{
    return static_cast<std::uint64_t>(std::max<std::int64_t>(stamp.size, 0));
}

std::uint64_t dev_of(FileStamp const& stamp)
{
    return static_cast<std::uint64_t>(stamp.device);
}

bool same_identity(CacheEntry const& e, FileStamp const& s)
{
    return e.dev == dev_of(s) && e.ino == s.inode;
}

bool same_listing(Replacement const& r, FileStamp const& s)
{
    return r.dev == dev_of(s) && r.ino == s.inode && r.birth_ns == s.birth_ns && r.size == size_of(s)
        && r.mtime_ns == s.modified_ns;
}

bool same_family(ActivityKind a, ActivityKind b)
{
    return family_of(a) == family_of(b);
}

bool birth_matches(CacheEntry const& e, ActivityFile const& f)
{
    return family_of(f.kind) != ActivityFamily::Claude || e.birth_ns == f.stamp.birth_ns;
}

// The cached counts of a listed file stand as they are: nothing waits and
// the file is the one that was counted. A bounded tail is enough for a file
// of today, not for a historical one.
bool still_counted(CacheEntry const& e, ActivityFile const& file, bool historical)
{
    return !e.pending && !(historical && e.tail_only) && e.size == size_of(file.stamp)
        && e.mtime_ns == file.stamp.modified_ns && same_identity(e, file.stamp) && e.compressed == file.compressed
        && same_family(e.kind, file.kind) && birth_matches(e, file);
}

// Whether pruning to the window would take buckets out of acc.
bool prunes(Acc const& acc, std::int64_t start_bucket)
{
    return (!acc.b5.empty() && acc.b5.begin()->first < start_bucket)
        || (!acc.pre.empty() && acc.pre.begin()->first < start_bucket);
}

void prune(Acc& acc, std::int64_t start_bucket)
{
    // lower_bound keeps start_bucket itself: with a start of 100, bucket 99 goes and 100 stays.
    acc.b5.erase(acc.b5.begin(), acc.b5.lower_bound(start_bucket));
    acc.pre.erase(acc.pre.begin(), acc.pre.lower_bound(start_bucket));
}

struct Fingerprints {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
};

// Hashes the start and the end of the part before offset. With spans of up to 4096, an offset of
// 10000 covers bytes 0 to 4095 and 5904 to 9999; an offset of 100 makes both cover the same 100
// bytes. A region that cannot be read gives 0, which read_and_store refuses in a saved prefix.
Fingerprints fingerprints_at(std::string const& path, std::uint64_t offset)
{
    auto const span = std::min(offset, kFingerprintBytes);
    return {region_fingerprint(path, 0, span).value_or(0), region_fingerprint(path, offset - span, span).value_or(0)};
}

CacheEntry entry_for(ActivityFile const& file)
{
    CacheEntry e;
    e.kind = file.kind;
    e.key = file.key;
    e.compressed = file.compressed;
    e.dev = dev_of(file.stamp);
    e.ino = file.stamp.inode;
    e.size = size_of(file.stamp);
    e.mtime_ns = file.stamp.modified_ns;
    e.birth_ns = file.stamp.birth_ns;
    return e;
}

// The offset just after the first line feed at or after from; none when there is none.
std::optional<std::uint64_t> after_line_feed(std::string const& path, std::uint64_t from)
{
    auto file = open_for_reading(path);
    if (!file)
        return std::nullopt;
    std::vector<char> buffer(kTailSearchBuffer);
    for (std::uint64_t at = from;;) {
        auto got = read_at(file->get(), at, buffer);
        if (!got || *got == 0)
            return std::nullopt;
        if (auto* feed = static_cast<char const*>(std::memchr(buffer.data(), '\n', *got)))
            return at + static_cast<std::uint64_t>(feed - buffer.data()) + 1;
        at += *got;
    }
}

// The latest record time among the whole lines of the last kProbeBytes of a file.
struct Probe {
    bool read = false;
    std::optional<std::int64_t> latest;
};

// Needs a file larger than kProbeBytes, as one_file checks first, or the start offset would wrap.
// read turns true once the bytes are in, even if no line is usable, so that the caller charges
// them.
Probe probe_tail(ActivityFile const& file)
{
    Probe probe;
    auto fd = open_for_reading(file.path);
    if (!fd)
        return probe;
    auto bytes = read_string_at(fd->get(), size_of(file.stamp) - kProbeBytes, kProbeBytes);
    if (!bytes)
        return probe;
    probe.read = true;
    std::string_view rest = *bytes;
    auto first = rest.find('\n');
    if (first == std::string_view::npos)
        return probe;
    rest.remove_prefix(first + 1);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (auto rec = parse_rec(line))
            if (auto t = record_time(*rec, file.kind))
                probe.latest = std::max(probe.latest.value_or(*t), *t);
    }
    return probe;
}

// One pass over a listing. m_old stays the reference for lookups even when m_movable points at the
// same cache, so an entry may be moved out only once nothing will look at it again.
class Counter {
public:
    // With movable, the old cache itself: entries that stand as they are
    // are moved out of it into the new cache rather than copied.
    Counter(ActivityCache const& old, CountWindow const& window, ActivityCache* movable = nullptr)
        : m_old(old), m_movable(movable), m_window(window)
    {
        // True when the cache was last written yesterday: files changed later that day may still
        // lack counts, and one_file takes them even when historical reads are not allowed.
        m_catches_up = old.day != 0 && window.today == old.day + 1;
        m_was_empty = old == ActivityCache {};
    }

    CountOutcome run(std::vector<ActivityFile> const& input);

private:
    std::uint64_t remaining() const { return kPassByteBudget - std::min(m_bytes_read, kPassByteBudget); }
    void set_family_flag(ActivityKind kind);
    void keep(std::string const& key, CacheEntry entry);
    void keep_as_it_was(std::string const& key, CacheEntry const& old, CacheEntry* movable);
    void one_file(std::string const& key, ActivityFile const& file);
    CacheEntry const* stale_with_replacement_of(ActivityFile const& file, std::string& stale_key);
    CacheEntry const* stale_moved_from(ActivityFile const& file, std::string& stale_key);
    CacheEntry const* stale_plain_of_session(ActivityFile const& file, std::string& stale_key);
    void read_and_store(ActivityFile const& file, std::string const& key, CacheEntry const* old, bool historical,
        bool catch_up);
    void tail_only_read(ActivityFile const& file, std::string const& key);

    ActivityCache const& m_old;
    ActivityCache* m_movable = nullptr;
    CountWindow m_window;
    bool m_was_empty = false;
    // Some entry of the new cache is not the old cache's entry of its key.
    bool m_differs = false;
    bool m_catches_up = false;
    // Set when a catch-up file had to wait. The new cache then keeps the old day, so that another
    // pass today still sees yesterday's write and catches up again.
    bool m_retained = false;
    std::map<std::string, CacheEntry> m_files;
    FileCounts m_counts;
    std::uint64_t m_bytes_read = 0;
    std::uint64_t m_reads = 0;
    std::uint64_t m_added = 0;
    std::unordered_set<std::string> m_current;
    // Stale keys whose counts went to a listed file. run leaves them out when it carries stale
    // entries over, or the counts would stand under two keys.
    std::set<std::string> m_taken;
    // The old entries of files not listed, in cache-key order.
    std::vector<std::pair<std::string const*, CacheEntry const*>> m_stale;
    // Lookups over the stale entries, each in cache-key order; made when a
    // listed file without an entry of its own first needs one.
    void index_stale();
    bool m_indexed = false;
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::string const*> m_stale_by_identity;
    std::multimap<std::string, std::string const*> m_stale_plain_by_session;
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::string const*> m_stale_by_replacement;
};

// Marks a family in which a historical file had to wait. Callers leave it unset for a compressed
// file whose content exceeds the budget of a whole pass.
void Counter::set_family_flag(ActivityKind kind)
{
    switch (family_of(kind)) {
    case ActivityFamily::Claude: m_counts.claude = true; break;
    case ActivityFamily::Codex: m_counts.codex = true; break;
    case ActivityFamily::Antigravity: m_counts.antigravity = true; break;
    }
}

void Counter::keep(std::string const& key, CacheEntry entry)
{
    // Pruned before the comparison, so an entry that loses buckets to the window counts as
    // different. Once m_differs is set, the costly comparison is skipped.
    prune(entry.acc, m_window.start_bucket);
    if (!m_differs) {
        auto found = m_old.files.find(key);
        m_differs = found == m_old.files.end() || found->second != entry;
    }
    m_files.insert_or_assign(key, std::move(entry));
}

// The old entry of key, which pruning leaves as it is, kept unchanged.
void Counter::keep_as_it_was(std::string const& key, CacheEntry const& old, CacheEntry* movable)
{
    if (movable)
        m_files.insert_or_assign(key, std::move(*movable));
    else
        m_files.insert_or_assign(key, old);
}

CountOutcome Counter::run(std::vector<ActivityFile> const& input)
{
    // Today's files come first, then those being caught up, then older ones, so the budget goes to
    // today's counts before others. With an old day of 100 and today 101, a file of day 101 ranks
    // 0, day 100 ranks 1 and day 99 ranks 2.
    auto rank = [&](ActivityFile const& f) {
        auto day = day_of_ns(f.stamp.modified_ns);
        if (day >= m_window.today)
            return 0;
        if (m_catches_up && day >= m_old.day)
            return 1;
        return 2;
    };
    // Ranked once per file: finding a local day is too dear for every comparison.
    struct Listed {
        std::string key;
        ActivityFile const* file;
        int rank;
    };
    std::vector<Listed> files;
    for (auto const& file : input) {
        auto key = cache_key_of(file.path);
        if (m_current.insert(key).second)
            files.push_back({std::move(key), &file, rank(file)});
    }
    for (auto const& [key, entry] : m_old.files)
        if (!m_current.contains(key))
            m_stale.emplace_back(&key, &entry);

    std::stable_sort(files.begin(), files.end(), [](Listed const& a, Listed const& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.file->stamp.modified_ns != b.file->stamp.modified_ns)
            return a.file->stamp.modified_ns > b.file->stamp.modified_ns;
        return a.file->path < b.file->path;
    });
    for (auto const& listed : files)
        one_file(listed.key, *listed.file);

    // Copies of one Claude session in two places: the newest counts.
    struct Best {
        std::string const* key;
        CacheEntry const* entry;
    };
    std::unordered_map<std::string_view, Best> winners; // by session key
    winners.reserve(m_files.size());
    for (auto const& [key, entry] : m_files) {
        if (entry.kind != ActivityKind::Claude)
            continue;
        // The views point into the entries of m_files, so none may be erased or rekeyed until
        // winners is cleared.
        auto [at, fresh] = winners.try_emplace(entry.key, Best {&key, &entry});
        if (fresh)
            continue;
        auto const& best = *at->second.entry;
        if (entry.mtime_ns > best.mtime_ns || (entry.mtime_ns == best.mtime_ns && key > *at->second.key))
            at->second = {&key, &entry};
    }
    // The other copies, found before any changes: the session keys looked
    // up are those of the entries themselves.
    std::vector<std::map<std::string, CacheEntry>::iterator> copies;
    for (auto it = m_files.begin(); it != m_files.end(); ++it)
        if (it->second.kind == ActivityKind::Claude && winners.at(it->second.key).key != &it->first)
            copies.push_back(it);
    winners.clear();
    // The window's start in nanoseconds: bucket 5,000,000 gives 1,500,000,000,000,000,000. A
    // bucket above 30,744,573 would overflow 64 bits, so the product is clamped at both ends.
    std::int64_t const window_ns = m_window.start_bucket > std::numeric_limits<std::int64_t>::max() / 300'000'000'000
        ? std::numeric_limits<std::int64_t>::max()
        : m_window.start_bucket < std::numeric_limits<std::int64_t>::min() / 300'000'000'000
        ? std::numeric_limits<std::int64_t>::min()
        : m_window.start_bucket * 300'000'000'000;
    for (auto it : copies) {
        auto& entry = it->second;
        // A losing copy from before the window is dropped. A newer one stays with its buckets
        // emptied: its stamp lets still_counted accept it next time without another read, and the
        // session is not counted twice.
        if (entry.mtime_ns < window_ns) {
            m_files.erase(it);
            continue;
        }
        if (!entry.acc.b5.empty() || !entry.acc.pre.empty() || entry.acc.first != 0 || entry.pending
            || entry.tail_only)
            m_differs = true;
        entry.acc.b5.clear();
        entry.acc.pre.clear();
        entry.acc.first = 0;
        entry.pending = entry.tail_only = false;
    }

    // Entries of files no longer listed stay while they still count, newest
    // first. Each is looked up once: the order compares their times, not
    // look-ups by key.
    struct Stale {
        std::string const* key;
        CacheEntry const* entry;
    };
    std::vector<Stale> stale;
    stale.reserve(m_stale.size());
    for (auto const& [key, entry] : m_stale)
        if (m_taken.empty() || !m_taken.contains(*key))
            stale.push_back({key, entry});
    std::stable_sort(stale.begin(), stale.end(), [](Stale const& a, Stale const& b) {
        auto ta = a.entry->mtime_ns, tb = b.entry->mtime_ns;
        return ta != tb ? ta > tb : *a.key < *b.key;
    });
    for (auto const& [key, old_entry] : stale) {
        if (m_files.size() >= kCacheEntryLimit)
            break;
        // An entry with nothing to prune goes over as it is. It still counts when it holds a
        // bucket, has reading left or changed within the window; otherwise it is dropped.
        if (!prunes(old_entry->acc, m_window.start_bucket)) {
            auto const& e = *old_entry;
            if (!e.acc.b5.empty() || !e.acc.pre.empty() || e.pending || e.mtime_ns >= window_ns) {
                // Nothing reads the old cache's stale entries after this;
                // with m_movable, the old cache is not const.
                if (m_movable)
                    m_files.emplace(*key, std::move(const_cast<CacheEntry&>(e)));
                else
                    m_files.emplace(*key, e);
            }
            continue;
        }
        auto entry = *old_entry;
        prune(entry.acc, m_window.start_bucket);
        m_differs = true;
        if (!entry.acc.b5.empty() || !entry.acc.pre.empty() || entry.pending || entry.mtime_ns >= window_ns)
            m_files.emplace(*key, std::move(entry));
    }

    // Entries not newly read are taken as carried over. With 10 old entries and 9 new ones, 2 of
    // them read for the first time, 7 were kept and 3 dropped. The guards keep the subtractions
    // from wrapping.
    auto const old_count = m_old.files.size();
    auto const new_count = m_files.size();
    auto const kept = new_count > m_counts.read ? new_count - m_counts.read : 0;
    m_counts.dropped = old_count > kept ? old_count - kept : 0;
    m_counts.bytes_read = m_bytes_read;

    CountOutcome outcome;
    outcome.cache.claude_cursor = m_old.claude_cursor;
    outcome.cache.codex_offset = m_old.codex_offset;
    outcome.cache.backfill = m_old.backfill;
    outcome.cache.day = m_retained ? m_old.day : m_window.today;
    // Once set, the flag stays. A gap of more than one day sets it too: with an old day of 100 and
    // today 102 no catch-up runs, so files changed in between may lack counts.
    outcome.cache.historical_partial = m_was_empty || m_old.historical_partial
        || (m_old.day != 0 && m_window.today - m_old.day > 1);
    // Every key kept is one of the old cache's, with its entry: the files
    // are the old ones when none is missing.
    outcome.files_unchanged = !m_differs && m_files.size() == old_count;
    outcome.cache.files = std::move(m_files);
    outcome.counts = m_counts;
    return outcome;
}

void Counter::index_stale()
{
    if (m_indexed)
        return;
    m_indexed = true;
    for (auto const& [key, entry] : m_stale) {
        m_stale_by_identity.emplace(std::pair(entry->dev, entry->ino), key);
        if (!entry->compressed)
            m_stale_plain_by_session.emplace(entry->key, key);
        if (entry->replacement)
            m_stale_by_replacement.emplace(std::pair(entry->replacement->dev, entry->replacement->ino), key);
    }
}

// Finds an unlisted entry whose waiting replacement is this file, as after a move during an
// unfinished re-read. Old counts and prefix then carry on under the new path.
CacheEntry const* Counter::stale_with_replacement_of(ActivityFile const& file, std::string& stale_key)
{
    index_stale();
    auto [from, to] = m_stale_by_replacement.equal_range({dev_of(file.stamp), file.stamp.inode});
    for (auto it = from; it != to; ++it) {
        auto const& key = *it->second;
        auto const& r = *m_old.files.at(key).replacement;
        if (!m_taken.contains(key) && r.key == file.key && r.kind == file.kind && r.birth_ns == file.stamp.birth_ns) {
            stale_key = key;
            return &m_old.files.at(key);
        }
    }
    return nullptr;
}

// Finds the entry of a file that kept its identity, size and modification time but is listed under
// another path. Entries with a bounded tail are not adopted.
CacheEntry const* Counter::stale_moved_from(ActivityFile const& file, std::string& stale_key)
{
    index_stale();
    auto [from, to] = m_stale_by_identity.equal_range({dev_of(file.stamp), file.stamp.inode});
    for (auto it = from; it != to; ++it) {
        auto const& key = *it->second;
        auto const& e = m_old.files.at(key);
        if (!m_taken.contains(key) && !e.tail_only && e.size == size_of(file.stamp)
            && e.mtime_ns == file.stamp.modified_ns && e.compressed == file.compressed
            && same_family(e.kind, file.kind)) {
            stale_key = key;
            return &e;
        }
    }
    return nullptr;
}

// Finds an unlisted, uncompressed entry with a compressed file's session key. one_file still has
// to compare the content before it takes the counts over and marks the key as taken.
CacheEntry const* Counter::stale_plain_of_session(ActivityFile const& file, std::string& stale_key)
{
    index_stale();
    auto [from, to] = m_stale_plain_by_session.equal_range(file.key);
    for (auto it = from; it != to; ++it) {
        if (!m_taken.contains(*it->second)) {
            stale_key = *it->second;
            return &m_old.files.at(stale_key);
        }
    }
    return nullptr;
}

// Tries the cheap ways first: wait again on an unfinished re-read, keep or adopt an entry, defer
// for want of budget, and only then open the file. When a listed file has an old entry, each way
// out must store one under its key, because listed keys are not among the stale ones that run
// carries over.
void Counter::one_file(std::string const& key, ActivityFile const& file)
{
    CacheEntry const* old = nullptr;
    CacheEntry* movable = nullptr; // old, when it may be moved out
    if (m_movable) {
        if (auto found = m_movable->files.find(key); found != m_movable->files.end())
            old = movable = &found->second;
    } else if (auto found = m_old.files.find(key); found != m_old.files.end()) {
        old = &found->second;
    }
    std::string stale_key;
    if (!old && !file.compressed)
        if ((old = stale_with_replacement_of(file, stale_key)))
            m_taken.insert(stale_key);

    auto const day = day_of_ns(file.stamp.modified_ns);
    // Catch-up covers days from the last write up to, but not including, today and needs no
    // permission. Older files need historical_allowed.
    bool const catch_up = m_catches_up && day >= m_old.day && day < m_window.today;
    bool const historical = !catch_up && m_window.historical_allowed && day < m_window.today;

    // A changed file whose re-read could not finish, and still cannot.
    if (old && old->replacement && !file.compressed && old->replacement->retry_after >= remaining()
        && same_listing(*old->replacement, file.stamp)) {
        // The retry needs more bytes than are left: with retry_after 5000 and 3000 remaining it is
        // not tried, and the old counts stay.
        keep(key, *old);
        ++m_counts.deferred;
        if (old->replacement->prefix) {
            m_retained = m_retained || catch_up;
            if (historical)
                set_family_flag(file.kind);
        }
        return;
    }

    if (old && still_counted(*old, file, historical)) {
        ++m_counts.unchanged;
        // The entry of this very key, as it was: kept without a copy.
        if (stale_key.empty() && !old->replacement && old->key == file.key && old->kind == file.kind
            && !prunes(old->acc, m_window.start_bucket)) {
            keep_as_it_was(key, *old, movable);
            return;
        }
        // The file looks again as it did when counted, so a waiting replacement is out of date and
        // goes.
        auto entry = *old;
        entry.replacement.reset();
        entry.key = file.key;
        entry.kind = file.kind;
        keep(key, std::move(entry));
        return;
    }

    if (!old) {
        if (auto const* moved = stale_moved_from(file, stale_key)) {
            auto entry = *moved;
            entry.key = file.key;
            entry.kind = file.kind;
            m_taken.insert(stale_key);
            keep(key, std::move(entry));
            ++m_counts.moved;
            ++m_added;
            return;
        }
    }

    CacheEntry const* plain_copy = nullptr;
    std::string plain_key;
    if (!old && file.compressed)
        plain_copy = stale_plain_of_session(file, plain_key);
    bool const wanted = day >= m_window.today || catch_up || historical || plain_copy;
    bool const room = old || m_old.files.size() + m_added <= kCacheEntryLimit - 1;
    if (!wanted || m_reads >= kPassReadBudget || m_bytes_read > kPassByteBudget - 1 || !room) {
        ++m_counts.deferred;
        if (historical && m_old.files.size() + m_added < kCacheEntryLimit)
            set_family_flag(file.kind);
        m_retained = m_retained || catch_up;
        // The old counts stay in force while the file waits; without this the entry would be lost.
        if (old)
            keep(key, *old);
        return;
    }
    ++m_reads;

    // The plain entry must have counted its whole file, and the compressed file must declare the
    // same content size and begin with the same bytes. The counts then carry over without
    // decompressing the rest; otherwise a full read follows.
    if (plain_copy && !plain_copy->tail_only && plain_copy->offset == plain_copy->size
        && zstd_content_size(file.path) == plain_copy->size) {
        auto head = read_zst_head(file.path, static_cast<std::size_t>(std::min(plain_copy->offset, kFingerprintBytes)));
        if (head && text::fnv1a64(*head) == plain_copy->head) {
            auto entry = *plain_copy;
            entry.compressed = true;
            auto const listed = entry_for(file);
            entry.dev = listed.dev;
            entry.ino = listed.ino;
            entry.size = listed.size;
            entry.mtime_ns = listed.mtime_ns;
            entry.birth_ns = listed.birth_ns;
            entry.kind = file.kind;
            entry.key = file.key;
            entry.replacement.reset();
            m_taken.insert(plain_key);
            keep(key, std::move(entry));
            ++m_counts.compressed;
            ++m_added;
            return;
        }
    }

    auto const size = size_of(file.stamp);
    if (!old && historical && !file.compressed && size > kProbeBytes && m_bytes_read <= kPassByteBudget - kProbeBytes) {
        auto probe = probe_tail(file);
        if (probe.read)
            m_bytes_read += kProbeBytes;
        // A latest record before the window leaves nothing to count. With start_bucket 1000, which
        // begins at second 300,000, a latest time of 299,999 falls in bucket 999 and qualifies.
        // offset is set to the end, so if the file grows, reading can start at the new bytes.
        if (probe.latest && bucket_of(*probe.latest) < m_window.start_bucket) {
            auto entry = entry_for(file);
            entry.offset = size;
            auto prints = fingerprints_at(file.path, size);
            entry.head = prints.head;
            entry.tail = prints.tail;
            keep(key, std::move(entry));
            ++m_counts.read;
            ++m_added;
            return;
        }
        if (m_bytes_read > kPassByteBudget - 1) {
            ++m_counts.deferred;
            set_family_flag(file.kind);
            return;
        }
    }

    auto const birth_day = file.stamp.birth_ns > 0 ? day_of_ns(file.stamp.birth_ns) : 0;
    bool const born_before_today = file.stamp.birth_ns > 0 && birth_day < m_window.today;
    // Today's main files that began on an earlier day get a bounded tail first, to spare the
    // budget their earlier part. So do files with a birth time of 0 that are too large for what is
    // left.
    if (!old && day >= m_window.today && !is_sub_kind(file.kind) && !file.compressed
        && (born_before_today || (file.stamp.birth_ns == 0 && size > remaining()))) {
        tail_only_read(file, key);
        return;
    }

    read_and_store(file, key, old, historical, catch_up);
}

// Gives a new file quick counts for today alone. The tail_only mark makes still_counted refuse the
// entry once the file is historical, and read_and_store then starts again at 0.
void Counter::tail_only_read(ActivityFile const& file, std::string const& key)
{
    auto const size = size_of(file.stamp);
    Acc acc;
    std::uint64_t budget = remaining();
    if (family_of(file.kind) == ActivityFamily::Codex) {
        Acc header;
        // A tail can miss the session header at the start of a rollout, so its times are taken
        // first. This read's buckets are dropped with header, since in a small file the tail read
        // covers the same lines again.
        auto first = read_activity_records(file, 0, header, m_window.today_first_bucket, std::min(budget, kCodexHeaderRead));
        if (first)
            m_bytes_read += first->consumed;
        if (!first || header.lines < 2 || first->consumed >= budget) {
            ++m_counts.deferred;
            return;
        }
        acc.meta_t = header.meta_t;
        acc.fork_t = header.fork_t;
        acc.lines = 2;
        budget -= first->consumed;
    }
    auto const window = std::min(budget, kTailWindow);
    std::uint64_t start = 0;
    if (window < size) {
        // The window may open inside a line, so reading begins after the next line feed. For a
        // size of 1000 and a window of 400 the search starts at 600, and a feed at 630 gives a
        // start of 631.
        auto after = after_line_feed(file.path, size - window);
        if (!after) {
            ++m_counts.deferred;
            return;
        }
        start = *after;
    }
    auto read = read_activity_records(file, start, acc, m_window.today_first_bucket, window);
    if (!read) {
        ++m_counts.deferred;
        return;
    }
    m_bytes_read += read->consumed;
    auto entry = entry_for(file);
    entry.tail_only = true;
    entry.offset = read->offset;
    auto prints = fingerprints_at(file.path, read->offset);
    entry.head = prints.head;
    entry.tail = prints.tail;
    entry.pending = read->at_budget;
    entry.acc = std::move(acc);
    keep(key, std::move(entry));
    // Counted as read and as deferred, because the part before the tail is still outstanding.
    ++m_counts.read;
    ++m_counts.deferred;
    ++m_added;
}

// Reads on from where the counts stop, or from the start, and decides whether the result may
// replace the old entry. acc is a working copy, and the branches that give up keep the old entry.
void Counter::read_and_store(ActivityFile const& file, std::string const& key, CacheEntry const* old,
    bool historical, bool catch_up)
{
    auto const size = size_of(file.stamp);
    auto const postpone = [&] {
        ++m_counts.deferred;
        if (historical)
            set_family_flag(file.kind);
        m_retained = m_retained || catch_up;
    };

    // The entry to continue: the old one, or one rebuilt from an unfinished re-read.
    std::optional<CacheEntry> base;
    bool from_prefix = false;
    if (old && old->replacement && old->replacement->prefix && !file.compressed) {
        auto const& r = *old->replacement;
        auto const& p = *r.prefix;
        // The prefix holds only for the same file and session. The file may have grown, but at an
        // equal size the modification time must match, and a smaller file starts afresh.
        // Fingerprints of 0 are refused.
        if (r.dev == dev_of(file.stamp) && r.ino == file.stamp.inode && r.birth_ns == file.stamp.birth_ns
            && r.kind == file.kind && r.key == file.key && p.head != 0 && p.tail != 0 && p.offset <= r.size
            && r.size <= size && (size > r.size || r.mtime_ns == file.stamp.modified_ns)) {
            base = entry_for(file);
            base->offset = p.offset;
            base->head = p.head;
            base->tail = p.tail;
            base->acc = p.acc;
            from_prefix = true;
        }
    }
    if (!base && old)
        base = *old;

    bool appendable = false;
    if (base && !base->tail_only && !base->compressed && !file.compressed && size >= base->offset
        && same_identity(*base, file.stamp) && same_family(base->kind, file.kind) && birth_matches(*base, file)) {
        // Equal fingerprints at both ends of the counted part are taken to mean that the file was
        // only appended to. An offset of 10000 in a file of 12000 bytes then leaves 2000 to read.
        auto prints = fingerprints_at(file.path, base->offset);
        appendable = prints.head == base->head && prints.tail == base->tail;
    }

    if (file.compressed) {
        // A compressed file is read from the start each time, so its whole content must fit into
        // what is left. One of unknown size, or beyond a whole pass's budget, waits without
        // flagging its family.
        auto content = zstd_content_size(file.path);
        if (!content || *content > remaining()) {
            ++m_counts.deferred;
            if (historical && content && *content <= kPassByteBudget)
                set_family_flag(file.kind);
            m_retained = m_retained || catch_up;
            if (old)
                keep(key, *old);
            return;
        }
    }

    std::uint64_t const start = appendable ? base->offset : 0;
    Acc acc = appendable ? base->acc : Acc {};
    auto const budget = remaining();
    auto read = read_activity_records(file, start, acc, m_window.start_bucket, budget);
    if (!read) {
        ++m_counts.failed;
        if (old)
            keep(key, *old);
        return;
    }
    m_bytes_read += read->consumed;

    // The declared size fitted, yet the read stopped at the budget. Half a compressed file cannot
    // be continued later, so its counts are thrown away.
    if (file.compressed && read->at_budget) {
        ++m_counts.deferred;
        if (historical && size <= kPassByteBudget)
            set_family_flag(file.kind);
        m_retained = m_retained || catch_up;
        if (old)
            keep(key, *old);
        return;
    }

    // Complete old counts are not given up for a half-finished re-read. Pending and tail-only
    // entries are partial themselves and are replaced at once; plain appending extends the old
    // counts.
    bool const watched = old && !old->pending && !old->tail_only && (!appendable || from_prefix);
    if (watched) {
        // Looks at the file again after the read. If it changed meanwhile or the end was not
        // reached, the old counts stay and the replacement records this try.
        auto again = file_stamp(file.path);
        // A birth time cannot change without the inode changing with it.
        bool const stamp_same = again && again->device == file.stamp.device && again->inode == file.stamp.inode
            && again->size == file.stamp.size && again->modified_ns == file.stamp.modified_ns;
        if (!stamp_same || start + read->consumed != size) {
            auto entry = *old;
            Replacement r;
            r.key = file.key;
            r.kind = file.kind;
            r.dev = dev_of(file.stamp);
            r.ino = file.stamp.inode;
            r.birth_ns = file.stamp.birth_ns;
            r.size = size;
            r.mtime_ns = file.stamp.modified_ns;
            // The bytes read beyond the last counted line. With a start of 0, 1000 consumed and an
            // offset of 900 this is 100, so a retry waits for more than 100 bytes of budget.
            auto const complete = read->offset > start ? read->offset - start : 0;
            r.retry_after = read->consumed > complete ? read->consumed - complete : 0;
            // A full budget that did not complete one line: another pass over the same bytes would
            // fare no better.
            bool const no_line = budget == kPassByteBudget && read->offset == start;
            // A prefix is saved only from a file that held still, as bytes from a changing one
            // could mix two states.
            if (stamp_same && read->at_budget && !no_line) {
                auto prints = fingerprints_at(file.path, read->offset);
                r.prefix = ReplacementPrefix {read->offset, prints.head, prints.tail, acc};
            }
            entry.replacement = std::move(r);
            keep(key, std::move(entry));
            // A file that no pass can get through is merely counted as deferred; postpone could
            // hold the day back and flag its family pass after pass.
            if (no_line)
                ++m_counts.deferred;
            else
                postpone();
            return;
        }
    }

    // Stamped from the listing, not a fresh look: if the file has grown since, the next listing
    // differs and still_counted no longer accepts the entry.
    auto entry = entry_for(file);
    entry.offset = read->offset;
    if (file.compressed) {
        entry.head = read->head.value_or(0);
        entry.tail = 0;
    } else {
        auto prints = fingerprints_at(file.path, read->offset);
        // From 4096 bytes on the head span no longer grows, so the head just checked is kept.
        // Going from a start of 1000 to an offset of 6000 it grows to 4096 bytes and is taken
        // anew.
        entry.head = appendable && start >= kFingerprintBytes ? base->head : prints.head;
        entry.tail = prints.tail;
    }
    entry.pending = read->at_budget;
    entry.acc = std::move(acc);
    keep(key, std::move(entry));
    // read counts files without an old entry alone, which the dropped total in run relies on.
    if (appendable)
        ++m_counts.appended;
    else if (!old)
        ++m_counts.read;
    else
        ++m_counts.reread;
}

} // namespace

// Hashes the path text as given, so a lookup must spell the path as it was when counted.
std::string cache_key_of(std::string const& path)
{
    return text::fnv1a64_hex(path);
}

CountOutcome count_file_activity(ActivityCache const& cache, std::vector<ActivityFile> const& files,
    CountWindow const& window)
{
    return Counter(cache, window).run(files);
}

// May move entries out of cache into the outcome, so the caller must go on with the outcome and
// not with the cache.
CountOutcome count_file_activity(ActivityCache&& cache, std::vector<ActivityFile> const& files,
    CountWindow const& window)
{
    return Counter(cache, window, &cache).run(files);
}

// Answers from entry and stamp without opening the file. A replacement whose retry_after reaches
// the whole pass budget counts as unchanged too, since even a pass with nothing else to read would
// skip it.
bool entry_unchanged(std::map<std::string, CacheEntry> const& files, std::string const& path, FileStamp const& stamp,
    ActivityKind kind, bool compressed)
{
    auto found = files.find(cache_key_of(path));
    if (found == files.end())
        return false;
    auto const& e = found->second;
    if (!compressed && e.kind == kind && e.replacement && e.replacement->retry_after >= kPassByteBudget
        && same_listing(*e.replacement, stamp))
        return true;
    return !e.pending && !e.tail_only && e.size == size_of(stamp) && e.mtime_ns == stamp.modified_ns
        && same_identity(e, stamp) && e.compressed == compressed && same_family(e.kind, kind)
        && (family_of(kind) != ActivityFamily::Claude || e.birth_ns == stamp.birth_ns);
}

// Accepts a bounded tail, unlike entry_unchanged, because it passes false for historical.
bool counted_unchanged(std::map<std::string, CacheEntry> const& files, ActivityFile const& file)
{
    auto found = files.find(cache_key_of(file.path));
    return found != files.end() && still_counted(found->second, file, false);
}

// Takes the content size from a zstd frame header, without decompressing. None means that the file
// cannot be read, is no such frame, is cut short or declares no size.
std::optional<std::uint64_t> zstd_content_size(std::string const& path)
{
    auto fd = open_for_reading(path);
    if (!fd)
        return std::nullopt;
    // The longest header is 18 bytes: 4 magic, 1 descriptor, 1 window, 4 dictionary id and 8
    // content size. Small files may give fewer, hence the length checks.
    auto header = read_string_at(fd->get(), 0, 18);
    if (!header || header->size() < 6)
        return std::nullopt;
    auto const byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>((*header)[i])); };
    if ((byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) != 0xFD2FB528)
        return std::nullopt;
    auto const descriptor = byte(4);
    auto const size_flag = descriptor >> 6;
    bool const single_segment = (descriptor >> 5) & 1;
    auto const dictionary_flag = descriptor & 3;
    // Flag 0 means a one-byte size in a single-segment frame and no size at all in others.
    if (size_flag == 0 && !single_segment)
        return std::nullopt;
    std::size_t at = 5 + (single_segment ? 0 : 1);
    constexpr std::size_t dictionary_bytes[] = {0, 1, 2, 4};
    at += dictionary_bytes[dictionary_flag];
    constexpr std::size_t size_bytes[] = {1, 2, 4, 8};
    auto const width = size_bytes[size_flag];
    if (header->size() < at + width)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= byte(at + i) << (8 * i);
    // The two-byte form is stored less 256. Descriptor 0x60 has size flag 1, a single segment and
    // no dictionary id, so the size sits at byte 5; 0x10 0x00 there reads as 16 and gives 272.
    return width == 2 ? value + 256 : value;
}

} // namespace vorna::scanner::activity
