/*
 * Takes a share card from the page as Base64 text, proves it is one of the expected PNG images,
 * and copies or saves it. The request is checked in full before anything is touched. With a test
 * folder set, the export then runs and answers on the calling thread. Otherwise a job posted to
 * the main thread uses the desktop, and a job on the blocking pool waits for its answer through a
 * promise and responds. Both jobs share one copy of the request, so the image bytes are not copied
 * between them.
 */
#include "src/bridge/score_export.h"

#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "src/bridge/helpers.h"
#include "src/state/launch_clock.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::score {

namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<unsigned char, 8> kIendTail = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr std::size_t kStemLimit = 60;

struct CardSize {
    std::uint32_t width;
    std::uint32_t height;
};
// Day; Fortnight and Month; Year.
constexpr std::array<CardSize, 3> kCardSizes = {{{1080, 1080}, {1600, 900}, {3200, 1800}}};

// Returns 0 to 63, or -1 for a character outside the standard alphabet. That includes "=", so
// padding in the middle of a text is refused, as are spaces and line breaks.
int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The caller makes sure four bytes exist from at. The bytes 00 00 04 38 (hex) give 4 * 256 + 56 =
// 1080. The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would
// otherwise extend its sign over the higher bits.
std::uint32_t big_endian_at(std::string const& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Reads without a bounds check, so the caller must know that at + N lies within bytes.
template <std::size_t N>
bool holds_at(std::string const& bytes, std::size_t at, std::array<unsigned char, N> const& expected)
{
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<unsigned char>(bytes[at + i]) != expected[i])
            return false;
    return true;
}

bool is_card_size(std::uint32_t width, std::uint32_t height)
{
    for (auto const& size : kCardSizes)
        if (size.width == width && size.height == height)
            return true;
    return false;
}

std::string not_the_card(std::uint32_t width, std::uint32_t height)
{
    return fmt::format("not the card: a {} \u00d7 {} image", width, height);
}

std::unexpected<std::string> save_failure(int error_number)
{
    return std::unexpected("Could not save the image (" + store::os_error_text(error_number) + ")");
}

// A plain write of the whole file, for the test run's copies.
Result<void> write_plain(std::string const& path, std::string const& bytes)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(store::os_error_text(errno));
    // The result is kept until the descriptor is closed, so a failed write does not leak it.
    auto written = store::write_all(fd, bytes);
    ::close(fd);
    return written;
}

Result<void> make_folders(std::string const& folder)
{
    std::error_code error;
    // A folder that already exists is not an error here, so repeated test exports into the same
    // folder work.
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(store::os_error_text(error.value()));
    return {};
}

struct Request {
    ShareKind kind;
    ShareCard card;
    std::string name;
};

// The first failure is the one reported. The image is decoded last, so a missing argument or an
// unknown kind is answered without that work.
Result<Request> share_request(bridge::Arguments const& args)
{
    auto const kind_word = VORNA_TRY(args.text("kind"));
    auto const png = VORNA_TRY(args.text("png"));
    auto name = VORNA_TRY(args.optional_text("name"));
    auto const kind = VORNA_TRY(share_kind(kind_word));
    auto card = VORNA_TRY(decode_share_card(png));
    return Request {kind, std::move(card), name.value_or("")};
}

// What the main thread's job sends back, exactly once.
using JobAnswer = Result<std::string>;

} // namespace

Result<ShareKind> share_kind(std::string_view word)
{
    if (word == "copy")
        return ShareKind::Copy;
    if (word == "save")
        return ShareKind::Save;
    return std::unexpected(std::string(kUnknownKind));
}

std::string_view share_kind_word(ShareKind kind)
{
    return kind == ShareKind::Copy ? "copy" : "save";
}

