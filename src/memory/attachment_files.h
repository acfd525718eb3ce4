// Reading a file the user attaches to a chat message: as UTF-8 text, or as Base64 for images.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::memory {

// Attachments go whole into a chat message; a larger file is refused rather than read.
inline constexpr std::uintmax_t max_attachment_bytes = 32u << 20;

// The whole file as UTF-8: as it stands when it is UTF-8, else decoded as GB18030 (text from
// Chinese Windows). Fails with "读取文本文件失败: {}", also for bytes neither decodes. Any thread.
Result<std::string> read_attachment_text(const std::filesystem::path& path);

// The whole file in Base64, without a "data:" prefix. Fails with "读取文件失败: {}". Any thread.
Result<std::string> read_attachment_base64(const std::filesystem::path& path);

// The bytes of the file, at most `limit`: for the readers above and the document readers. A pipe,
// socket or device is refused at once, unread. Fails with the system's words ("没有那个文件或目录",
// …), "不是普通文件" or "文件过大（{size} 字节，上限 {limit}）" as the text.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uintmax_t limit = max_attachment_bytes);

}  // namespace orvane::memory
