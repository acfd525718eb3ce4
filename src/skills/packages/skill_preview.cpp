/*
 * Turns a skill package on disk into the record shown for it. The archive is opened and read
 * through first, so a failure there returns before any field is filled. The SKILL.md text then
 * gives a name, with the archive's file name as fallback, and the slug is computed from that
 * finished name, so the name has to be settled first.
 */
#include "skills/packages/skill_preview.h"

#include "core/text/text_lines.h"
#include "core/text/text_trim.h"
#include "skills/library/skill_text.h"
#include "skills/packages/skill_package.h"

#include <algorithm>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvane::skills {

namespace {

std::string name_from_file(const std::filesystem::path& zip_path)
{
    std::string base = zip_path.string();
    if (const auto slash = base.find_last_of("/\\"); slash != std::string::npos)
        base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return "unknown";
    // Only the last extension goes, so "a.tar.gz" gives "a.tar"; a dot in front, as in ".zip", is
    // kept because cutting there would leave nothing.
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    return base;
}

std::string heading_name(std::string_view text, const std::filesystem::path& zip_path)
{
    for (auto line : split_lines(text, FinalReturn::Kept)) {
        if (!line.starts_with("# "))
            continue;
        // Repeated markers are peeled off too: "# # Title" gives "Title".
        while (line.starts_with("# "))
            line.remove_prefix(2);
        return std::string(trim_white_space(line));
    }
    return name_from_file(zip_path);
}

}  // namespace

std::string slug_from_name(std::string_view name)
{
    auto lower = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    lower.toLower();
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        // Spaces and punctuation vanish without a substitute: "My Skill 2!" gives "myskill2", and
        // a name of punctuation alone gives an empty slug.
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) || c == '-' || c == '_')
            kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string slug;
    kept.toUTF8String(slug);
    return slug;
}

Result<SkillInfo> preview_local_skill(const std::filesystem::path& zip_path)
{
    const auto archive = TRY(PackageArchive::open(zip_path));
    // Read as an install reads it, so that it refuses where the install would, with its text.
    const auto bytes = TRY(read_package_skill_md(archive));
    const auto text = without_byte_order_mark(bytes);
    SkillInfo info;
    info.name = heading_name(text, zip_path);
    info.slug = slug_from_name(info.name);
    info.description = first_description_line(text);
    return info;
}

}  // namespace orvane::skills
