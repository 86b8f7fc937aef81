/*
 * Makes signed releases and an installed folder for the update suites, and answers their downloads
 * from memory. TestSigner writes keys and signatures in minisign's text formats, make_tar_gz()
 * packs entries, and TableFetcher returns what was stored for an address while recording what was
 * asked. UpdateRig joins them: offer() puts a manifest and its archive into the fetcher, and
 * world() hands the updater that fetcher, the matching public key and the folder to replace. A
 * suite therefore calls offer() before it runs the updater on the world.
 */
#include "tests/support/app/update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vorna::testing {

namespace {

// sodium_base64_encoded_len counts the terminating zero: 3 bytes need 5 characters of room, and 4
// are left after the resize.
std::string base64(unsigned char const* bytes, std::size_t size)
{
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

std::string base64(std::string_view text)
{
    return base64(reinterpret_cast<unsigned char const*>(text.data()), text.size());
}

// Prints the id from its last byte to its first, as minisign shows a little-endian number: the
// bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
std::string key_id_hex(std::array<unsigned char, 8> const& id)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto i = id.size(); i-- > 0;) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

} // namespace

TestSigner::TestSigner()
{
    // sodium_init() returns 1 when the library is already set up, so a second signer in the same
    // process passes; a negative result means that it cannot be used.
    if (sodium_init() < 0)
        std::abort();
    randombytes_buf(m_key_id.data(), m_key_id.size());
    crypto_sign_keypair(m_public.data(), m_secret.data());
}

std::string TestSigner::public_key() const
{
    // The key line holds 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all, which make 56
    // base64 characters. The whole two-line file is then encoded once more.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<char const*>(m_key_id.data()), m_key_id.size());
    raw.append(reinterpret_cast<char const*>(m_public.data()), m_public.size());
    auto const file = "untrusted comment: minisign public key " + key_id_hex(m_key_id) + "\n" + base64(raw) + "\n";
    return base64(file);
}

std::string TestSigner::sign(std::string_view bytes, std::string_view trusted_comment) const
{
    // The signature covers the unkeyed 64-byte BLAKE2b digest, not the bytes themselves. The "ED"
    // below marks this prehashed form, where the public key carries "Ed".
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest {};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
        bytes.size(), nullptr, 0);
    std::array<unsigned char, 64> signature {};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), m_secret.data());
    std::string raw = "ED";
    raw.append(reinterpret_cast<char const*>(m_key_id.data()), m_key_id.size());
    raw.append(reinterpret_cast<char const*>(signature.data()), signature.size());
    // The second signature covers the 64 raw bytes of the first followed by the comment's text,
    // without the "trusted comment: " label. Changing the comment alone thus breaks this signature
    // and leaves the first one valid.
    std::string signed_comment(reinterpret_cast<char const*>(signature.data()), signature.size());
    signed_comment += trusted_comment;
    std::array<unsigned char, 64> global {};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<unsigned char const*>(signed_comment.data()),
        signed_comment.size(), m_secret.data());
    return "untrusted comment: signature from the suite's key\n" + base64(raw) + "\ntrusted comment: "
        + std::string(trusted_comment) + "\n" + base64(global.data(), global.size()) + "\n";
}

