/*
 * Checks that the media type of a file comes from its first bytes when they carry a known
 * signature, and otherwise from the extension of its key. Each row gives a key, the start of the
 * content and the expected type, and one parameterised test compares them. The rows include files
 * where name and content disagree and files that neither identifies.
 */
#include "context/mime_type.h"

#include <gtest/gtest.h>

namespace orvane::context {
namespace {

using namespace std::string_view_literals;

// `content` is what the file starts with.
struct MimeCase { const char* name; std::string_view key; std::string_view content; std::string_view type; };
void PrintTo(const MimeCase& c, std::ostream* out) { *out << c.name; }
class MimeType : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeType, ComesFromSignatureOrExtension)
{
    EXPECT_EQ(mime_type_for(GetParam().key, GetParam().content), GetParam().type);
}

// Contents with zero bytes need the sv suffix, because a plain literal would end at the first
// zero. The mp4 literal is split after \x20, since the f of ftyp would be read as another hex
// digit. The reserved bytes of a BMP are at offsets 6 to 9: zero in the picture, but "d mo" in the
// text starting with BMW. The extension is enough for ico and mp4, while a .png without its
// signature gets text/html, like an unknown extension.
INSTANTIATE_TEST_SUITE_P(Files, MimeType, ::testing::Values(
    MimeCase{"html", "/index.html", "<!doctype html>", "text/html"},
    MimeCase{"script", "/assets/index-x.js", "(function(){})", "text/javascript"},
    MimeCase{"module_script", "/a.mjs", "export {}", "text/javascript"},
    MimeCase{"style", "/assets/index-x.css", ":root{}", "text/css"},
    MimeCase{"json", "/manifest.json", "{}", "application/json"},
    MimeCase{"jsonld", "/a.jsonld", "{}", "application/ld+json"},
    MimeCase{"text", "/robots.txt", "User-agent", "text/plain"},
    MimeCase{"csv", "/a.csv", "a,b", "text/csv"},
    MimeCase{"svg_by_extension_even_when_it_looks_like_xml", "/logos/openai.svg", "<svg xmlns=", "image/svg+xml"},
    MimeCase{"png", "/icons/claude-code.png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"sv, "image/png"},
    MimeCase{"png_under_another_name", "/picture.dat", "\x89PNG\r\n\x1A\n"sv, "image/png"},
    MimeCase{"jpeg", "/a.jpg", "\xFF\xD8\xFF\xE0\0\x10JFIF"sv, "image/jpeg"},
    MimeCase{"gif", "/a.gif", "GIF89a\x01\0"sv, "image/gif"},
    MimeCase{"webp", "/a.webp", "RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
    MimeCase{"wav", "/a.wav", "RIFF\x10\0\0\0WAVEfmt "sv, "audio/wav"},
    MimeCase{"ico_by_signature", "/logos/a.ico", "\0\0\x01\0\x01\0"sv, "image/vnd.microsoft.icon"},
    MimeCase{"ico_by_extension", "/logos/b.ico", "not an icon", "image/vnd.microsoft.icon"},
    MimeCase{"pdf", "/a.pdf", "%PDF-1.7", "application/pdf"},
    MimeCase{"zip", "/a.zip", "PK\x03\x04"sv, "application/zip"},
    MimeCase{"woff", "/f.woff", "wOFF\0\x01"sv, "font/woff"},
    MimeCase{"woff2", "/f.woff2", "wOF2\0\x01"sv, "font/woff2"},
    MimeCase{"mp4", "/v.mp4", "\0\0\0\x20" "ftypisom"sv, "video/mp4"},
    MimeCase{"mp4_by_extension", "/v2.mp4", "????", "video/mp4"},
    MimeCase{"bmp_needs_its_reserved_bytes", "/a.bmp", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0"sv, "image/bmp"},
    MimeCase{"text_starting_like_bmp", "/notes.txt", "BMW and more text here", "text/plain"},
    MimeCase{"unknown_extension_is_html", "/a.unknown", "hello", "text/html"},
    MimeCase{"png_extension_without_signature", "/broken.png", "not a picture", "text/html"},
    MimeCase{"no_dot", "/LICENSE", "MIT", "application/octet-stream"},
    MimeCase{"dot_only_in_folder", "/a.b/file", "x", "text/html"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::context
