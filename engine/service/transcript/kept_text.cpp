/*
 * Keeps recently decoded transcript text in one process-wide list, so later pages can be cut from
 * it without decoding again. A read asks kept_stretch first and, after decoding, hands its text to
 * keep_stretch. Every access to the list holds its mutex, and idle entries are dropped on the way.
 */
#include "engine/service/transcript/kept_text.h"

#include "engine/foundations/cache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace vorna::transcript {

namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
    std::string owner;
    Snapshot snapshot;
    DecodedStretch stretch;
    Clock::time_point used;
};

struct KeptTexts {
    std::mutex lock;
    std::vector<Entry> entries;
};

KeptTexts& kept()
{
    // The reset hook is registered once, on first use, and takes the lock itself, so it must not
    // run while the lock is held.
    static KeptTexts texts;
    static scanner::cache::ResetHook reset([] {
        std::lock_guard lock(texts.lock);
        texts.entries.clear();
    });
    return texts;
}

std::atomic<std::uint64_t> g_bound {kKeptTextBound};

std::string owner_key(KeptTextOwner owner)
{
    // The byte 0xFF never occurs in UTF-8, so "ab" + "c" and "a" + "bc" give different keys.
    std::string key(owner.tool);
    key += '\xff';
    key += owner.session_id;
    return key;
}

// The caller must hold the lock. An entry idle for exactly kKeptTextIdle stays.
void drop_idle(std::vector<Entry>& entries, Clock::time_point now)
{
    std::erase_if(entries, [&](Entry const& entry) { return now - entry.used > kKeptTextIdle; });
}

} // namespace

std::optional<DecodedStretch> kept_stretch(KeptTextOwner owner, Snapshot const& snapshot, std::uint64_t from,
    std::uint64_t to)
{
    auto& texts = kept();
    auto const key = owner_key(owner);
    auto const now = Clock::now();
    std::lock_guard lock(texts.lock);
    drop_idle(texts.entries, now);
    for (auto& entry : texts.entries) {
        if (entry.owner != key || !(entry.snapshot == snapshot) || !entry.stretch.covers(from, to))
            continue;
        entry.used = now;
        // The copy shares ownership of the bytes, so they stay valid for the reader even if the
        // entry is dropped meanwhile.
        return entry.stretch;
    }
    return std::nullopt;
}

std::uint64_t kept_text_bound()
{
    return g_bound.load(std::memory_order_relaxed);
}

void set_kept_text_bound_for_tests(std::uint64_t bound)
{
    g_bound.store(bound == 0 ? kKeptTextBound : bound, std::memory_order_relaxed);
}

void keep_stretch(KeptTextOwner owner, Snapshot const& snapshot, DecodedStretch stretch)
{
    // Refusing null bytes here is what lets kept_text_bytes dereference them unchecked.
    if (!stretch.bytes || stretch.bytes->size() > kept_text_bound())
        return;
    auto& texts = kept();
    auto key = owner_key(owner);
    auto const now = Clock::now();
    std::lock_guard lock(texts.lock);
    drop_idle(texts.entries, now);
    // Removing the owner's old entry before counting matters: with A and B kept, keeping A again
    // leaves B alone, while keeping C evicts the one unused longest.
    std::erase_if(texts.entries, [&](Entry const& entry) { return entry.owner == key; });
    if (texts.entries.size() >= kKeptConversations) {
        auto oldest = std::ranges::min_element(texts.entries, {}, &Entry::used);
        texts.entries.erase(oldest);
    }
    texts.entries.push_back(Entry {std::move(key), snapshot, std::move(stretch), now});
}

std::uint64_t kept_text_bytes()
{
    auto& texts = kept();
    std::lock_guard lock(texts.lock);
    std::uint64_t total = 0;
    for (auto const& entry : texts.entries)
        total += entry.stretch.bytes->capacity();
    return total;
}

void drop_idle_kept_texts(Clock::time_point now)
{
    auto& texts = kept();
    std::lock_guard lock(texts.lock);
    drop_idle(texts.entries, now);
}

} // namespace vorna::transcript
