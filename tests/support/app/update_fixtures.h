#pragma once

// What the update suites make for themselves: a minisign key pair and its
// signatures (libsodium), release archives (.tar.gz, libarchive) with any
// entry a hostile archive might hold, an installed folder, and a fetcher
// that answers from a table.

#include "src/updates/fetch.h"
#include "src/updates/updater.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorna::testing {

class TestSigner {
public:
    TestSigner();
    // The public key as the build keeps it: the base64 of its .pub file.
    std::string public_key() const;
    // The .minisig text of a prehashed signature over bytes.
    std::string sign(std::string_view bytes, std::string_view trusted_comment = "timestamp:1700000000") const;

private:
    std::array<unsigned char, 8> m_key_id {};
    std::array<unsigned char, 32> m_public {};
    std::array<unsigned char, 64> m_secret {};
};

enum class EntryKind { File, Folder, Link, HardLink, Fifo, CharDevice };

struct ArchiveEntry {
    std::string path;
    EntryKind kind = EntryKind::File;
    std::string content = {}; // a file's bytes, or a link's target
    unsigned mode = 0644;
};

// A gzip-compressed tar of the entries, in order.
std::string make_tar_gz(std::vector<ArchiveEntry> const& entries);

// A release archive holding the program "agent-vorna" with the text given,
// a "vorna" beside it and the product facts naming the version.
std::string release_archive(std::string_view program_text, std::string_view version = "1.1.0");

// The product facts of a release, as the build writes them.
std::string product_facts(std::string_view version);

// Answers each address from its table; every other one fails as a name
// that cannot be looked up does. An answer
// past the request's cap is refused as the real fetcher refuses it, after
// the cap's worth of bytes.
class TableFetcher final : public updates::Fetcher {
public:
    void answer(std::string url, updates::Fetched<std::string> body);
    updates::Fetched<std::string> fetch(updates::FetchRequest const& request) override;
    updates::Fetched<std::uint64_t> fetch_to_file(updates::FetchRequest const& request, int fd) override;
    std::vector<std::string> asked() const;
    // Where each answer written to a file went, as the file's path.
    std::vector<std::string> written_to() const;

private:
    updates::Fetched<std::string> answer_of(updates::FetchRequest const& request);

    mutable std::mutex m_lock;
    std::map<std::string, updates::Fetched<std::string>> m_answers;
    std::vector<std::string> m_asked;
    std::vector<std::string> m_written_to;
};

inline constexpr char const* kTestHost = "updates.example.test";
inline constexpr char const* kTestManifest = "https://updates.example.test/agent-vorna/latest.json";

// A manifest offering version with the archive at url, signed by signature.
std::string manifest_text(std::string_view version, std::string_view url, std::string_view signature);

// The world of the update road in a temporary folder: an installed folder
// "lib/dador-vorna" holding the running program, a table fetcher, a key,
// switches and a wall clock the test sets, and the "[vorna] " lines kept.
struct UpdateRig {
    UpdateRig();
    ~UpdateRig();
    UpdateRig(UpdateRig const&) = delete;
    UpdateRig& operator=(UpdateRig const&) = delete;
    updates::UpdateWorld world();
    std::string installed_folder() const;

    std::string root;
    TestSigner signer;
    std::shared_ptr<TableFetcher> fetcher = std::make_shared<TableFetcher>();
    updates::UpdateState state;
    updates::UpdateSwitches switches;
    std::uint64_t now = 1'700'000'000;
    std::vector<std::string> said;
    updates::UnpackOptions unpack;
    updates::ExchangeCall exchange;
    std::size_t archive_cap = updates::kArchiveCap;

    // Puts a release of version on the feed, its archive and signature as given.
    std::string offer(std::string_view version, std::string const& archive, std::string const& signature);
    // The same with the archive signed by the rig's key.
    std::string offer(std::string_view version, std::string const& archive);
};

// Every file below a folder with its bytes (links as "-> target").
std::map<std::string, std::string> folder_contents(std::string const& folder);

} // namespace vorna::testing
