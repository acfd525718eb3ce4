// The MIME type a served file goes out with: its content signature where that names a binary
// format, else its extension.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane::context {

// The type named by the first bytes of `content` (PNG, JPEG, GIF, WebP, BMP, ICO, TIFF, PDF, ZIP,
// gzip, 7z, WOFF, WOFF2, TrueType, OpenType, MP4, WebM, Ogg, MP3, WAV, FLAC, WebAssembly, ELF, PE),
// or none when no signature is known.
std::optional<std::string> mime_type_from_signature(std::string_view content);

// The type for the extension of `key` (the text after its last "."): the fixed table, "text/html"
// for any other extension, "application/octet-stream" when there is no ".".
std::string mime_type_from_extension(std::string_view key);

// An ".svg" key, or content without a known signature, takes the extension's type; other content
// takes its signature's type.
std::string mime_type_for(std::string_view key, std::string_view content);

}  // namespace orvane::context
