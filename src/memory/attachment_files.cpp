#include "memory/attachment_files.h"

#include "core/files/regular_file.h"
#include "core/text/base64.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvane::memory {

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
    if (!is_utf8(*bytes))
        return fail("读取文本文件失败: stream did not contain valid UTF-8", path.native());
    return bytes;
}

Result<std::string> read_attachment_base64(const std::filesystem::path& path)
{
    auto bytes = read_whole_file(path);
    if (!bytes)
        return fail(fmt::format("读取文件失败: {}", bytes.error().text), bytes.error().detail);
    return encode_base64(*bytes);
}

}  // namespace orvane::memory