Result<ShareCard> decode_share_card(std::string_view base64)
{
    // Padding is optional, and is dropped before the length is compared with a limit that is
    // counted without it.
    while (!base64.empty() && base64.back() == '=')
        base64.remove_suffix(1);
    // Refused by its length before any decoding.
    if (base64.size() > kCardTextLimit)
        return std::unexpected(std::string(kTooLarge));
    ShareCard card;
    // Four characters make three bytes, and the extra 3 covers a last partial group: 6 characters
    // reserve 6 bytes and decode to 4.
    card.png.reserve(base64.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : base64) {
        int const value = base64_value(c);
        if (value < 0)
            return std::unexpected(std::string(kNotWhole));
        // held counts the bits not yet written out and is below 8 again after each character. For
        // "iV" the values are 34 and 21: bits becomes 34 * 64 + 21 = 2197 with 12 held, so the
        // byte is 2197 >> 4 = 137 (0x89) and 4 bits remain. Older bits simply shift out of the
        // unsigned value.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            card.png.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // One character left over carries 6 bits, too few for a byte, so the text was cut. Two or
    // three left over are valid, and their spare bits are ignored.
    if (base64.size() % 4 == 1)
        return std::unexpected(std::string(kNotWhole));

    auto const& png = card.png;
    // 33 bytes are the signature (8) and a full IHDR chunk: length 4, type 4, data 13, checksum 4.
    // The length test must come first, because it keeps the reads at 12, 16 and 20 and the one at
    // the end within the bytes.
    if (png.size() < 33 || !holds_at(png, 0, kPngSignature) || png.compare(12, 4, "IHDR") != 0)
        return std::unexpected(std::string(kNotAPng));
    card.width = big_endian_at(png, 16);
    card.height = big_endian_at(png, 20);
    bool const ends_whole = holds_at(png, png.size() - kIendTail.size(), kIendTail);
    // The byte count is still needed after the text limit: 22,369,623 characters decode to
    // 16,777,217 bytes, one over kCardByteLimit. The three failures share one message, so a card
    // of the right size that was cut short is also reported by its width and height.
    if (!is_card_size(card.width, card.height) || png.size() > kCardByteLimit || !ends_whole)
        return std::unexpected(not_the_card(card.width, card.height));
    return card;
}

std::string card_file_stem(std::string_view name)
{
    // One ending is removed, before the length is measured. "week-1.png" gives "week-1", while
    // "a.png.png" leaves "a.png", whose dot sends it to the default. With no dot or slash
    // accepted, the stem cannot lead out of the folder it is joined to.
    if (name.ends_with(".png"))
        name.remove_suffix(4);
    if (name.empty() || name.size() > kStemLimit)
        return std::string(kDefaultStem);
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return std::string(kDefaultStem);
    return std::string(name);
}

std::string share_outcome_text(ShareOutcome const& outcome)
{
    // The ordered type keeps the order of insertion; the plain json type would sort the keys.
    nlohmann::ordered_json value;
    value["state"] = outcome.state;
    value["bytes"] = outcome.bytes;
    value["width"] = outcome.width;
    value["height"] = outcome.height;
    value["test"] = outcome.test;
    return value.dump();
}

Result<void> save_card_file(std::string const& target, std::string const& png)
{
    std::filesystem::path const path(target);
    // A bare "card.png" has no parent and is refused here, while "/tmp/" has a parent but no file
    // name and is refused below.
    if (!path.has_parent_path() || path.parent_path().empty())
        return std::unexpected(std::string(kNoFolder));
    auto const name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !scanner::text::is_valid_utf8(name))
        return std::unexpected(std::string(kNoFileName));
    // The folder was chosen in the file chooser: one that went away since
    // is not made again.
    struct stat folder {};
    if (::stat(path.parent_path().c_str(), &folder) != 0)
        return save_failure(errno);
    // stat succeeded, so errno says nothing useful and the error number is supplied by hand.
    if (!S_ISDIR(folder.st_mode))
        return save_failure(ENOTDIR);
    if (auto written = store::write_file_atomic(target, png, 0644); !written)
        return std::unexpected("Could not save the image (" + written.error() + ")");
    return {};
}

