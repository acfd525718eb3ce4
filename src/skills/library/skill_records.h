// The records that carry skills between the program, its files, the maker's web services and the
// page. Reading is strict: a table key given twice, a null or a value of the wrong kind refuses the
// record, and one refused entry refuses the whole document. Keys outside a record are skipped.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::skills {

// One skill of the market, the hub or the skills index. `slug` and `name` are required.
struct SkillInfo {
    std::string slug;
    std::string name;
    std::string description;
    std::string category;
    std::string author;
    std::string version;
    std::string download_url;
    bool downloadable = false;
};

// One entry of the built-in skills file. `slug` and `name` are required.
struct BundledSkill {
    std::string slug;
    std::string name;
    std::string description;
    std::string category;
    std::string author;
    std::string version;
};

// One item of the skill lists the page shows; written only. `source` is "bundled" or "market".
struct SkillEntry {
    std::string name;
    std::string slug;
    std::string description;
    std::string source;
    std::string category;
    std::string author;
    std::string version;
};

struct SkillsIndex {
    std::uint64_t total = 0;  // as the document states it, not checked against `skills`
    std::vector<SkillInfo> skills;
};

struct SkillsFile {
    std::vector<BundledSkill> skills;  // required
};

// A whole document from text: only JSON whitespace may follow it. Errors found in the text end in
// " at line {} column {}".
Result<SkillsIndex> read_skills_index(std::string_view text);
Result<SkillsFile> read_skills_file(std::string_view text);
// A record from a value the command layer has already parsed; the error text carries no position.
Result<SkillInfo> read_skill_info(const json& value);

// Every field, in declaration order (compact when dumped).
void to_json(ordered_json& out, const SkillInfo& skill);
void to_json(ordered_json& out, const SkillEntry& entry);
void to_json(ordered_json& out, const SkillsIndex& index);

// The index as the upload file holds it: two-space indents, no line break at the end.
std::string write_skills_index_pretty(const SkillsIndex& index);

SkillEntry bundled_entry(const BundledSkill& skill);

// One hit of the hub's search; `source` only decides whether the hit is kept.
struct HubHit {
    std::string slug;
    std::string name;
    std::string description;
    std::string category;
    std::string author;
    std::string version;
    std::string source;
};

// The record of one skill on the maker's web API.
struct SiteSkill {
    std::string slug;
    std::string name;
    std::string download_url;
    std::string npm_package;
};

// The hub's search answer {"results": [...]} (a missing list is empty) and the web API's record,
// by the same strict rules.
Result<std::vector<HubHit>> read_search_response(std::string_view text);
Result<SiteSkill> read_site_skill(std::string_view text);

}  // namespace orvane::skills
