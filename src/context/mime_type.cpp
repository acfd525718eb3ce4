/*
 * Chooses a file's MIME type from its bytes first and its name second. Formats that need more than
 * one marker are checked in code, then the signature table is searched in order, then the MPEG
 * sync bits are tried. Content that none of these recognise, such as ordinary HTML or CSS, ends at
 * the extension table. The functions keep no state.
 */
#include "context/mime_type.h"

#include <array>
#include <utility>

namespace orvane::context {

namespace {

// The bytes expected at a fixed distance from the start of the file. The view carries its own
// length, so a marker may contain zero bytes.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    const char* type;
};

using namespace std::string_view_literals;

// First match wins; a format with a second marker further in (WebP, WAV, AVI) is checked in code.
constexpr std::array signatures = {
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{4, "ftypheic"sv, "image/heic"},
    Signature{4, "ftypqt  "sv, "video/quicktime"},
    Signature{4, "ftypM4A "sv, "audio/mp4"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "PK\x05\x06"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{0, "\x7F" "ELF"sv, "application/x-executable"},
};

// The count must equal the number of entries: a larger one leaves entries with an empty name and a
// null type, which a key ending in "." would match.
constexpr std::array<std::pair<std::string_view, const char*>, 16> extension_types = {{
    {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"}, {"styl", "text/css"},
    {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
    {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"bin", "application/octet-stream"},
    {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
}};

}  // namespace

std::optional<std::string> mime_type_from_signature(std::string_view content)
{
    // RIFF names only the container; bytes 8 to 11 tell the format. Another form falls through to
    // the checks below.
    if (content.starts_with("RIFF") && content.size() >= 12) {
        auto form = content.substr(8, 4);
        if (form == "WEBP") return "image/webp";
        if (form == "WAVE") return "audio/wav";
        if (form == "AVI ") return "video/x-msvideo";
    }
    // Two-letter markers that text could begin with: BMP needs its reserved bytes zero, an
    // executable its "PE" header where the DOS header points.
    if (content.starts_with("BM") && content.size() >= 14 && content.substr(6, 4) == "\0\0\0\0"sv)
        return "image/bmp";
    if (content.starts_with("MZ") && content.size() >= 64) {
        std::size_t pe = 0;
        // Bytes 60 to 63 hold the header's position, least significant first, so they are read
        // from the last one down: hex 80 00 00 00 gives 128.
        for (int i = 3; i >= 0; --i)
            pe = pe * 256 + static_cast<unsigned char>(content[60 + i]);
        // The position comes from the file, so it is checked before substr, which throws when
        // asked to start past the end.
        if (pe + 4 <= content.size() && content.substr(pe, 4) == "PE\0\0"sv)
            return "application/vnd.microsoft.portable-executable";
    }
    // Order matters: "ftypavif" has to come before the bare "ftyp", or AVIF images would go out as
    // MP4 video.
    for (const auto& signature : signatures)
        if (content.size() >= signature.offset + signature.bytes.size()
            && content.substr(signature.offset, signature.bytes.size()) == signature.bytes)
            return signature.type;
    // MPEG audio frames without a tag: an 11-bit sync word.
    if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF
        && (static_cast<unsigned char>(content[1]) & 0xE0) == 0xE0)
        return "audio/mpeg";
    return std::nullopt;
}

std::string mime_type_from_extension(std::string_view key)
{
    auto dot = key.rfind('.');
    if (dot == key.npos)
        return "application/octet-stream";
    // Only the last dot counts: "/page.min.js" gives "js".
    auto extension = key.substr(dot + 1);
    for (const auto& [name, type] : extension_types)
        if (name == extension)
            return type;
    return "text/html";
}

std::string mime_type_for(std::string_view key, std::string_view content)
{
    if (key.ends_with(".svg"))
        return mime_type_from_extension(key);
    // Content outranks the name: PNG bytes under "/logo.txt" go out as image/png.
    if (auto type = mime_type_from_signature(content))
        return *type;
    return mime_type_from_extension(key);
}

}  // namespace orvane::context
