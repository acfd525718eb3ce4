// The providers section of a YAML configuration, through libfyaml, whose document tree keeps each
// scalar's quoting style and the order of mapping keys.
#include "tools/config/config_yaml.h"

#include "tools/config/config_file.h"
#include "tools/config/config_file_lock.h"
#include "tools/config/switch_record.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <libfyaml.h>
#include <memory>
#include <optional>
#include <string>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

struct DocumentFree {
    void operator()(fy_document* document) const { fy_document_destroy(document); }
};
struct DiagFree {
    void operator()(fy_diag* diag) const { fy_diag_destroy(diag); }
};
using Document = std::unique_ptr<fy_document, DocumentFree>;

// Parse errors of a user's file are expected here and handled by starting afresh; libfyaml would
// print them to standard error.
void discard_diagnostic(fy_diag*, void*, const char*, size_t) {}

bool only_white_space(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::unique_ptr<fy_diag, DiagFree> quiet_diagnostics()
{
    fy_diag_cfg diag_config{};
    fy_diag_cfg_default(&diag_config);
    diag_config.fp = nullptr;
    diag_config.output_fn = discard_diagnostic;
    return std::unique_ptr<fy_diag, DiagFree>(fy_diag_create(&diag_config));
}

// How many documents the stream `text` holds; none when it does not parse.
std::optional<int> count_documents(std::string_view text)
{
    auto diag = quiet_diagnostics();
    fy_parse_cfg config{};
    config.flags = FYPCF_QUIET;
    config.diag = diag.get();
    std::unique_ptr<fy_parser, decltype(&fy_parser_destroy)> parser(fy_parser_create(&config), &fy_parser_destroy);
    if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
        return std::nullopt;
    int count = 0;
    while (fy_document* document = fy_parse_load_document(parser.get())) {
        ++count;
        fy_parse_document_destroy(parser.get(), document);
    }
    if (fy_parser_get_stream_error(parser.get()))
        return std::nullopt;
    return count;
}

// The document of `text` when it is a YAML mapping; null otherwise.
Document parse_mapping(std::string_view text)
{
    auto diag = quiet_diagnostics();
    fy_parse_cfg config{};
    config.flags = FYPCF_QUIET;
    config.diag = diag.get();
    Document document(fy_document_build_from_string(&config, text.data(), text.size()));
    if (!document)
        return nullptr;
    fy_node* root = fy_document_root(document.get());
    if (!root || fy_node_get_type(root) != FYNT_MAPPING)
        return nullptr;
    return document;
}

Document empty_mapping()
{
    Document document(fy_document_create(nullptr));
    if (document)
        fy_document_set_root(document.get(), fy_node_create_mapping(document.get()));
    return document;
}

// A YAML double-quoted scalar holding `text` exactly: quotation mark, backslash and every control
// character escaped, everything else as it is.
std::string double_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// A node as a switch compares it: a scalar's text, else its emitted source.
std::string node_text(fy_node* node)
{
    if (fy_node_is_scalar(node)) {
        std::size_t length = 0;
        const char* text = fy_node_get_scalar(node, &length);
        return text ? std::string(text, length) : std::string();
    }
    std::unique_ptr<char, decltype(&std::free)> text(fy_emit_node_to_string(node, FYECF_MODE_FLOW_ONELINE), &std::free);
    return text ? std::string(text.get()) : std::string();
}

// The members of the top-level "providers" mapping of `document`; none when it has none.
std::optional<std::vector<std::pair<std::string, std::string>>> providers_members(fy_document* document)
{
    fy_node* root = document ? fy_document_root(document) : nullptr;
    fy_node* section = root ? fy_node_mapping_lookup_by_string(root, "providers", FY_NT) : nullptr;
    if (!section || fy_node_get_type(section) != FYNT_MAPPING)
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> members;
    void* iterator = nullptr;
    while (fy_node_pair* pair = fy_node_mapping_iterate(section, &iterator)) {
        fy_node* key = fy_node_pair_key(pair);
        fy_node* value = fy_node_pair_value(pair);
        if (key && value)
            members.emplace_back(node_text(key), node_text(value));
    }
    return members;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> yaml_providers_section(std::string_view text)
{
    const Document document = parse_mapping(text);
    return providers_members(document.get());
}

Result<ConfigNotes> update_yaml_providers(const fs::path& target, std::string_view base_url, std::string_view api_key,
                                          std::string_view model, const SwitchGuard* guard)
{
    ConfigFileLock lock(target);
    // The document points into the texts it was parsed from, so they outlive it.
    const std::string section = fmt::format("base_url: {}\napi_key: {}\nmodel: {}\n", double_quoted(base_url),
                                            double_quoted(api_key), double_quoted(model));
    const auto old = TRY(read_config_file(target));
    Document document;
    ConfigNotes notes;
    if (old && !only_white_space(*old)) {
        // Only the first document could be written back: the file is refused rather than cut.
        if (const auto documents = count_documents(*old); documents && *documents > 1)
            return fail(fmt::format("配置文件含有多个 YAML 文档，无法安全写入，未作修改: {}", target.string()),
                        fmt::format("{} documents", *documents));
        document = parse_mapping(*old);
        if (!document)
            notes.push_back(reset_backup_note(TRY(back_up_config_file(target, *old))));
    }
    // The section is replaced whole: a member of the user's beside the three goes too.
    std::vector<ReplacedValue> values{{"providers.base_url", {}, std::string(base_url)},
                                      {"providers.api_key", {}, std::string(api_key)},
                                      {"providers.model", {}, std::string(model)}};
    if (const auto members = providers_members(document.get())) {
        for (const auto& [key, text] : *members) {
            const auto own = std::find_if(values.begin(), values.end(),
                                          [&](const ReplacedValue& value) { return value.name == "providers." + key; });
            if (own != values.end())
                own->before = text;
            else
                values.push_back({"providers." + key, text, std::nullopt});
        }
    }
    // From here a copy may have been made: a failure still names it.
    const auto serialisation_failed = [&](const char* detail) {
        return std::unexpected(with_backup_notes(Error{"YAML 序列化失败", detail}, notes));
    };
    const bool document_was_read = document != nullptr;
    if (!document)
        document = empty_mapping();
    if (!document)
        return serialisation_failed("fy_document_create");

    fy_document* doc = document.get();
    fy_node* root = fy_document_root(doc);
    fy_node* value = fy_node_build_from_string(doc, section.data(), section.size());
    if (!value)
        return serialisation_failed("the providers section did not build");
    if (fy_node_pair* pair = fy_node_mapping_lookup_pair_by_string(root, "providers", FY_NT)) {
        if (fy_node_pair_set_value(pair, value) != 0)
            return serialisation_failed("fy_node_pair_set_value");
    } else {
        fy_node* key = fy_node_create_scalar_copy(doc, "providers", FY_NT);
        if (!key || fy_node_mapping_append(root, key, value) != 0)
            return serialisation_failed("fy_node_mapping_append");
    }

    const auto flags = static_cast<fy_emitter_cfg_flags>(FYECF_MODE_BLOCK | FYECF_INDENT_2 | FYECF_WIDTH_INF |
                                                         FYECF_DOC_START_MARK_OFF | FYECF_DOC_END_MARK_OFF);
    std::unique_ptr<char, decltype(&std::free)> text(fy_emit_document_to_string(doc, flags), &std::free);
    if (!text)
        return serialisation_failed("fy_emit_document_to_string");
    const HoldsSecret holds = guard ? guard->holds_secret(values) : HoldsSecret::No;
    if (old && *old == text.get()) {
        if (holds == HoldsSecret::Yes)
            keep_secret_file_private(target, notes);
        if (guard)
            guard->after_write(target, values);
        return notes;
    }
    if (guard && old && document_was_read) {
        auto noted = TRY(guard->before_write(target, *old, values));
        notes.insert(notes.end(), noted.begin(), noted.end());
    }
    auto written = replace_config_file_noting(target, text.get(), std::move(notes), holds);
    if (written && guard)
        guard->after_write(target, values);
    return written;
}

}  // namespace orvane::tools