// Paths, modes and link targets go to libarchive as given, with no checks here, so a suite can
// build archives that an updater ought to refuse. The string that collects the output is declared
// before the writer and so outlives it.
std::string make_tar_gz(std::vector<ArchiveEntry> const& entries)
{
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    // No padding after the gzip stream, as gzip itself writes a release: the
    // archive ends with the stream's trailer.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    archive_write_open(
        writer.get(), &out, nullptr,
        [](archive*, void* user, void const* data, std::size_t size) -> la_ssize_t {
            // Returning the full size tells libarchive that the whole block was taken; a smaller
            // count would make it offer the rest again.
            static_cast<std::string*>(user)->append(static_cast<char const*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (auto const& item : entries) {
        // A fresh entry for each item keeps a link target or device number from carrying over to
        // the next one.
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.kind) {
        case EntryKind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The tar header states the size ahead of the data, so it must be set before the
            // header is written. The other kinds have no data: links use content as their target,
            // and folders, fifos and devices ignore it.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case EntryKind::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case EntryKind::Link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        case EntryKind::HardLink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A hard link is a regular file entry with a target, which sets it apart from the
            // symbolic link above.
            archive_entry_set_hardlink(entry.get(), item.content.c_str());
            break;
        case EntryKind::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        case EntryKind::CharDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        }
        archive_write_header(writer.get(), entry.get());
        if (item.kind == EntryKind::File)
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing sends the end of the tar and the gzip trailer through the callback, so it has to
    // happen before out is returned.
    archive_write_close(writer.get());
    return out;
}

std::string product_facts(std::string_view version)
{
    return nlohmann::json {{"identifier", "dev.dadorvorna.vorna"}, {"name", "Dador Vorna"},
               {"version", std::string(version)}}
               .dump()
        + "\n";
}

std::string release_archive(std::string_view program_text, std::string_view version)
{
    // The "share" folder comes before the file inside it, since entries are packed in the order
    // listed.
    return make_tar_gz({
        {.path = "agent-vorna", .content = std::string(program_text), .mode = 0755},
        {.path = "vorna", .content = "#!/bin/sh\necho vorna\n", .mode = 0755},
        {.path = "product.json", .content = product_facts(version), .mode = 0644},
        {.path = "share", .kind = EntryKind::Folder, .mode = 0755},
        {.path = "share/facts.json", .content = "{}", .mode = 0644},
    });
}

void TableFetcher::answer(std::string url, updates::Fetched<std::string> body)
{
    std::lock_guard lock(m_lock);
    // A later answer for the same address replaces the earlier one, which lets a suite change the
    // feed between two checks.
    m_answers.insert_or_assign(std::move(url), std::move(body));
}

// Callers must hold m_lock, because this changes m_asked and reads m_answers. The address is
// recorded before the lookup, so asked() also lists requests that fail, and repeats stay in the
// list.
updates::Fetched<std::string> TableFetcher::answer_of(updates::FetchRequest const& request)
{
    m_asked.push_back(request.url);
    auto found = m_answers.find(request.url);
    if (found == m_answers.end())
        return updates::fetch_failed(updates::FetchTrouble::NoNetwork, "Could not resolve host");
    return found->second;
}

updates::Fetched<std::string> TableFetcher::fetch(updates::FetchRequest const& request)
{
    std::lock_guard lock(m_lock);
    return answer_of(request);
}

updates::Fetched<std::uint64_t> TableFetcher::fetch_to_file(updates::FetchRequest const& request, int fd)
{
    using updates::FetchTrouble;
    std::lock_guard lock(m_lock);
    auto const body = answer_of(request);
    if (!body)
        return std::unexpected(body.error());
    std::error_code error;
    // The descriptor's link under /proc gives the path of the file being written. It is noted
    // before the write, so a download that fails later is still listed, while a request without a
    // body has already returned.
    m_written_to.push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string());
    // With a cap of 10 and a body of 15 bytes, the first 10 are written and the request is then
    // refused; a body of exactly 10 succeeds. The caller is thus left with a partial file to deal
    // with.
    auto const kept = std::string_view(*body).substr(0, request.max_bytes);
    if (::write(fd, kept.data(), kept.size()) != static_cast<ssize_t>(kept.size()))
        return updates::fetch_failed(FetchTrouble::Other, "cannot write the download");
    if (body->size() > request.max_bytes)
        return updates::fetch_failed(FetchTrouble::AnswerNotUnderstood,
            "the answer of " + request.url + " is larger than " + std::to_string(request.max_bytes) + " bytes");
    return body->size();
}

std::vector<std::string> TableFetcher::written_to() const
{
    // The list is copied under the lock, so a suite can look at it while another thread is
    // fetching.
    std::lock_guard lock(m_lock);
    return m_written_to;
}

std::vector<std::string> TableFetcher::asked() const
{
    std::lock_guard lock(m_lock);
    return m_asked;
}

std::string manifest_text(std::string_view version, std::string_view url, std::string_view signature)
{
    nlohmann::json manifest;
    manifest["version"] = std::string(version);
    manifest["notes"] = "Fixes";
    manifest["pub_date"] = "2026-12-01T00:00:00Z";
    // The platform key comes from the same call as the feed target in UpdateRig::world(), so the
    // two agree on whichever target the suite runs.
    manifest["platforms"][updates::linux_target()] = {{"url", std::string(url)}, {"signature", std::string(signature)}};
    return manifest.dump();
}

namespace {

std::string make_rig_root()
{
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    std::string pattern = "/var/tmp/vorna-updates-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

} // namespace

// root is the first member and is set before the body runs, which installed_folder() depends on.
// The files stand for an installed version 1.0.0, the same version that world() reports as
// running.
UpdateRig::UpdateRig() : root(make_rig_root())
{
    std::filesystem::create_directories(installed_folder() + "/share");
    std::ofstream(installed_folder() + "/agent-vorna") << "old program";
    std::filesystem::permissions(installed_folder() + "/agent-vorna", std::filesystem::perms(0755));
    std::ofstream(installed_folder() + "/share/facts.json") << "{\"version\":\"1.0.0\"}";
    std::ofstream(installed_folder() + "/product.json") << product_facts("1.0.0");
}

UpdateRig::~UpdateRig()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string UpdateRig::installed_folder() const
{
    return root + "/lib/dador-vorna";
}

updates::UpdateWorld UpdateRig::world()
{
    return {
        .feed = {.host = kTestHost, .public_key = signer.public_key(), .target = updates::linux_target()},
        .fetcher = fetcher,
        .current_version = "1.0.0",
        .installed_folder = installed_folder(),
        .switches = [this] { return switches; },
        .wall_secs = [this] { return now; },
        .say = [this](std::string_view line) { said.emplace_back(line); },
        .unpack = unpack,
        .exchange = exchange,
        .archive_cap = archive_cap,
    };
}

std::string UpdateRig::offer(std::string_view version, std::string const& archive, std::string const& signature)
{
    // Version "1.1.0" gives a file name of "dador-vorna-1.1.0-", the target and ".tar.gz". A
    // second offer replaces the manifest, but an archive of another version stays available at its
    // own address.
    auto const url = "https://" + std::string(kTestHost) + "/agent-vorna/releases/dador-vorna-" + std::string(version)
        + "-" + updates::linux_target() + ".tar.gz";
    fetcher->answer(kTestManifest, manifest_text(version, url, signature));
    fetcher->answer(url, archive);
    return url;
}

std::string UpdateRig::offer(std::string_view version, std::string const& archive)
{
    return offer(version, archive, signer.sign(archive));
}

// A folder that cannot be opened gives an empty map, and an error during the walk ends it with
// what was gathered so far. Folders appear with a trailing slash and an empty value, such as
// "share/"; fifos and devices are left out.
std::map<std::string, std::string> folder_contents(std::string const& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        auto const relative = it->path().lexically_relative(folder).string();
        // Links are tested first because the other two checks follow them, and would record a link
        // as the file or folder it points to.
        if (it->is_symlink())
            out[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            out[relative] = bytes.str();
        } else if (it->is_directory())
            out[relative + "/"] = "";
    }
    return out;
}

} // namespace vorna::testing
