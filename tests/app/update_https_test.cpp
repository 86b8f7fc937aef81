// The update road over real HTTPS: a local server on 127.0.0.1 with a
// certificate authority the suite makes (openssl), serving the manifest and
// a signed release; the program's fetcher trusts only that authority and
// sends the feed's host to the server's port.

#include "src/updates/fetch.h"
#include "src/updates/updater.h"
#include "tests/support/app/update_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

#include "engine/foundations/fsx.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vorna::updates {
namespace {

using namespace std::chrono_literals;

// Serves the files of a folder; every request for broken.example.test is
// answered with a server error; /moved answers a redirect to plain http and
// /elsewhere one to another host; a name ending in endless.tar.gz answers
// bytes without end, and one ending in huge.tar.gz announces 700 MB and
// sends the same. Ends when its input closes.
constexpr char const* kServer = R"JS(
const https = require('https'), fs = require('fs'), path = require('path');
const [root, key, cert] = process.argv.slice(2);
const chunk = Buffer.alloc(1 << 16, 120);
function endless(res, headers) {
  res.writeHead(200, headers);
  res.on('error', () => {});
  const more = () => { while (!res.destroyed && res.write(chunk)) {} };
  res.on('drain', more);
  more();
}
const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
  if ((req.headers.host || '').startsWith('broken.')) { res.writeHead(500); return res.end('oops'); }
  if (req.url === '/moved') { res.writeHead(302, { Location: 'http://updates.example.test/agent-vorna/latest.json' }); return res.end(); }
  if (req.url === '/elsewhere') { res.writeHead(302, { Location: 'https://localhost/agent-vorna/latest.json' }); return res.end(); }
  if (req.url.endsWith('endless.tar.gz')) return endless(res, {});
  if (req.url.endsWith('huge.tar.gz')) return endless(res, { 'Content-Length': String(700 << 20) });
  const file = path.join(root, path.normalize(req.url));
  if (!file.startsWith(root) || !fs.existsSync(file)) { res.writeHead(404); return res.end('no'); }
  res.writeHead(200); res.end(fs.readFileSync(file));
});
server.listen(0, '127.0.0.1', () => console.log('listening ' + server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)JS";

// Shared ground for the tests over real HTTPS. gtest builds a fresh object for each test, so each
// one has its own authority, folder and server process, and nothing published by one test is seen
// by the next.
class UpdateHttpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shell's status is not zero when either command is absent. GTEST_SKIP returns from
        // SetUp, and gtest then leaves the test body out.
        if (std::system("command -v openssl >/dev/null && command -v node >/dev/null") != 0)
            GTEST_SKIP() << "openssl or node is missing";
        // The key and the certificate must exist before node starts, because the script reads both
        // while it creates the server.
        make_authority();
        tree.write("server.js", kServer);
        tree.mkdir("www/agent-vorna/releases");
        // The arguments after the script's name are read in the order root, key, certificate.
        // Going through env lets node be found on the PATH.
        auto started = testing::ChildProcess::start({"/usr/bin/env", "node", tree.path("server.js"), tree.path("www"),
            tree.path("server.key"), tree.path("server.crt")});
        ASSERT_TRUE(started) << started.error();
        server.emplace(std::move(*started));
        // The script prints its line only once it listens, so waiting for it keeps a test from
        // connecting too early. The server asks for port 0, which makes the kernel pick a free
        // one, and this line is how the suite learns which.
        auto line = server->read_line(20s);
        ASSERT_TRUE(line && line->starts_with("listening ")) << line.value_or("no line");
        // "listening " is ten characters long, so "listening 40123" leaves "40123".
        port = line->substr(10);
    }

    // Makes two authorities: one that signs the server's certificate, and a stranger that signs
    // nothing the server uses.
    void make_authority()
    {
        // Runs a command inside the tree's folder, so the file names below can be relative, and
        // gives back the raw status, where 0 means success.
        auto const run = [&](std::string const& command) {
            return std::system(("cd '" + tree.root() + "' && " + command + " >/dev/null 2>&1").c_str());
        };
        // A client compares the host with these names. localhost is among them so that the
        // redirect to it would pass the certificate check, and its refusal can only come from the
        // rule about hosts.
        tree.write("san.ext", "subjectAltName=DNS:updates.example.test,DNS:broken.example.test,DNS:localhost\n");
        // With -nodes the key is written without a passphrase, so no command stops to ask for one.
        ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Suite CA' -keyout ca.key -out ca.crt"), 0);
        ASSERT_EQ(run("openssl req -newkey rsa:2048 -nodes -subj '/CN=updates.example.test' -keyout server.key -out server.csr"), 0);
        // The names are handed over here with -extfile, at the moment of signing, since the
        // request made above does not carry them.
        ASSERT_EQ(run("openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.crt"), 0);
        ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Stranger' -keyout other.key -out other.crt"), 0);
    }

    // Builds the trust for a fetcher. The port is known only after SetUp has read it, so this
    // cannot be called earlier. Naming other.crt gives a client that does not know the server's
    // authority.
    HttpsTrust trust(std::string const& ca = "ca.crt")
    {
        return {.ca_file = tree.path(ca),
            .connect_to = {"updates.example.test:443:127.0.0.1:" + port, "broken.example.test:443:127.0.0.1:" + port,
                "localhost:443:127.0.0.1:" + port},
            .name_lookup_url = std::nullopt};
    }

    // Puts a file under the folder the server answers from. The server reads the file at the time
    // of the request, so publishing after it has started works. The stream creates no folders: the
    // parent has to exist, as SetUp arranges for the releases folder.
    void publish(std::string const& relative, std::string const& bytes)
    {
        std::ofstream(tree.path("www/" + relative), std::ios::binary) << bytes;
    }

    // Declared before the server, so it is destroyed after it and the folder outlives the process
    // object that serves from it.
    testing::TempTree tree;
    // Empty until SetUp has made the certificates, because the process cannot start without them.
    std::optional<testing::ChildProcess> server;
    std::string port;
};

