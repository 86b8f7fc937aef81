/*
 * Fetches one HTTPS answer with libcurl and hands its body on piece by piece, either into a string
 * or into an open file. Both public fetches go through one private routine that sets up a handle,
 * runs the transfer and then sorts the outcome into a kind of trouble. While curl runs, it calls
 * back to deliver bytes and to ask whether to stop; the callbacks leave their findings in a shared
 * body record, which is read once the transfer has ended.
 */
#include "src/updates/fetch.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace vorna::updates {

namespace {

constexpr long kMaxRedirects = 5;

// Where an answer's bytes go as they arrive: counted against the cap and
// handed on, so that an answer is refused the moment it passes the cap.
struct Body {
    std::size_t cap = 0;
    // Bytes already handed on; it never passes cap, which the subtraction in take_bytes relies on.
    std::size_t count = 0;
    bool over_cap = false;
    std::function<Result<void>(std::string_view)> put;
    // Kept here because curl reports just a write error when take_bytes ends the transfer.
    std::string put_failure;
};

std::size_t take_bytes(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& body = *static_cast<Body*>(user);
    auto const length = size * count;
    // Comparing with the room left avoids an overflowing sum. With cap 100 and count 90, a block
    // of 10 passes and one of 11 is refused whole, before put sees any of it.
    if (length > body.cap - body.count) {
        body.over_cap = true;
        return 0; // ends the transfer
    }
    if (auto put = body.put({data, length}); !put) {
        body.put_failure = put.error();
        return 0;
    }
    body.count += length;
    return length;
}

Result<void> write_all(int fd, std::string_view bytes)
{
    // One write may take fewer bytes than offered, so the rest is offered again; an interrupted
    // call is simply repeated.
    while (!bytes.empty()) {
        auto const put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail(std::string("cannot write the download: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

// A nonzero answer makes curl end with CURLE_ABORTED_BY_CALLBACK, which trouble_of files under
// Other.
int stop_when_asked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::stop_token const*>(user)->stop_requested() ? 1 : 0;
}

// The host part of an address, or an empty string when curl cannot parse it. The part is curl's
// allocation, so it is copied and then released with curl_free.
std::string host_of(std::string const& url)
{
    CURLU* parsed = curl_url();
    std::string host;
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return host;
}

// The kind of a transfer that ended without an answer. A name that cannot
// be looked up or a network that cannot be sent on means this computer is
// offline; whatever else went wrong on the way (refused, timed out, the
// certificate refused, the connection cut) means the server was not reached.
FetchTrouble trouble_of(CURLcode code, long os_errno)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FetchTrouble::NoNetwork;
    case CURLE_COULDNT_CONNECT:
        // A failed connect is ambiguous, so the system's errno decides: ENETUNREACH means no
        // network, while ECONNREFUSED means the server was not reached.
        return os_errno == ENETUNREACH || os_errno == ENETDOWN ? FetchTrouble::NoNetwork
                                                                : FetchTrouble::ServerUnreachable;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_URL_MALFORMAT:
    case CURLE_ABORTED_BY_CALLBACK:
        return FetchTrouble::Other;
    default:
        return FetchTrouble::ServerUnreachable;
    }
}

void init_curl_once()
{
    // Global setup belongs to the whole process, so fetchers made on several threads share one run
    // of it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each call works on its own curl handle and body record; the trust settings are the state that
// calls share, and they are just read.
class CurlFetcher final : public Fetcher {
public:
    explicit CurlFetcher(HttpsTrust trust) : m_trust(std::move(trust)) { init_curl_once(); }

    Fetched<std::string> fetch(FetchRequest const& request) override
    {
        std::string bytes;
        auto const done = perform(request, [&bytes](std::string_view more) -> Result<void> {
            bytes.append(more);
            return {};
        });
        // Bytes gathered before a failure are dropped with the local string.
        if (!done)
            return std::unexpected(done.error());
        return bytes;
    }

    // The descriptor stays the caller's: it is written from its current position and not closed
    // here.
    Fetched<std::uint64_t> fetch_to_file(FetchRequest const& request, int fd) override
    {
        return perform(request, [fd](std::string_view more) { return write_all(fd, more); });
    }

private:
    // One GET whose body goes to put as it arrives; the count of its bytes.
    Fetched<std::uint64_t> perform(FetchRequest const& request, std::function<Result<void>(std::string_view)> put)
    {
        CURL* curl = curl_easy_init();
        if (!curl)
            return fetch_failed(FetchTrouble::Other, "the HTTPS client could not start");
        // Curl keeps bare pointers to this record, to error_text and to request.stop, so all three
        // must outlive the transfer.
        Body body {.cap = request.max_bytes, .put = std::move(put), .put_failure = {}};
        char error_text[CURL_ERROR_SIZE] = {};
        curl_slist* headers = nullptr;
        if (!request.accept.empty())
            headers = curl_slist_append(headers, ("Accept: " + request.accept).c_str());
        curl_slist* connect_to = nullptr;
        for (auto const& entry : m_trust.connect_to)
            connect_to = curl_slist_append(connect_to, entry.c_str());

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
        // Refuses an answer whose announced length is too large before its body arrives;
        // take_bytes enforces the cap when no length is announced.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "dador-vorna-updater");
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_bytes);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stop_when_asked);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.stop);
        // Without this, curl leaves the progress callback uncalled and a stop request would go
        // unnoticed.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        if (headers)
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (connect_to)
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
        if (m_trust.ca_file)
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_trust.ca_file->c_str());
        if (m_trust.name_lookup_url)
            curl_easy_setopt(curl, CURLOPT_DOH_URL, m_trust.name_lookup_url->c_str());

        auto const code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        long os_errno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        // The address belongs to the handle, so it is copied before the cleanup frees it.
        std::string const landed = effective ? effective : "";
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        curl_slist_free_all(connect_to);

        // The cap and put failures are looked at before the general code: both end the transfer as
        // a write error, which trouble_of would report as an unreachable server.
        if (body.over_cap || code == CURLE_FILESIZE_EXCEEDED)
            return fetch_failed(FetchTrouble::AnswerNotUnderstood,
                "the answer of " + request.url + " is larger than " + std::to_string(request.max_bytes) + " bytes");
        if (!body.put_failure.empty())
            return fetch_failed(FetchTrouble::Other, body.put_failure);
        if (code != CURLE_OK)
            return fetch_failed(
                trouble_of(code, os_errno), std::string(error_text[0] ? error_text : curl_easy_strerror(code)));
        // Judged after redirects have been followed, when put may already have received the body;
        // a caller must discard those bytes on failure.
        if (host_of(landed) != host_of(request.url))
            return fetch_failed(FetchTrouble::ServerUnreachable, "the update server sent the request to another host");
        // Curl counts a 404 as a finished transfer, so the status needs its own check.
        if (status < 200 || status > 299)
            return fetch_failed(
                FetchTrouble::ServerUnreachable, "Download request failed with status: " + std::to_string(status));
        return body.count;
    }

    HttpsTrust m_trust;
};

} // namespace

std::shared_ptr<Fetcher> https_fetcher(HttpsTrust trust)
{
    return std::make_shared<CurlFetcher>(std::move(trust));
}

} // namespace vorna::updates
