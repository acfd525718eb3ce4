// Packing an installed skill into a ZIP that installs back as the same skill: the folder's content
// at the top of the archive, every folder before its own content.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::skills {

// Writes the archive to `save_path` (replacing a file there, through a temporary sibling) and
// answers "技能 '{}' 已导出到 {}", followed by "（已略过 {} 个指向技能目录之外或已失效的链接）" when
// symbolic links that lead out of the skill folder (their targets' bytes are never read) or to
// nothing were left out.
// Fails with "技能 '{}' 未安装" (also for an unusable slug), "读取 {} 失败: {}" or
// "创建文件失败 ({}): {}", and with "技能文件过大（超过 256 MB），无法打包" before reading files past what
// an install unpacks. A folder reached again through a link is not entered twice, so a link loop
// ends. Blocking; any thread.
Result<std::string> export_skill_zip(std::string_view slug, const std::filesystem::path& save_path);

struct SkillZip {
    std::string bytes;
    int left_out_links = 0;  // links out of the skill folder or to nothing, left out of the archive
};

// The same archive's bytes, for a page that downloads it (a browser tab has no save dialog of the
// program's). Fails as export_skill_zip does, and with "技能包过大（超过 32 MB），无法下载，请在桌面窗口中
// 导出" past the size an upload takes, so what is downloaded can be uploaded again: the files'
// sizes are summed first, so files past it are refused before any is read. Blocking; any thread.
Result<SkillZip> skill_zip_bytes(std::string_view slug);

}  // namespace orvane::skills
