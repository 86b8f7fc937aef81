// pack-assets UI_FOLDER OUTPUT.cpp [GENERATED_FOLDER...]
//
// Writes the program's stored page assets as a C++ source: every file under
// the page folder and under the folders of page files made at build time (sorted by path; dot-files and the ".cjs" development
// scripts left out), each as its path from the folder ("/index.html"), its
// brotli stream and its decoded size. A folder named "<script>.js.d" holds
// the parts of one script, and one named "<sheet>.css.d" the parts of one
// style sheet: they are joined in path order, one line feed between them
// unless a part already ends with one, and stored as "<script>.js" or
// "<sheet>.css". Scripts are stored in ASCII, each other character written as
// its \u escape. The program serves the pages from these bytes and never
// reads the folder.

#include "tools/tool_files.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct PageFile {
    std::string path; // from the folder, beginning with "/"
    std::vector<fs::path> sources; // one file, or the parts of a joined script or style sheet
};

constexpr std::string_view kPartsSuffixes[] = {".js.d", ".css.d"};

bool holds_parts(fs::path const& folder)
{
    auto const name = folder.filename().string();
    return std::ranges::any_of(kPartsSuffixes, [&](std::string_view suffix) { return name.ends_with(suffix); });
}

bool left_out(fs::path const& name)
{
    auto const text = name.filename().string();
    // The folder's notes for its developers are no page.
    return text.starts_with('.') || text.ends_with(".cjs") || text.ends_with(".md");
}

std::expected<std::vector<PageFile>, std::string> page_files(fs::path const& folder)
{
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    if (error)
        return std::unexpected("cannot read " + folder.string() + ": " + error.message());
    std::vector<PageFile> files;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error)
            return std::unexpected("cannot read " + folder.string() + ": " + error.message());
        if (left_out(walk->path())) {
            if (walk->is_directory())
                walk.disable_recursion_pending();
            continue;
        }
        if (!walk->is_regular_file())
            continue;
        auto const parent = walk->path().parent_path();
        if (holds_parts(parent)) {
            auto joined = parent.lexically_relative(folder).generic_string();
            joined = "/" + joined.substr(0, joined.size() - 2); // "vorna.css.d" is stored as "vorna.css"
            auto existing = std::ranges::find(files, joined, &PageFile::path);
            if (existing == files.end())
                files.push_back({joined, {walk->path()}});
            else
                existing->sources.push_back(walk->path());
            continue;
        }
        files.push_back({"/" + walk->path().lexically_relative(folder).generic_string(), {walk->path()}});
    }
    for (auto& file : files)
        std::ranges::sort(file.sources);
    std::ranges::sort(files, {}, &PageFile::path);
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].path == files[i - 1].path)
            return std::unexpected(files[i].path + " is both a file and a folder of parts");
    }
    return files;
}

std::expected<std::string, std::string> read_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::unexpected("cannot read " + path.string());
    return bytes;
}

std::expected<std::string, std::string> read_sources(std::vector<fs::path> const& sources)
{
    std::string joined;
    for (auto const& source : sources) {
        auto bytes = read_bytes(source);
        if (!bytes)
            return bytes;
        if (!joined.empty() && !joined.ends_with('\n'))
            joined += '\n';
        joined += *bytes;
    }
    return joined;
}

// The UTF-8 sequence that starts at byte at: its length and its code point;
// none when the bytes there are not one whole sequence.
std::optional<std::pair<std::size_t, char32_t>> utf8_at(std::string_view bytes, std::size_t at)
{
    auto const lead = static_cast<unsigned char>(bytes[at]);
    std::size_t const length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || lead >= 0xf8 || at + length > bytes.size())
        return std::nullopt;
    char32_t point = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto const next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xc0) != 0x80)
            return std::nullopt;
        point = (point << 6) | (next & 0x3f);
    }
    return std::pair {length, point};
}

