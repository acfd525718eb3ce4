/*
 * Pins the exact output of two conversions: an MCP tool listing into a function definition, and
 * the content of a tool result into plain text. Both are table-driven: a case struct holds input
 * and expected output, a parameterised test makes the one comparison, and the instantiation below
 * it supplies the rows. The comparisons cover whole values, so an added, lost or reworded field
 * fails a case.
 */
#include "mcp/conversion.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace {

using orvane::json;
using orvane::mcp::mcp_content_to_text;
using orvane::mcp::mcp_tool_to_definition;

struct DefinitionCase {
    // Becomes the suffix of the generated test's name, so it must be unique within the table and
    // hold only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* server;
    json tool;
    // The expected value under "function" only; the test adds the outer object with "type" itself.
    json function;
};

class ToolDefinition : public testing::TestWithParam<DefinitionCase> {};

TEST_P(ToolDefinition, NamesDescribesAndCleansTheSchema)
{
    const auto& c = GetParam();
    EXPECT_EQ(mcp_tool_to_definition(c.server, c.tool), (json{{"type", "function"}, {"function", c.function}}));
}

// Expected in place of a schema that has no "type": its "properties" and "required" are dropped,
// and any arguments are accepted.
const json open_schema = {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", true}};
// The property refers to "$defs" within the same schema, so a conversion that kept only
// "properties" and "required" would leave the reference dangling.
const json typed_schema = {{"type", "object"},
                           {"properties", {{"path", {{"$ref", "#/$defs/p"}}}}},
                           {"required", {"path"}},
                           {"$defs", {{"p", {{"type", "string"}}}}}};

// An absent description falls back to the tool's name ("[MCP·files] read"), while an empty one
// stays empty after the prefix. A missing schema gives empty "properties" without
// "additionalProperties", unlike a schema that merely lacks "type". The extra "title" is not
// carried over.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolDefinition,
    testing::Values(
        DefinitionCase{"no_description_takes_the_name", "files", {{"name", "read"}, {"inputSchema", {{"type", "object"}}}},
                       {{"name", "mcp__files__read"}, {"description", "[MCP·files] read"}, {"parameters", {{"type", "object"}}}}},
        DefinitionCase{"description_and_typed_schema_kept_whole", "files",
                       {{"name", "read"}, {"description", "Reads a file"}, {"inputSchema", typed_schema}, {"title", "x"}},
                       {{"name", "mcp__files__read"}, {"description", "[MCP·files] Reads a file"}, {"parameters", typed_schema}}},
        DefinitionCase{"empty_description_is_kept", "s", {{"name", "t"}, {"description", ""}, {"inputSchema", {{"type", "object"}}}},
                       {{"name", "mcp__s__t"}, {"description", "[MCP·s] "}, {"parameters", {{"type", "object"}}}}},
        DefinitionCase{"schema_without_type_is_opened", "s",
                       {{"name", "t"}, {"inputSchema", {{"properties", {{"a", {{"type", "string"}}}}}, {"required", {"a"}}}}},
                       {{"name", "mcp__s__t"}, {"description", "[MCP·s] t"}, {"parameters", open_schema}}},
        DefinitionCase{"missing_schema", "s", {{"name", "t"}},
                       {{"name", "mcp__s__t"},
                        {"description", "[MCP·s] t"},
                        {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ContentCase {
    const char* name;
    json content;
    std::string text;
};

class ContentText : public testing::TestWithParam<ContentCase> {};

TEST_P(ContentText, OneLinePerItemTrimmed)
{
    EXPECT_EQ(mcp_content_to_text(GetParam().content), GetParam().text);
}

const json image = {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}};
// Ignored items still take a line each, so two images give two placeholders, whereas an empty
// array gives an empty string. The last resource is a bare string instead of an object, which must
// also end in the placeholder. U+3000 is trimmed like ASCII whitespace.
INSTANTIATE_TEST_SUITE_P(
    Results, ContentText,
    testing::Values(
        ContentCase{"text_image_text",
                    json::array({{{"type", "text"}, {"text", "a"}}, image, {{"type", "text"}, {"text", "b"}}}),
                    "a\n[非文本内容，已忽略]\nb"},
        ContentCase{"images_only", json::array({image, image}), "[非文本内容，已忽略]\n[非文本内容，已忽略]"},
        ContentCase{"outer_blank_lines_and_unicode_space_go", json::array({{{"type", "text"}, {"text", "\n\u3000 x \n"}}}),
                    "x"},
        // An embedded resource gives its text, as the reference servers return files and pages;
        // one of bytes, or one whose text is no string, does not.
        ContentCase{"resource_text_is_text",
                    json::array({{{"type", "text"}, {"text", "head"}},
                                 {{"type", "resource"}, {"resource", {{"uri", "file:///a"}, {"mimeType", "text/plain"}, {"text", "内容"}}}}}),
                    "head\n内容"},
        ContentCase{"resource_bytes_are_not_text",
                    json::array({{{"type", "resource"}, {"resource", {{"uri", "file:///b"}, {"blob", "AAAA"}}}},
                                 {{"type", "resource"}, {"resource", {{"uri", "file:///c"}, {"text", 7}}}},
                                 {{"type", "resource"}, {"resource", "file:///d"}}}),
                    "[非文本内容，已忽略]\n[非文本内容，已忽略]\n[非文本内容，已忽略]"},
        ContentCase{"empty", json::array(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