Result<std::string> save_or_copy_card(platform::CardExport& desk, ShareKind kind, ShareCard const& card,
    std::string const& name, config::RunMode mode, platform::AskingWindow const& asking)
{
    if (kind == ShareKind::Copy) {
        if (mode != config::RunMode::Real) {
            platform::guard_refuse(platform::GuardAction::Clipboard);
            return std::unexpected(std::string(bridge::kNotInATestRun));
        }
        if (!desk.copy_png(card.png))
            return std::unexpected(std::string(kCouldNotCopy));
        return std::string("copied");
    }
    // The docked pop-down stays open while its chooser has the focus, and
    // has it back a moment after the chooser goes.
    lib::set_chooser_open(true);
    auto const target = desk.choose_png_target(asking, card_file_stem(name) + ".png");
    // Called before the answer is looked at, so a cancelled chooser and a failed save also clear
    // the flag.
    lib::clear_chooser_open_later();
    // Closing the chooser without a choice is a normal outcome, answered as a state and not as an
    // error.
    if (!target || target->empty())
        return std::string("cancelled");
    VORNA_TRY(save_card_file(*target, card.png));
    return std::string("saved");
}

Result<ShareOutcome> export_score_image(ShareKind kind, ShareCard const& card, std::string const& name,
    std::string const& cache_dir, std::string const& fake_log)
{
    if (kind == ShareKind::Save) {
        VORNA_TRY(make_folders(cache_dir));
        auto const folder = std::filesystem::path(cache_dir);
        VORNA_TRY(write_plain((folder / "score-export.png").string(), card.png));
        VORNA_TRY(write_plain((folder / ("score-export-" + card_file_stem(name) + ".png")).string(), card.png));
    }
    // Comes after the files, so a save whose write failed leaves no line in the log.
    VORNA_TRY(bridge::append_fake_log(fake_log,
        nlohmann::json {{"score_export", share_kind_word(kind)}, {"bytes", card.png.size()}, {"width", card.width},
            {"height", card.height}}));
    return ShareOutcome {kind == ShareKind::Copy ? "copied" : "saved", card.png.size(), card.width, card.height, true};
}

void export_share_card(lib::AppHandle& app, bridge::Runtime& runtime, bridge::Arguments const& args,
    platform::AskingWindow asking, bridge::Responder respond)
{
    auto request = share_request(args);
    if (!request) {
        respond(std::unexpected(request.error()));
        return;
    }
    auto const state = app.states.app();
    if (state->run_config.test_root) {
        auto outcome = export_score_image(request->kind, request->card, request->name, state->cache_dir,
            bridge::fake_sender_log_path(*state));
        respond(outcome ? Result<bridge::Answer>(bridge::JsonAnswer {share_outcome_text(*outcome)})
                        : std::unexpected(outcome.error()));
        return;
    }

    // The card moves into the main thread's job. The promise is the job's
    // one answer and lives only in the job, so a job dropped unrun breaks it.
    auto shared = std::make_shared<Request>(std::move(*request));
    auto promise = std::make_shared<std::promise<JobAnswer>>();
    // Promises and futures cannot be copied, but the callable given to spawn_blocking must be, so
    // they are held through shared pointers.
    auto answer = std::make_shared<std::future<JobAnswer>>(promise->get_future());
    auto const mode = config::run_mode();
    // Captured by reference below, so the desktop object must outlive the posted job.
    auto& desk = app.platform.card_export();
    app.platform.app().post([shared, promise, &desk, mode, asking = std::move(asking)] {
        promise->set_value(save_or_copy_card(desk, shared->kind, shared->card, shared->name, mode, asking));
    });
    // Leaves the job as the promise's owner. Were this reference still held while the waiting job
    // ran, a dropped job would not break the promise and the wait would go on.
    promise.reset();
    runtime.spawn_blocking([shared, answer, respond = std::move(respond)] {
        // Starts as the closed-channel error and keeps it when get() throws for a broken promise,
        // so the page is still answered.
        JobAnswer state_word = std::unexpected(std::string(kChannelClosed));
        try {
            state_word = answer->get();
        } catch (std::future_error const&) {
        }
        if (!state_word) {
            respond(std::unexpected(state_word.error()));
            return;
        }
        // Size and dimensions come from the request, so a "cancelled" answer carries them too.
        ShareOutcome const outcome {*state_word, shared->card.png.size(), shared->card.width, shared->card.height,
            false};
        lib::log_line(fmt::format("share card: {} ({} bytes)", outcome.state, outcome.bytes));
        respond(bridge::JsonAnswer {share_outcome_text(outcome)});
    });
}

} // namespace vorna::score