// A script written with ASCII only: the web engine keeps the text of a
// script with any other character at two bytes a character, and the page's
// scripts are most of its text. Each other character becomes its \u escape
// (two, as a surrogate pair, beyond the first plane), which means the same
// character in a string, a template, a pattern, a name or a comment. After
// a backslash it would not, so such a place is refused rather than changed.
std::expected<std::string, std::string> ascii_script(std::string const& bytes, std::string const& path)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t backslashes = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        auto const c = static_cast<unsigned char>(bytes[at]);
        if (c < 0x80) {
            backslashes = c == '\\' ? backslashes + 1 : 0;
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        auto const sequence = utf8_at(bytes, at);
        if (!sequence)
            return std::unexpected(path + ": not UTF-8 at byte " + std::to_string(at));
        if (backslashes % 2 == 1)
            return std::unexpected(path + ": a character beyond ASCII follows a backslash at byte "
                + std::to_string(at) + "; write its \\u escape instead");
        auto const escape = [&out](unsigned unit) {
            char text[16];
            std::snprintf(text, sizeof text, "\\u%04x", unit & 0xffffu);
            out += text;
        };
        auto const [length, point] = *sequence;
        if (point < 0x10000) {
            escape(point);
        } else {
            escape(0xd800 + ((point - 0x10000) >> 10));
            escape(0xdc00 + ((point - 0x10000) & 0x3ff));
        }
        backslashes = 0;
        at += length;
    }
    return out;
}

std::expected<std::string, std::string> compressed(std::string const& bytes, std::string const& path)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    auto const* input = reinterpret_cast<std::uint8_t const*>(bytes.data());
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(), input,
            &size, reinterpret_cast<std::uint8_t*>(out.data())))
        return std::unexpected("cannot compress " + path);
    out.resize(size);
    return out;
}

// A string literal of every byte as "\xNN", in lines of 32 bytes.
std::string byte_literal(std::string const& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\n    \"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 32 == 0)
            text += "\"\n    \"";
        auto const byte = static_cast<unsigned char>(bytes[i]);
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text + "\"";
}

// Paths come from file names; anything but a plain printable character is
// escaped so the literal stays one line of valid C++.
std::string path_literal(std::string const& path)
{
    std::string text = "\"";
    for (unsigned char c : path) {
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

std::expected<std::string, std::string> generated_source(std::vector<PageFile> const& files)
{
    std::ostringstream bytes;
    std::ostringstream entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto decoded = read_sources(files[i].sources);
        if (decoded && files[i].path.ends_with(".js"))
            decoded = ascii_script(*decoded, files[i].path);
        if (!decoded)
            return std::unexpected(decoded.error());
        auto stream = compressed(*decoded, files[i].path);
        if (!stream)
            return std::unexpected(stream.error());
        bytes << "constexpr char kAsset" << i << "[] =" << byte_literal(*stream) << ";\n";
        entries << "    {" << path_literal(files[i].path) << ", {kAsset" << i << ", sizeof kAsset" << i << " - 1}, "
                << decoded->size() << "},\n";
    }
    std::ostringstream source;
    source << "// Made by tools/pack-assets from the page folder at build time.\n\n"
           << "#include \"src/state/app_context.h\"\n\n"
           << "namespace vorna::lib {\n\n";
    if (files.empty()) {
        source << "std::span<StoredAsset const> generated_assets()\n{\n    return {};\n}\n\n";
    } else {
        source << "namespace {\n\n"
               << bytes.str() << "\nconstexpr StoredAsset kAssets[] = {\n"
               << entries.str() << "};\n\n} // namespace\n\n"
               << "std::span<StoredAsset const> generated_assets()\n{\n    return kAssets;\n}\n\n";
    }
    source << "} // namespace vorna::lib\n";
    return source.str();
}

std::expected<void, std::string> pack(std::vector<fs::path> const& folders, fs::path const& output)
{
    std::vector<PageFile> files;
    for (auto const& folder : folders) {
        auto found = page_files(folder);
        if (!found)
            return std::unexpected(found.error());
        std::ranges::move(*found, std::back_inserter(files));
    }
    std::ranges::sort(files, {}, &PageFile::path);
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].path == files[i - 1].path)
            return std::unexpected(files[i].path + " is made at build time and kept in the page folder too");
    }
    auto source = generated_source(files);
    if (!source)
        return std::unexpected(source.error());
    return vorna::tools::write_file(output, *source);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: pack-assets UI_FOLDER OUTPUT.cpp [GENERATED_FOLDER...]\n");
        return 2;
    }
    std::vector<fs::path> folders = {argv[1]};
    for (int n = 3; n < argc; ++n)
        folders.emplace_back(argv[n]);
    if (auto packed = pack(folders, argv[2]); !packed) {
        std::fprintf(stderr, "pack-assets: %s\n", packed.error().c_str());
        return 1;
    }
    return 0;
}
