// The strict record reader works on a parse that keeps document order and marks a key met a second
// time in one object, so a record can refuse it at the point where it occurs.
#include "skills/library/skill_records.h"

#include "core/json.h"

#include <fmt/format.h>
#include <array>
#include <functional>
#include <optional>
#include <set>

namespace orvane::skills {

namespace {

// Objects and arrays count together: 64 open levels are accepted, the 65th is refused.
constexpr std::size_t max_depth = 64;
// No key of a document can begin with this byte pair and still be a table key, so a marked
// duplicate never passes for a field.
constexpr std::string_view duplicate_mark = "\x01\x02";

// The DOM parser of the JSON library, with each object's repeated keys renamed by the mark and a
// bound on nesting.
class OrderedSax {
public:
    explicit OrderedSax(ordered_json& root) : m_dom(root, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(std::int64_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(std::uint64_t value) { return m_dom.number_unsigned(value); }
    bool number_float(double value, const std::string& text) { return m_dom.number_float(value, text); }
    bool string(std::string& value) { return m_dom.string(value); }
    bool binary(ordered_json::binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t size)
    {
        // The level is counted first, so an object nested too deep never reaches the DOM parser.
        // The key set added next belongs to this object alone: the same key in a nested or
        // neighbouring object is no repeat.
        if (!enter())
            return false;
        m_keys.emplace_back();
        return m_dom.start_object(size);
    }
    bool key(std::string& name)
    {
        // A repeat passed on unchanged would overwrite the first value in the tree and leave no
        // sign of itself. The counter keeps further repeats apart: "slug" given three times is
        // stored as "slug", then marked with 0, then marked with 1.
        if (m_keys.back().insert(name).second)
            return m_dom.key(name);
        std::string marked = fmt::format("{}{}{}", duplicate_mark, m_marks++, duplicate_mark) + name;
        return m_dom.key(marked);
    }
    bool end_object()
    {
        // Both steps undo start_object, so the set at the back is again the enclosing object's
        // when its next key arrives.
        m_keys.pop_back();
        --m_depth;
        return m_dom.end_object();
    }
    // An array takes a level but no key set, since it has no keys of its own; objects inside it
    // push theirs.
    bool start_array(std::size_t size) { return enter() && m_dom.start_array(size); }
    bool end_array()
    {
        --m_depth;
        return m_dom.end_array();
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        m_error_byte = position;
        // The library's words without its own prefix and without the text it last read, which
        // is the document's content.
        std::string_view text = error.what();
        // Searching for "parse error" with a space passes over the "parse_error" in the library's
        // bracketed prefix, so the colon found is the one after the position. If nothing matches,
        // both searches give npos and the text stays whole.
        if (const auto colon = text.find(": ", text.find("parse error")); colon != std::string_view::npos)
            text.remove_prefix(colon + 2);
        m_error = text;
        if (const auto read = m_error.find("; last read: '"); read != std::string::npos) {
            // 14 is the length of "; last read: '". The cut includes the closing quote, so "A;
            // last read: 'x'; expected B" becomes "A; expected B"; when nothing follows the quoted
            // text, everything from the marker on goes.
            const auto end = m_error.find("'; ", read + 14);
            m_error.erase(read, end == std::string::npos ? std::string::npos : end + 1 - read);
        }
        // Returning false ends the parse; sax_parse then returns false and read_document picks up
        // the message and byte stored here.
        return false;
    }

    std::optional<std::size_t> error_byte() const { return m_error_byte; }
    const std::string& error() const { return m_error; }

private:
    bool enter()
    {
        // Only the message is set, not a byte, because the handler is not told where it is;
        // read_document then gives the end of the text as the position.
        if (++m_depth > max_depth) {
            m_error = "recursion limit exceeded";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<ordered_json> m_dom;
    std::vector<std::set<std::string>> m_keys;
    std::size_t m_depth = 0;
    std::size_t m_marks = 0;
    std::optional<std::size_t> m_error_byte;
    std::string m_error = "invalid JSON";
};

// The key a marked duplicate stood for, or nothing for an ordinary key.
std::optional<std::string_view> duplicate_of(std::string_view key)
{
    if (!key.starts_with(duplicate_mark))
        return std::nullopt;
    // The search starts behind the opening mark. For mark, "0", mark, "slug" it finds the closing
    // mark at 3, and the name starts at 5.
    const auto end = key.find(duplicate_mark, duplicate_mark.size());
    return end == std::string_view::npos ? key : key.substr(end + duplicate_mark.size());
}

std::string describe(const ordered_json& value)
{
    // Scalars are shown with their value, containers only by kind, so a refused list or object
    // does not spill its content into the message. Strings go through dump_json, which quotes and
    // escapes them.
    switch (value.type()) {
    case ordered_json::value_t::null:
        return "null";
    case ordered_json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case ordered_json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case ordered_json::value_t::number_float:
        return fmt::format("floating point `{}`", value.get<double>());
    case ordered_json::value_t::string:
        return fmt::format("string {}", dump_json(value));
    case ordered_json::value_t::array:
        return "sequence";
    case ordered_json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::unexpected<Error> invalid_type(const ordered_json& value, std::string_view expected)
{
    return fail(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Result<std::string> read_text(const ordered_json& value)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<bool> read_bool(const ordered_json& value)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::uint64_t> read_u64(const ordered_json& value)
{
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values. The parser stores non-negative integers as unsigned, so what reaches the second test
    // is negative: -3 is an "invalid value", while 1.5 falls through to "invalid type".
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return fail(fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
    return invalid_type(value, "u64");
}

// One record kind: its fields in order, how many lead as required, and its names for errors.
template <class Record>
struct Field {
    std::string_view key;
    std::function<Result<>(const ordered_json&, Record&)> read;
};

// The order of `fields` carries meaning twice: it is the order of a record written as an array,
// and its first `required` entries are the ones an object must have. Moving a field changes both.
template <class Record, std::size_t N>
struct RecordSpec {
    std::string_view name;  // "SkillInfo"
    std::size_t required;   // the first `required` fields
    std::array<Field<Record>, N> fields;
};

// Fills a default record from either form of the value: an array by position or an object by key.
// Fields that are not given keep their defaults, and the first field that fails ends the read with
// its error.
template <class Record, std::size_t N>
Result<Record> read_record(const ordered_json& value, const RecordSpec<Record, N>& spec)
{
    Record record;
    if (value.is_array()) {
        if (value.size() > N)
            return fail(fmt::format("invalid length {}, expected struct {} with {} element{}", value.size(), spec.name,
                                    N, N == 1 ? "" : "s"));
        for (std::size_t i = 0; i < value.size(); ++i)
            TRY(spec.fields[i].read(value[i], record));
        // Checked after the elements are read, so a wrong type among them is reported before the
        // short length. For SkillInfo, ["a", "b"] gives slug and name, while ["a"] fails with
        // "invalid length 1, expected struct SkillInfo with 8 elements".
        if (value.size() < spec.required)
            return fail(fmt::format("invalid length {}, expected struct {} with {} element{}", value.size(), spec.name,
                                    N, N == 1 ? "" : "s"));
        return record;
    }
    if (!value.is_object())
        return invalid_type(value, fmt::format("struct {}", spec.name));

    std::array<bool, N> seen{};
    for (const auto& [key, member] : value.items()) {
        // The mark is taken off before the name is compared, so a repeated field is recognised
        // where it stands in the document. A repeated key that matches no field is skipped like
        // any other unknown key.
        const auto duplicate = duplicate_of(key);
        const std::string_view name = duplicate ? *duplicate : std::string_view(key);
        for (std::size_t i = 0; i < N; ++i) {
            if (spec.fields[i].key != name)
                continue;
            // The repeat is refused before its value is read, so its type does not matter. An
            // error in the first occurrence is still reported first, since members are read in
            // document order.
            if (duplicate || seen[i])
                return fail(fmt::format("duplicate field `{}`", name));
            seen[i] = true;
            TRY(spec.fields[i].read(member, record));
        }
    }
    // Required fields are checked in spec order once all members are read, so with both slug and
    // name absent the error names slug.
    for (std::size_t i = 0; i < spec.required; ++i)
        if (!seen[i])
            return fail(fmt::format("missing field `{}`", spec.fields[i].key));
    return record;
}

template <class Record>
Field<Record> text_field(std::string_view key, std::string Record::*member)
{
    // The member pointer is captured by value, so the reader outlives this call. `key` is only a
    // view, so the caller must pass text that lives as long as the spec, as the literals below do.
    return {key, [member](const ordered_json& value, Record& record) -> Result<> {
                record.*member = TRY(read_text(value));
                return {};
            }};
}

const RecordSpec<SkillInfo, 8>& skill_info_spec()
{
    // Built at the first call and shared by later ones. The array must keep slug and name in
    // front, because the 2 makes exactly the leading two fields required.
    static const RecordSpec<SkillInfo, 8> spec{
        "SkillInfo",
        2,
        {text_field("slug", &SkillInfo::slug), text_field("name", &SkillInfo::name),
         text_field("description", &SkillInfo::description), text_field("category", &SkillInfo::category),
         text_field("author", &SkillInfo::author), text_field("version", &SkillInfo::version),
         text_field("download_url", &SkillInfo::download_url),
         Field<SkillInfo>{"downloadable", [](const ordered_json& value, SkillInfo& record) -> Result<> {
                              record.downloadable = TRY(read_bool(value));
                              return {};
                          }}}};
    return spec;
}

const RecordSpec<BundledSkill, 6>& bundled_skill_spec()
{
    static const RecordSpec<BundledSkill, 6> spec{
        "BundledSkill",
        2,
        {text_field("slug", &BundledSkill::slug), text_field("name", &BundledSkill::name),
         text_field("description", &BundledSkill::description), text_field("category", &BundledSkill::category),
         text_field("author", &BundledSkill::author), text_field("version", &BundledSkill::version)}};
    return spec;
}

template <class Entry, std::size_t N>
Result<std::vector<Entry>> read_list(const ordered_json& value, const RecordSpec<Entry, N>& spec)
{
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    std::vector<Entry> entries;
    entries.reserve(value.size());
    // The first refused element ends the whole list, so a caller never gets a partial one. The
    // error does not say which element it was.
    for (const auto& element : value)
        entries.push_back(TRY(read_record(element, spec)));
    return entries;
}

const RecordSpec<SkillsIndex, 2>& skills_index_spec()
{
    // With 0 required fields, {} is a valid index with total 0 and no skills. Each entry is read
    // by the SkillInfo spec, so its errors surface as errors of the index.
    static const RecordSpec<SkillsIndex, 2> spec{
        "SkillsIndex",
        0,
        {Field<SkillsIndex>{"total",
                            [](const ordered_json& value, SkillsIndex& index) -> Result<> {
                                index.total = TRY(read_u64(value));
                                return {};
                            }},
         Field<SkillsIndex>{"skills", [](const ordered_json& value, SkillsIndex& index) -> Result<> {
                                index.skills = TRY(read_list(value, skill_info_spec()));
                                return {};
                            }}}};
    return spec;
}

const RecordSpec<SkillsFile, 1>& skills_file_spec()
{
    // Unlike in the index, the list is required here: {} fails with "missing field `skills`",
    // while an empty list is accepted.
    static const RecordSpec<SkillsFile, 1> spec{
        "SkillsFile",
        1,
        {Field<SkillsFile>{"skills", [](const ordered_json& value, SkillsFile& file) -> Result<> {
                               file.skills = TRY(read_list(value, bundled_skill_spec()));
                               return {};
                           }}}};
    return spec;
}

// Line and column (both from 1) of byte `offset`, columns counted in bytes.
std::string position_text(std::string_view text, std::size_t offset)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

template <class Record, std::size_t N>
Result<Record> read_document(std::string_view text, const RecordSpec<Record, N>& spec)
{
    ordered_json root;
    OrderedSax sax(root);
    bool parsed = false;
    try {
        // The last argument makes the parser require the end of input after the value, so trailing
        // text is an error. Exceptions thrown during the parse become an ordinary failure, without
        // a position.
        parsed = ordered_json::sax_parse(text, &sax, ordered_json::input_format_t::json, true);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (!parsed)
        return fail(sax.error() + position_text(text, sax.error_byte().value_or(text.size())));
    auto record = read_record(root, spec);
    if (!record) {
        // The reader works on the parsed tree, so the position it can give is the document's end.
        auto end = text.find_last_not_of(" \t\r\n");
        return fail(record.error().text + position_text(text, end == std::string_view::npos ? 0 : end + 1));
    }
    return record;
}

}  // namespace

Result<SkillsIndex> read_skills_index(std::string_view text)
{
    return read_document(text, skills_index_spec());
}

Result<SkillsFile> read_skills_file(std::string_view text)
{
    return read_document(text, skills_file_spec());
}

Result<SkillInfo> read_skill_info(const json& value)
{
    // A parsed argument has no repeated keys; converting keeps its members (sorted by key).
    return read_record(ordered_json(value), skill_info_spec());
}

void to_json(ordered_json& out, const SkillInfo& skill)
{
    // Starting from an empty object drops whatever `out` held and fixes the key order to the order
    // of the assignments. Empty fields are written as "" rather than left out or null, which the
    // strict reader would refuse.
    out = ordered_json::object();
    out["slug"] = skill.slug;
    out["name"] = skill.name;
    out["description"] = skill.description;
    out["category"] = skill.category;
    out["author"] = skill.author;
    out["version"] = skill.version;
    out["download_url"] = skill.download_url;
    out["downloadable"] = skill.downloadable;
}

void to_json(ordered_json& out, const SkillEntry& entry)
{
    out = ordered_json::object();
    out["name"] = entry.name;
    out["slug"] = entry.slug;
    out["description"] = entry.description;
    out["source"] = entry.source;
    out["category"] = entry.category;
    out["author"] = entry.author;
    out["version"] = entry.version;
}

void to_json(ordered_json& out, const SkillsIndex& index)
{
    out = ordered_json::object();
    out["total"] = index.total;
    // The conversion of the vector calls the SkillInfo overload above for each element.
    out["skills"] = index.skills;
}

std::string write_skills_index_pretty(const SkillsIndex& index)
{
    return dump_json(ordered_json(index), 2);
}

SkillEntry bundled_entry(const BundledSkill& skill)
{
    // The values are matched by position to SkillEntry, which has name before slug, the reverse of
    // BundledSkill. All are strings, so a swapped pair would still compile.
    return {skill.name, skill.slug, skill.description, "bundled", skill.category, skill.author, skill.version};
}

namespace {

const RecordSpec<HubHit, 7>& hub_hit_spec()
{
    // The quoted name appears only in error texts, where it differs from the C++ type; changing it
    // changes the messages.
    static const RecordSpec<HubHit, 7> spec{
        "RawSearchItem",
        2,
        {text_field("slug", &HubHit::slug), text_field("name", &HubHit::name),
         text_field("description", &HubHit::description), text_field("category", &HubHit::category),
         text_field("author", &HubHit::author), text_field("version", &HubHit::version),
         text_field("source", &HubHit::source)}};
    return spec;
}

// Exists only so that the answer can go through read_document; read_search_response hands out the
// list alone.
struct SearchResponse {
    std::vector<HubHit> results;
};

const RecordSpec<SearchResponse, 1>& search_response_spec()
{
    static const RecordSpec<SearchResponse, 1> spec{
        "SearchResponse",
        0,
        {Field<SearchResponse>{"results", [](const ordered_json& value, SearchResponse& response) -> Result<> {
                                   response.results = TRY(read_list(value, hub_hit_spec()));
                                   return {};
                               }}}};
    return spec;
}

const RecordSpec<SiteSkill, 4>& site_skill_spec()
{
    // The last two fields are optional and stay empty when absent, and install_by_record chooses
    // its roads by that emptiness. A null in either refuses the whole record instead of counting
    // as absent.
    static const RecordSpec<SiteSkill, 4> spec{
        "WordPressSkill",
        2,
        {text_field("slug", &SiteSkill::slug), text_field("name", &SiteSkill::name),
         text_field("download_url", &SiteSkill::download_url), text_field("npm_package", &SiteSkill::npm_package)}};
    return spec;
}

}  // namespace

Result<std::vector<HubHit>> read_search_response(std::string_view text)
{
    return TRY(read_document(text, search_response_spec())).results;
}

Result<SiteSkill> read_site_skill(std::string_view text)
{
    return read_document(text, site_skill_spec());
}

}  // namespace orvane::skills
