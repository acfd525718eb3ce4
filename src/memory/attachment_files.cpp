#include "memory/attachment_files.h"

#include "core/files/regular_file.h"
#include "core/text/base64.h"
#include "core/text/charset_text.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvane::memory {

namespace {

// Whether `bytes` hold an ASCII control that text has no use for (all but tab, line feed, form
// feed, carriage return and escape, which coloured logs hold).
bool has_binary_controls(std::string_view bytes)
{
    return std::ranges::any_of(bytes, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\f' && byte != '\r' && byte != 0x1b) || byte == 0x7f;
    });
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uintmax_t limit)
{
    auto bytes = read_regular_file(path, limit);
    if (!bytes)
        return fail(file_error_text(bytes.error()), path.native());
    return std::move(*bytes);
}

Result<std::string> read_attachment_text(const std::filesystem::path& path)
{
    auto bytes = read_whole_file(path);
    if (!bytes)
        return fail(fmt::format("读取文本文件失败: {}", bytes.error().text), bytes.error().detail);
    if (is_utf8(*bytes))
        return bytes;
    // Text from Chinese Windows (a CSV saved by Excel, a log, a script) is in its ANSI code page;
    // GB18030 reads GBK and GB2312 alike. It decodes most byte sequences, so bytes with controls
    // that no text holds (a NUL, the 0x1a of a PNG's signature) stay binary.
    if (!has_binary_controls(*bytes))
        if (auto chinese = decode_strictly("gb18030", *bytes))
            return std::move(*chinese);
    return fail("读取文本文件失败: stream did not contain valid UTF-8", path.native());
}

Result<std::string> read_attachment_base64(const std::filesystem::path& path)
{
    auto bytes = read_whole_file(path);
    if (!bytes)
        return fail(fmt::format("读取文件失败: {}", bytes.error().text), bytes.error().detail);
    return encode_base64(*bytes);
}

}  // namespace orvane::memory
