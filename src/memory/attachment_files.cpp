#include "memory/attachment_files.h"

#include "core/files/read_to_end.h"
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
    auto file = open_regular_file(path);
    if (!file)
        return fail(file_error_text(file.error()), path.native());
    if (file->size > limit)
        return fail("文件过大", fmt::format("{} bytes, limit {}", file->size, limit));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file->size));
    const int error =
        read_to_end(file->descriptor.get(), bytes, static_cast<std::size_t>(std::min<std::uintmax_t>(limit, SIZE_MAX)));
    if (error == EFBIG)  // grew while being read
        return fail("文件过大", path.native());
    if (error != 0)
        return fail(system_error_text(error), path.native());
    return bytes;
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