TEST_F(UpdateHttpsTest, ChecksDownloadsVerifiesAndInstalls)
{
    testing::UpdateRig rig;
    auto const archive = testing::release_archive("the new program", "1.2.0");
    auto const url = std::string("https://updates.example.test/agent-vorna/releases/dador-vorna-1.2.0.tar.gz");
    // The signature travels in the manifest and covers the archive's bytes, so the same string
    // must be signed here and published below.
    publish("agent-vorna/latest.json", testing::manifest_text("1.2.0", url, rig.signer.sign(archive)));
    publish("agent-vorna/releases/dador-vorna-1.2.0.tar.gz", archive);
    rig.fetcher.reset();
    auto world = rig.world();
    // From here on both the check and the install go through the real client to the local server.
    world.fetcher = https_fetcher(trust());

    auto const status = check_for_update(world, rig.state, false);
    ASSERT_EQ(status, status_available("1.0.0", "1.2.0")) << (rig.said.empty() ? "" : rig.said.back());
    auto installed = install_update_quietly(world, rig.state, "1.2.0", false);
    ASSERT_TRUE(installed) << installed.error() << " " << (rig.said.empty() ? "" : rig.said.back());
    EXPECT_EQ(*installed, "1.2.0");
    EXPECT_EQ(testing::read_all(rig.installed_folder() + "/agent-vorna"), "the new program");
    // The feed still offers 1.2.0 and the running program is still 1.0.0, yet the answer is now
    // "installed" and no longer "available": the install is remembered between the calls.
    EXPECT_EQ(check_for_update(world, rig.state, false), status_installed("1.0.0", "1.2.0"));
}

TEST_F(UpdateHttpsTest, TheFetcherRefusesWhatItCannotTrust)
{
    // 4096 bytes lie between the two caps used below, 1000 and 1048576. They need not be a
    // manifest, since the fetcher hands bytes on without reading them.
    publish("agent-vorna/latest.json", std::string(4096, 'x'));
    std::string const base = "https://updates.example.test";
    // The error is compared by a part of its text, and the kind of trouble exactly, as the kind
    // decides what the person is told.
    struct Case {
        char const* name;
        std::string ca;
        std::string path;
        std::size_t cap;
        std::string error_part;
        FetchTrouble trouble;
    };
    auto const unreached = FetchTrouble::ServerUnreachable;
    // Only the answer over the cap counts as not understood; a failed certificate, a refused
    // redirect and a 404 count as an unreachable server.
    Case const cases[] = {
        {"another authority", "other.crt", "/agent-vorna/latest.json", 1 << 20, "certificate", unreached},
        {"a redirect to http", "ca.crt", "/moved", 1 << 20, "http", unreached},
        {"a redirect to another host", "ca.crt", "/elsewhere", 1 << 20, "another host", unreached},
        {"an answer over the cap", "ca.crt", "/agent-vorna/latest.json", 1000, "larger than 1000 bytes",
            FetchTrouble::AnswerNotUnderstood},
        {"a missing file", "ca.crt", "/agent-vorna/nothing.json", 1 << 20, "Download request failed with status: 404",
            unreached},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto fetched = https_fetcher(trust(c.ca))->fetch({.url = base + c.path, .accept = "", .max_bytes = c.cap,
            .timeout = std::chrono::seconds(20)});
        ASSERT_FALSE(fetched);
        EXPECT_NE(fetched.error().message.find(c.error_part), std::string::npos) << fetched.error().message;
        EXPECT_EQ(fetched.error().trouble, c.trouble);
    }
    // The same file with the right authority and a large enough cap does arrive, which shows that
    // the refusals above come from what each case changed.
    auto fetched = https_fetcher(trust())->fetch({.url = base + "/agent-vorna/latest.json", .accept = "application/json",
        .max_bytes = 1 << 20, .timeout = std::chrono::seconds(20)});
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->size(), 4096u);
}

