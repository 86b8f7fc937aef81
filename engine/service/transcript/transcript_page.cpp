/*
 * Reads one page of a conversation file and checks that its bytes still belong to the state of the
 * file that the first page saw. A call without a cursor takes the window at the end and records a
 * snapshot; a call with one must match the snapshot it carries, so that boundaries from earlier
 * pages still point at the same bytes. The text is read directly or decoded, the file is examined
 * again afterwards, and window_turns then cuts the text into items. Window edges and cursor
 * boundaries count decoded bytes when the file is compressed.
 */
#include "engine/service/transcript/transcript_page.h"

#include "engine/foundations/archive.h"
#include "engine/foundations/fsx.h"
#include "engine/service/transcript/antigravity_conversation.h"
#include "engine/service/transcript/kept_text.h"
#include "engine/service/transcript/messages.h"
#include "engine/service/transcript/runs.h"
#include "engine/service/transcript/snapshots.h"
#include "engine/service/transcript/turns.h"

namespace vorna::transcript {

namespace {

std::unexpected<std::string> fail(std::string_view message)
{
    return std::unexpected(std::string(message));
}

// The last dot of the last path component decides, and it must not be that component's first
// character: "a/x.jsonl.zst" counts, "a/.zst" and "a/x.ZST" do not.
bool is_compressed_name(std::string const& path)
{
    auto slash = path.rfind('/');
    std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "zst";
}

// The change time is compared as well because a program can set the modification time back after
// an edit, and that very call moves the change time.
bool same_times(FileStatus const& status, Snapshot const& s)
{
    return status.mtime_sec == s.mtime_sec && status.mtime_nsec == s.mtime_nsec && status.ctime_sec == s.ctime_sec
        && status.ctime_nsec == s.ctime_nsec;
}

bool same_times(FileStatus const& a, FileStatus const& b)
{
    return a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec
        && a.ctime_nsec == b.ctime_nsec;
}

FileSide side_of(FileStatus const& status)
{
    return FileSide {.size = status.size, .mtime_ms = mtime_ms_of(status.mtime_sec, status.mtime_nsec)};
}

// A status still fits the snapshot: the same file, not shorter, and either
// untouched or grown with a fingerprint to prove its start.
bool fits_snapshot(FileStatus const& status, std::uint64_t generation, Snapshot const& s)
{
    // A shorter file can no longer hold all the bytes the snapshot covers, while a longer one may
    // still begin with them.
    if (generation != s.generation || status.size < s.file_end)
        return false;
    if (status.size == s.file_end)
        return same_times(status, s);
    // This tests only that a fingerprint exists; the caller compares it. Compressed files get
    // none, so a compressed file that grew is refused here.
    return s.fingerprint.has_value();
}

struct Window {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// The range is half-open. With a window of 524,288 bytes, an older cursor at 600,000 gives 75,712
// to 600,000, and one at 1,000 gives 0 to 1,000; testing before subtracting keeps the unsigned
// value from wrapping.
Window window_for(std::optional<PageCursor> const& cursor, std::uint64_t end)
{
    if (!cursor)
        return Window {.from = end > kWindowBytes ? end - kWindowBytes : 0, .to = end};
    auto const b = cursor->boundary;
    if (cursor->direction == PageDirection::Older)
        return Window {.from = b > kWindowBytes ? b - kWindowBytes : 0, .to = b};
    return Window {.from = b, .to = std::min(end, b + kWindowBytes)};
}

// The page's text: read into owned, or a view into decoded text kept for
// the snapshot's later pages.
struct Text {
    // bytes views either owned or decoded, so it is set after them and may dangle if the struct is
    // copied or moved. base is the offset of bytes[0] in the conversation's text.
    std::string owned;
    DecodedStretch decoded;
    std::string_view bytes;
    std::uint64_t base = 0;
};

// Decoded bytes made into a stretch that ends at end, without the spare room
// the decoder's buffer may have reserved.
DecodedStretch stretch_of(std::string bytes, std::uint64_t end)
{
    // A stretch may be kept beyond this page, so larger spare room is given back: 800 bytes in a
    // buffer of 1,000 shrink (200 > 100), 900 do not (100 < 112).
    if (bytes.capacity() - bytes.size() > bytes.size() / 8)
        bytes.shrink_to_fit();
    // Taken before the move below, after which the size of bytes can't be relied on. With end
    // 3,000,000 and 1,048,577 bytes, the stretch starts at 1,951,423.
    auto const base = end - bytes.size();
    return DecodedStretch {.bytes = std::make_shared<std::string const>(std::move(bytes)), .base = base};
}

// Holds an error on every path; the result type only carries the message, which callers wrap again
// for their own type.
Result<void> decode_error(scanner::ArchiveReadError error)
{
    switch (error) {
    case scanner::ArchiveReadError::OverLimit:
        return fail(kOverLimit);
    case scanner::ArchiveReadError::EndedEarly:
        return fail(kChanged);
    case scanner::ArchiveReadError::Unreadable:
        break;
    }
    return fail(kUnreadable);
}

} // namespace

// A failure returns a message and no partial page: kUnreadable when the file can't be opened,
// examined or read, kOverLimit when a compressed file passes a bound, and kChanged when the
// snapshot no longer holds.
Result<TurnPage> read_transcript_page(std::string const& path, std::string_view tool, std::string_view session_id,
    std::optional<PageCursor> const& cursor, ReadContext const& context)
{
    // 1. Kind of file.
    bool const compressed = is_compressed_name(path);
    std::string const source = compressed ? "rollout.zst" : tool == "codex" ? "rollout" : "transcript";

    // 2. Open.
    auto resolved = scanner::guard_resolve(*context.guard, path);
    if (resolved.refused)
        return fail(kUnreadable);
    auto file = scanner::open_no_symlinks(resolved.resolved);
    if (!file.valid())
        return fail(kUnreadable);
    auto opened = open_file_status(file.get());
    if (!opened || !opened->is_regular || opened->size >= kSizeBound)
        return fail(kUnreadable);
    // This bounds the bytes on disk. kDecodedLimit separately bounds what they unpack to, since a
    // small file can expand a great deal.
    if (compressed && opened->size > kCompressedFileLimit)
        return fail(kOverLimit);

    // 3. Status at open.
    TurnPage page;
    page.source = source;
    page.before = side_of(*opened);
    auto const generation = transcript_generation(tool, session_id, *opened, compressed);
    KeptTextOwner const owner {.tool = tool, .session_id = session_id};
    auto const kept_bound = kept_text_bound();

    // 4. Snapshot and window.
    Snapshot snapshot;
    if (!cursor) {
        // file_end counts bytes on disk and end counts bytes of text. They stay equal for a plain
        // file; for a compressed one, end is set again once decoding has given the length.
        snapshot = Snapshot {.generation = generation,
            .file_end = opened->size,
            .mtime_sec = opened->mtime_sec,
            .mtime_nsec = opened->mtime_nsec,
            .ctime_sec = opened->ctime_sec,
            .ctime_nsec = opened->ctime_nsec,
            .end = opened->size};
        if (!compressed) {
            auto fingerprint = content_fingerprint(file.get(), opened->size, page.bytes_read);
            if (!fingerprint)
                return fail(fingerprint.error() == FingerprintError::Unreadable ? kUnreadable : kChanged);
            snapshot.fingerprint = *fingerprint;
        }
    } else {
        snapshot = cursor->snapshot;
        if (!fits_snapshot(*opened, generation, snapshot))
            return fail(kChanged);
        // At equal size the times have settled the matter. A file that grew must show that its
        // first file_end bytes are unchanged.
        if (opened->size > snapshot.file_end)
            if (auto checked = check_fingerprint(snapshot, file.get(), page.bytes_read); !checked)
                return fail(checked.error() == FingerprintError::Unreadable ? kUnreadable : kChanged);
    }
    // window_turns looks at the byte before the window to learn whether a record starts there,
    // hence the 1. For Codex, extraction also searches earlier records for the last agent text and
    // the run in force.
    std::uint64_t const look_back = tool == "codex" ? kCodexLookBackBytes + 1 : 1;
    Window window = window_for(cursor, snapshot.end);

    // 5. The text.
    Text text;
    if (!compressed) {
        text.base = window.from > look_back ? window.from - look_back : 0;
        auto bytes = scanner::read_string_at(file.get(), text.base, static_cast<std::size_t>(window.to - text.base));
        if (!bytes)
            return fail(kUnreadable);
        if (bytes->size() < window.to - text.base)
            return fail(kChanged);
        page.bytes_read += bytes->size();
        text.owned = std::move(*bytes);
        text.bytes = text.owned;
    } else if (!cursor) {
        // The whole stream is decoded; its last stretch is kept for the
        // older pages, the page itself reads only its newest kKeptTail bytes.
        auto decoded = scanner::read_zst_limited(
            file.get(), 0, opened->size, 0, false, 0, std::max(kept_bound, kKeptTail), kDecodedLimit);
        if (!decoded)
            return std::unexpected(decode_error(decoded.error()).error());
        page.bytes_read += decoded->compressed_read;
        page.bytes_decoded = decoded->end_offset;
        snapshot.end = decoded->end_offset;
        // The earlier window was laid over the compressed size, so it is laid again over the
        // decoded text.
        window = window_for(cursor, snapshot.end);
        text.decoded = stretch_of(std::move(decoded->bytes), snapshot.end);
        // kKeptTail is two windows of 524,288 bytes plus one, which leaves room for the second
        // look in step 9 and the byte before it.
        text.base = std::max(text.decoded.base, snapshot.end > kKeptTail ? snapshot.end - kKeptTail : 0);
        text.bytes = text.decoded.view(text.base, snapshot.end);
    } else if (window.to > 0) {
        auto const range_start = window.from > look_back ? window.from - look_back : 0;
        if (auto kept = kept_stretch(owner, snapshot, range_start, window.to)) {
            text.decoded = std::move(*kept);
        } else {
            // Decoded again from the start: the stretch kept this time ends
            // at this window, so the pages before it are cut from it too.
            auto const keep_from = std::min(range_start, window.to > kept_bound ? window.to - kept_bound : 0);
            // keep_from lies at or before range_start, so the look-back bytes are kept even if
            // kept_bound is smaller than the range.
            auto decoded = scanner::read_zst_limited(file.get(), 0, snapshot.file_end, keep_from, true, window.to,
                window.to - keep_from, kDecodedLimit);
            if (!decoded)
                return std::unexpected(decode_error(decoded.error()).error());
            page.bytes_read += decoded->compressed_read;
            page.bytes_decoded = decoded->end_offset;
            // A stream that stops short of the window's end is not the text the cursor was made
            // from.
            if (decoded->end_offset != window.to)
                return fail(kChanged);
            text.decoded = stretch_of(std::move(decoded->bytes), window.to);
        }
        text.base = range_start;
        text.bytes = text.decoded.view(range_start, window.to);
    }

    // 6. The file did not change under the read.
    auto again = open_file_status(file.get());
    if (!again)
        return fail(kChanged);
    // The path is resolved anew because the descriptor would go on naming the old file after
    // another was renamed over it. Both the descriptor and the path must fit the snapshot.
    auto fresh_guard = scanner::fsx::new_read_guard(context.home);
    auto resolved_again = scanner::guard_resolve(*fresh_guard, path);
    if (resolved_again.refused)
        return fail(kChanged);
    auto at_path = path_status(resolved_again.resolved);
    if (!at_path)
        return fail(kChanged);
    for (auto const* status : {&*again, &*at_path}) {
        auto status_generation = transcript_generation(tool, session_id, *status, compressed);
        if (!fits_snapshot(*status, status_generation, snapshot))
            return fail(kChanged);
    }
    // A plain file that grew during the read passes the loop above, so its old bytes are hashed
    // once more after the text was taken. A read failure also counts as a change here.
    if (at_path->size != opened->size || !same_times(*at_path, *opened))
        if (!check_fingerprint(snapshot, file.get(), page.bytes_read))
            return fail(kChanged);
    page.after = side_of(*again);
    // Stored after the second examination, so that text from a file that changed meanwhile is not
    // handed to later pages.
    if (compressed && text.decoded.bytes)
        keep_stretch(owner, snapshot, text.decoded);

    // 7. Antigravity's full step texts.
    FullTexts full_texts;
    if (tool == "antigravity")
        full_texts = read_full_step_texts(*context.guard, resolved.resolved, truncated_step_indices(text.bytes));

    // 8. The page's items.
    std::string const prefix = generation_prefix(snapshot.generation);
    bool const newer = cursor && cursor->direction == PageDirection::Newer;
    WindowRequest request {.text = text.bytes,
        .base = text.base,
        .from = window.from,
        .to = window.to,
        .data_end = snapshot.end,
        .newer = newer,
        .source = tool,
        .prefix = prefix,
        .session_id = session_id,
        .full_texts = &full_texts,
        .now_seconds = context.now_seconds};
    auto turns = window_turns(request);

    // 9. A Codex page of only tool output looks once more, further back.
    if (tool == "codex" && !cursor && turns.items.empty() && !turns.limited) {
        // The second look ends where the first began and uses text already in memory. It starts at
        // least one byte after a non-zero text.base, because window_turns reads the byte before
        // its start.
        std::uint64_t const from2
            = std::max(turns.start > kWindowBytes ? turns.start - kWindowBytes : 0, text.base > 0 ? text.base + 1 : 0);
        if (from2 < turns.start) {
            auto second = request;
            second.from = from2;
            second.to = turns.start;
            second.newer = false;
            auto look = window_turns(second);
            if (!look.items.empty()) {
                turns.items = std::move(look.items);
                turns.start = look.start;
                // The end, the ask and the last activity stay those of the first look, so the page
                // spans both ranges.
                turns.limited = look.limited;
            }
        }
    }

    // 10. Model and effort up to the page's end.
    if (turns.end > text.base) {
        // The slice begins at text.base, not at the window, so a run named in the look-back bytes
        // counts too. Records after turns.end belong to a newer page and are left out.
        auto upto = static_cast<std::size_t>(std::min<std::uint64_t>(turns.end - text.base, text.bytes.size()));
        if (auto run = last_run(tool, std::string_view(text.bytes).substr(0, upto)))
            page.run = *run;
    }

    // 11. Cursors.
    if (turns.start != 0) {
        // A start of 0 means that nothing lies before this page, so it gets no older cursor.
        page.older_cursor = seal_cursor(snapshot, turns.start, PageDirection::Older);
        page.earlier = true;
    }
    if (turns.end < snapshot.end)
        page.newer_cursor = seal_cursor(snapshot, turns.end, PageDirection::Newer);

    // 12. The page.
    page.items = std::move(turns.items);
    page.ask = std::move(turns.ask);
    page.last_activity_ms = turns.last_activity_ms;
    page.limited = turns.limited;
    page.ms = context.elapsed_ms();
    return page;
}

} // namespace vorna::transcript
