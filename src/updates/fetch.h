#pragma once

// Fetching from the update server: one GET over HTTPS, its answer whole in
// memory or written to a file as it arrives, refused as soon as it passes a
// cap. The check and the install reach the network only
// through a Fetcher, so the suites can stand one in.

#include "engine/foundations/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vorna::updates {

struct FetchRequest {
    std::string url;
    std::string accept; // the Accept header; none when empty
    std::size_t max_bytes = 1 << 20;
    std::chrono::seconds timeout {30};
    std::stop_token stop = {}; // ends the transfer when the run ends
};

// What kind of failure kept an answer away, so that the person can be
// told why in plain words: this computer has no network (no name could be
// looked up, no network to send on), the server could not be reached or
// would not answer (refused, timed out, its certificate refused, an error
// status), or it answered something that is not what was asked for.
enum class FetchTrouble { NoNetwork, ServerUnreachable, AnswerNotUnderstood, Other };

// A failed fetch: its kind, and the client's own text for the log.
struct FetchFailure {
    FetchTrouble trouble = FetchTrouble::Other;
    std::string message;
    bool operator==(FetchFailure const&) const = default;
};

template <class T>
using Fetched = std::expected<T, FetchFailure>;

inline std::unexpected<FetchFailure> fetch_failed(FetchTrouble trouble, std::string message)
{
    return std::unexpected(FetchFailure {trouble, std::move(message)});
}

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The body of a 2xx answer, or why there is none.
    [[nodiscard]] virtual Fetched<std::string> fetch(FetchRequest const& request) = 0;
    // The body of a 2xx answer written to an open file as it arrives: the
    // count of its bytes, or why there is none (the file then holds what
    // came before the failure, never more than the cap).
    [[nodiscard]] virtual Fetched<std::uint64_t> fetch_to_file(FetchRequest const& request, int fd) = 0;
};

// Whom the HTTPS fetcher trusts, where it connects and how it looks names
// up. The program always uses the system's certificate authorities, the
// real address and the system's resolver; the suites give their own
// authority, send the feed's host to a local port ("host:443:127.0.0.1:port",
// as curl's connect-to reads it) and may look names up over DNS-over-HTTPS
// at a local address, so that a failed lookup needs no network.
struct HttpsTrust {
    std::optional<std::string> ca_file;
    std::vector<std::string> connect_to;
    std::optional<std::string> name_lookup_url;
};

// A fetcher on libcurl: https only, redirects too and only to the same
// host; the peer's certificate and its host name verified.
std::shared_ptr<Fetcher> https_fetcher(HttpsTrust trust = {});

} // namespace vorna::updates