// A port of 127.0.0.1 that refuses every connection: bound, so that no one
// else takes it while the suite runs, and never listening.
class RefusingPort {
public:
    RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Zeroed, so the port asked for is 0 and the kernel chooses a free one; getsockname then
        // writes the chosen port back into the same structure.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* const plain = reinterpret_cast<sockaddr*>(&address);
        // The calls run in this order and stop at the first that fails, which leaves the port's
        // text empty. Whoever uses the class has to check for that.
        if (m_fd.valid() && ::bind(m_fd.get(), plain, length) == 0 && ::getsockname(m_fd.get(), plain, &length) == 0)
            m_port = std::to_string(ntohs(address.sin_port));
    }
    std::string const& port() const { return m_port; }

private:
    // Held as long as the object lives, which keeps the port taken.
    scanner::UniqueFd m_fd;
    std::string m_port;
};

// A check that fails tells the person why in a full sentence, and keeps the
// client's own words for the log. Names are looked up over DNS-over-HTTPS at
// a refusing local port, so that a name that cannot be found needs neither
// a network nor a name server.
TEST_F(UpdateHttpsTest, AFailedCheckSaysWhy)
{
    RefusingPort const refusing;
    ASSERT_FALSE(refusing.port().empty());
    publish("agent-vorna/latest.json", "<html><body>Moved to our new site</body></html>");
    struct Case {
        char const* name;
        std::string host;
        std::vector<std::string> connect_to;
        std::string message;
        std::string log_part;
    };
    std::string const offline = "Could not check for updates: this computer is not connected to the network.";
    std::string const unreached = "Could not check for updates: the update server could not be reached.";
    std::string const garbled = "Could not check for updates: the update server's answer was not understood.";
    // The first case has no connect_to entry, so its name really has to be looked up; .invalid is
    // reserved and never resolves. The other three are sent to a local port. "onnect" matches the
    // word with a capital or a small c.
    Case const cases[] = {
        {"a name that cannot be looked up", "updates.vorna.invalid", {}, offline, "resolve"},
        {"a port that refuses", "updates.example.test", {"updates.example.test:443:127.0.0.1:" + refusing.port()},
            unreached, "onnect"},
        {"a server error", "broken.example.test", trust().connect_to, unreached, "status: 500"},
        {"an answer that is no manifest", "updates.example.test", trust().connect_to, garbled, "manifest"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts with nothing said, so the count of one line below belongs
        // to this case alone.
        testing::UpdateRig rig;
        rig.fetcher.reset();
        auto world = rig.world();
        world.feed.host = c.host;
        world.fetcher = https_fetcher({.ca_file = tree.path("ca.crt"),
            .connect_to = c.connect_to,
            .name_lookup_url = "https://127.0.0.1:" + refusing.port() + "/dns-query"});

        auto const status = check_for_update(world, rig.state, false);
        EXPECT_EQ(status.state, UpdateWord::Error);
        EXPECT_EQ(status.message, c.message);
        ASSERT_EQ(rig.said.size(), 1u);
        EXPECT_NE(rig.said[0].find(c.log_part), std::string::npos) << rig.said[0];
    }
}

// An answer past the cap is refused while it arrives: an endless one ends
// the fetch after the cap's worth of bytes, and the file holds no more.
TEST_F(UpdateHttpsTest, AnAnswerIsRefusedAsSoonAsItPassesTheCap)
{
    std::size_t const cap = 1 << 20;
    // The endless answer carries no length, so only counting the bytes can stop it. The huge one
    // announces 734003200 bytes in its header, far past the cap.
    for (auto const* name : {"endless.tar.gz", "huge.tar.gz"}) {
        SCOPED_TRACE(name);
        auto const file = tree.path(std::string("download-") + name);
        // O_EXCL makes the open fail if the file is already there, so the size measured below
        // comes from this download alone.
        scanner::UniqueFd out(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(out.valid());
        auto const url = std::string("https://updates.example.test/agent-vorna/releases/") + name;
        auto fetched = https_fetcher(trust())->fetch_to_file(
            {.url = url, .accept = "", .max_bytes = cap, .timeout = std::chrono::seconds(60)}, out.get());
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().message, "the answer of " + url + " is larger than 1048576 bytes");
        EXPECT_LE(std::filesystem::file_size(file), cap);
    }

    // The quiet install's download the same, with nothing left beside the installed folder.
    testing::UpdateRig rig;
    rig.fetcher.reset();
    rig.archive_cap = cap;
    auto world = rig.world();
    world.fetcher = https_fetcher(trust());
    auto const before = testing::folder_contents(rig.root);
    auto const url = std::string("https://updates.example.test/agent-vorna/releases/dador-vorna-1.2.0-endless.tar.gz");
    // The signature is of other bytes, but that does not matter here: the download is refused
    // first, as the reason below shows.
    auto installed = install_release(world, {"1.2.0", url, rig.signer.sign("bytes"), std::chrono::seconds(60)});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().reason, "the answer of " + url + " is larger than 1048576 bytes");
    EXPECT_EQ(testing::folder_contents(rig.root), before);
}

} // namespace
} // namespace vorna::updates
