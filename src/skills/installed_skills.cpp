#include "skills/installed_skills.h"

#include "platform/paths.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace orvane::skills {

namespace {

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > text.size())
            return false;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

}  // namespace

std::filesystem::path skills_dir()
{
    auto data = platform::app_data_dir();
    return (data.empty() ? std::filesystem::path(".") : data) / "skills";
}

Result<std::vector<InstalledSkill>> get_installed_skills()
{
    const auto folder = skills_dir();
    std::error_code error;
    if (!std::filesystem::exists(folder, error))
        return std::vector<InstalledSkill>{};
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return fail(fmt::format("读取失败: {}", error.message()), folder.string());
    std::vector<InstalledSkill> skills;
    for (const auto& entry : entries) {
        auto slug = entry.path().filename().string();
        if (!is_valid_utf8(slug))
            continue;
        std::error_code ignored;
        const bool saved_only = std::filesystem::exists(entry.path() / ".saved_only", ignored) ||
                                !std::filesystem::exists(entry.path() / "SKILL.md", ignored);
        skills.push_back({std::move(slug), saved_only});
    }
    std::stable_sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.slug < b.slug; });
    return skills;
}

// FIXME: the skill use log and its event are not built yet; uses are not recorded.
void log_skill_invoke(const db::Database&, std::string_view, std::string_view, std::string_view) {}

// FIXME: skill descriptions are not embedded yet.
void index_skill_embeddings(const db::Database&) {}

}  // namespace orvane::skills
