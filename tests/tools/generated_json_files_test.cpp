// The provider switch and the MCP sync against generated JSON files: valid JSON or JSONC with
// comments, trailing commas, names given twice, numbers a double would round, escapes, a byte-order
// mark, CRLF and odd layouts, holding the switch's own members or not, and servers of the user's.
// Through several switches and syncs, every byte outside the program's own members stays, and
// readers see what the program wrote.
#include "tools/config/config_writer.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/mcp_list_sync.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "support/dated_backups.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvane::json;
using orvane::testing::read_file;
using orvane::testing::TempHome;
using orvane::testing::write_file;
using orvane::tools::read_json_file_content;
using orvane::tools::write_tool_config;

using Path = std::vector<std::string>;

// The JSON files one tool's switch writes, below the test's root.
struct SwitchedFiles {
    const char* tool;
    std::vector<std::string> files;
};
void PrintTo(const SwitchedFiles& value, std::ostream* out) { *out << value.tool; }

// Provider k: every value it writes holds "zqk{k}", which no generated text holds.
std::string tag(int k) { return "zqk" + std::to_string(k); }
bool switch_to(const char* tool, int k)
{
    const auto notes = write_tool_config(tool, "http://127.0.0.1:9/" + tag(k) + "/v1", "sk-" + tag(k), "m" + tag(k));
    EXPECT_TRUE(notes) << (notes ? "" : notes.error().text);
    // An editable file needs no copy beside it; one that held values of its own where the switch
    // writes is copied to the program's folder of copies, once.
    for (const auto& note : notes.value_or(orvane::tools::ConfigNotes{})) {
        EXPECT_TRUE(note.find("备份") == std::string::npos || (k == 1 && note.find("不是本程序写入的") != std::string::npos))
            << note;
    }
    return notes.has_value();
}

void leaves_of(const json& value, Path& path, std::vector<std::pair<Path, json>>& out)
{
    if (!value.is_object() || value.empty()) {
        out.emplace_back(path, value);
        return;
    }
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
        path.push_back(entry.key());
        leaves_of(entry.value(), path, out);
        path.pop_back();
    }
}
std::vector<std::pair<Path, json>> leaves_of(const json& value)
{
    std::vector<std::pair<Path, json>> out;
    Path path;
    if (value.is_object())
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            path.assign(1, entry.key());
            leaves_of(entry.value(), path, out);
        }
    return out;
}

const json* value_at(const json& object, const Path& path)
{
    const json* place = &object;
    for (const auto& step : path) {
        if (!place->is_object() || !place->contains(step))
            return nullptr;
        place = &(*place)[step];
    }
    return place;
}

bool prefix_of(const Path& a, const Path& b)
{
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool holds_tag(const Path& path)
{
    return std::any_of(path.begin(), path.end(), [](const std::string& step) { return step.find("zqk") != std::string::npos; });
}

std::string with_tag(std::string text, int k)
{
    for (std::size_t at = 0; (at = text.find(tag(1), at)) != std::string::npos; at += tag(k).size())
        text.replace(at, tag(1).size(), tag(k));
    return text;
}

std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string_view::npos; at += part.size())
        ++count;
    return count;
}

bool is_subsequence(std::string_view kept, std::string_view in)
{
    std::size_t at = 0;
    for (const char c : in)
        if (at < kept.size() && kept[at] == c)
            ++at;
    return at == kept.size();
}

// A generated member tree, written out with random layout.
struct Node {
    enum Kind { Object, Array, Scalar } kind = Object;
    std::string scalar;                             // the literal text of a scalar
    std::vector<std::pair<std::string, Node>> members;  // in order; a name may come twice
    std::vector<Node> items;
    bool tight = false;  // an empty object written "{}", or with a comment alone between its braces
};

class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed)
    {
        m_newline = chance(40) ? "\r\n" : "\n";
        const int layout = pick(4);
        m_unit = layout == 0 ? "  " : layout == 1 ? "    " : layout == 2 ? "\t" : "";
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return pick(100) < percent; }

    // A user's name: never one the switch writes, and without "q" or "z".
    std::string user_name()
    {
        static const std::vector<std::string> names{"theme", "u", "x", "ünï", "a b", "path/to", "k\"ey", "/*", "//"};
        return names[pick(static_cast<int>(names.size()))] + "_" + std::to_string(pick(1000));
    }

    Node scalar()
    {
        static const std::vector<std::string> texts{
            "123456789012345678901234567890", "1E+2", "-0", "1e-7", "2.50", "9007199254740993",
            "-3.14159265358979323846264338327950288", "1e308", "0", "true", "false", "null",
            R"("plain")", R"("with \"quotes\" and \\ and \/")", R"("\u00e9\ud83d\ude00 é 绿茶")",
            R"("// not a comment /* nor this */")", R"("} ] , :")", R"("line\nbreak\ttab")", R"("")"};
        return Node{Node::Scalar, texts[pick(static_cast<int>(texts.size()))], {}, {}};
    }

    Node object_value(int depth)
    {
        Node object;
        for (int i = pick(4); i > 0; --i)
            object.members.emplace_back(user_name(), value(depth + 1));
        return object;
    }

    Node value(int depth)
    {
        const int kind = depth > 3 ? 2 : pick(5);
        if (kind == 0) {
            Node object;
            for (int i = pick(4); i > 0; --i)
                object.members.emplace_back(user_name(), value(depth + 1));
            return object;
        }
        if (kind == 1) {
            Node array{Node::Array, {}, {}, {}};
            for (int i = pick(4); i > 0; --i)
                array.items.push_back(value(depth + 1));
            return array;
        }
        return scalar();
    }

    // Some of the user's members in `object`, a name given twice among them now and then.
    void add_user_members(Node& object, int most)
    {
        for (int i = pick(most + 1); i > 0; --i) {
            auto position = object.members.begin() + pick(static_cast<int>(object.members.size()) + 1);
            object.members.insert(position, {user_name(), value(1)});
        }
        if (!object.members.empty() && chance(30)) {
            const auto& later = object.members[pick(static_cast<int>(object.members.size()))];
            auto earlier = std::find_if(object.members.begin(), object.members.end(),
                                        [&](const auto& member) { return member.first == later.first; });
            object.members.insert(earlier, {later.first, value(2)});  // shadowed by the later one
        }
    }

    std::string text(const Node& root)
    {
        std::string out;
        if (chance(20))
            out += "\xEF\xBB\xBF";
        if (chance(20))
            out += "// the user's notes" + m_newline;
        out += write(root, 0);
        if (chance(20))
            out += " /* after */";
        if (chance(70))
            out += m_newline;
        return out;
    }

private:
    // Blanks or a comment between two tokens.
    std::string gap(int level)
    {
        switch (pick(8)) {
        case 0: return " ";
        case 1: return "/* 注释 */";
        case 2: return " // a line comment" + m_newline + indent(level);
        case 3: return "/* two" + m_newline + "lines */ ";
        default: return "";
        }
    }

    std::string indent(int level)
    {
        std::string out;
        for (int i = 0; i < level; ++i)
            out += m_unit;
        return out;
    }

    std::string name_text(const std::string& name)
    {
        std::string text = orvane::dump_json(json(name));
        // A name may be spelled with an escape: "\u0065nv" is "env".
        if (chance(15) && text.size() > 2 && text[1] >= 'a' && text[1] <= 'z')
            text = "\"\\u00" + fmt_hex(text[1]) + text.substr(2);
        return text;
    }

    static std::string fmt_hex(char c)
    {
        static const char* digits = "0123456789abcdef";
        return {digits[(c >> 4) & 15], digits[c & 15]};
    }

    std::string separator(int level)
    {
        return m_unit.empty() ? gap(level) + (chance(50) ? " " : "") : m_newline + indent(level) + gap(level);
    }

    std::string write(const Node& node, int level)
    {
        if (node.kind == Node::Scalar)
            return node.scalar;
        const bool object = node.kind == Node::Object;
        const std::size_t count = object ? node.members.size() : node.items.size();
        std::string out = object ? "{" : "[";
        for (std::size_t i = 0; i < count; ++i) {
            out += separator(level + 1);
            if (object) {
                out += name_text(node.members[i].first) + gap(level + 1) + ":" + (chance(70) ? " " : "") + gap(level + 1);
                out += write(node.members[i].second, level + 1);
            } else {
                out += write(node.items[i], level + 1);
            }
            out += gap(level + 1);
            if (i + 1 < count || chance(20))
                out += ",";
        }
        if (count == 0 && node.tight && chance(30))
            out += "/* 注释 */";
        else if (count > 0 || (!node.tight && chance(30)))
            out += separator(level);
        out += object ? "}" : "]";
        return out;
    }

    std::mt19937 m_random;
    std::string m_newline;
    std::string m_unit;
};

std::string prior_value(int n)
{
    return "\"prior-" + std::to_string(n) + "\"";
}

// `text` without the user's older values of the switch's members, which it replaces.
std::string without_prior_values(std::string text)
{
    for (std::size_t at; (at = text.find("\"prior-")) != std::string::npos;)
        text.erase(at, text.find('"', at + 1) + 1 - at);
    return text;
}

// The user's file for one written file: members of the user's own, and now and then the switch's
// members already there (with the user's older values) inside objects holding the user's members too.
Node generated_file(Generator& generator, const std::vector<std::pair<Path, json>>& owned)
{
    Node root;
    generator.add_user_members(root, 5);
    for (const auto& [path, value] : owned) {
        if (holds_tag(path) || !generator.chance(50))
            continue;
        Node* place = &root;
        for (std::size_t step = 0; step + 1 < path.size(); ++step) {
            auto member = std::find_if(place->members.rbegin(), place->members.rend(),
                                       [&](const auto& entry) { return entry.first == path[step]; });
            if (member == place->members.rend() || member->second.kind != Node::Object) {
                Node object;
                generator.add_user_members(object, 2);
                // Now and then an earlier object of the same name, which readers do not take.
                if (generator.chance(20))
                    place->members.emplace_back(path[step], generator.value(2));
                place->members.emplace_back(path[step], std::move(object));
                member = place->members.rbegin();
            }
            place = &member->second;
        }
        // The user's older value: a text the switch replaces, told apart from every other one.
        if (generator.chance(60))
            place->members.emplace_back(path.back(), Node{Node::Scalar, prior_value(generator.pick(1000000)), {}, {}});
    }
    return root;
}

class SwitchOfGeneratedFiles : public ::testing::TestWithParam<SwitchedFiles> {};

TEST_P(SwitchOfGeneratedFiles, KeepsEveryByteOutsideItsOwnMembers)
{
    TempHome home;
    const char* tool = GetParam().tool;
    std::vector<fs::path> files;
    for (const auto& file : GetParam().files)
        files.push_back(home.root() / file);
    const auto remove_files = [&] {
        for (const auto& file : files)
            fs::remove(file);
    };

    // What the switch owns: the members it writes into an empty home, and where those hold the
    // provider's own names (a model's entry), the object it writes whole.
    std::vector<std::vector<std::pair<Path, json>>> owned;
    std::vector<std::vector<Path>> whole;
    ASSERT_TRUE(switch_to(tool, 1));
    for (const auto& file : files) {
        const auto fresh = read_json_file_content(read_file(file));
        ASSERT_EQ(fresh.fault, orvane::tools::JsonFileFault::None) << file;
        owned.push_back(leaves_of(fresh.object));
        std::vector<Path> objects;
        for (const auto& [path, value] : owned.back())
            for (std::size_t step = 0; step < path.size(); ++step)
                if (path[step].find("zqk") != std::string::npos)
                    objects.emplace_back(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(step));
        whole.push_back(std::move(objects));
    }
    remove_files();
    // The top-level members the switch writes only into a file without them (the user's own rules).
    std::vector<std::vector<std::string>> kept_when_there(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const auto& [path, value] : owned[i]) {
            auto& kept = kept_when_there[i];
            if (std::find(kept.begin(), kept.end(), path.front()) != kept.end())
                continue;
            write_file(files[i], orvane::dump_json(json{{path.front(), "mine"}}));
            ASSERT_TRUE(switch_to(tool, 1));
            if (read_json_file_content(read_file(files[i])).object[path.front()] == "mine")
                kept.push_back(path.front());
            remove_files();
        }
    }

    for (unsigned seed = 1; seed <= 120; ++seed) {
        Generator generator(seed * 7919u + static_cast<unsigned>(files.size()));
        std::vector<std::string> originals;
        for (std::size_t i = 0; i < files.size(); ++i) {
            originals.push_back(generator.text(generated_file(generator, owned[i])));
            ASSERT_EQ(read_json_file_content(originals.back()).fault, orvane::tools::JsonFileFault::None) << originals.back();
            write_file(files[i], originals.back());
        }
        ASSERT_TRUE(switch_to(tool, 1));
        std::vector<std::string> first;
        for (std::size_t i = 0; i < files.size(); ++i) {
            first.push_back(read_file(files[i]));
            const std::string context = "seed " + std::to_string(seed) + ", " + files[i].string() + ":\n" + originals[i] +
                                        "\n--- became ---\n" + first[i];
            // Nothing of the user's text is gone or moved: the switch only replaced the values of
            // its members and put the missing ones in.
            ASSERT_TRUE(is_subsequence(without_prior_values(originals[i]), first[i])) << context;
            // What it put in is its own: no comment of the user's is copied into it.
            for (const char* comment : {"注释", "a line comment", "lines */"})
                EXPECT_EQ(occurrences(first[i], comment), occurrences(originals[i], comment)) << comment << "\n" << context;
            const auto read = read_json_file_content(first[i]);
            ASSERT_EQ(read.fault, orvane::tools::JsonFileFault::None) << context;
            const json before = read_json_file_content(originals[i]).object;
            // Readers take the switch's values...
            for (const auto& [path, value] : owned[i]) {
                const json* now = value_at(read.object, path);
                const auto& kept = kept_when_there[i];
                const bool users = before.contains(path.front()) &&
                                   std::find(kept.begin(), kept.end(), path.front()) != kept.end();
                if (!users) {
                    EXPECT_TRUE(now && *now == value) << orvane::dump_json(json(path)) << "\n" << context;
                }
            }
            // ...and every value of the user's as it was.
            for (const auto& [path, value] : leaves_of(before)) {
                const bool switchs = std::any_of(owned[i].begin(), owned[i].end(), [&](const auto& leaf) {
                                         return prefix_of(leaf.first, path) || prefix_of(path, leaf.first);
                                     }) ||
                                     std::any_of(whole[i].begin(), whole[i].end(),
                                                 [&](const Path& object) { return prefix_of(object, path); });
                if (switchs)
                    continue;
                const json* now = value_at(read.object, path);
                EXPECT_TRUE(now && *now == value) << orvane::dump_json(json(path)) << "\n" << context;
            }
        }
        // Later switches change the provider's values in place and nothing else.
        for (const int k : {2, 3, 1}) {
            ASSERT_TRUE(switch_to(tool, k));
            for (std::size_t i = 0; i < files.size(); ++i)
                ASSERT_EQ(read_file(files[i]), with_tag(first[i], k)) << "seed " << seed << ", provider " << k;
        }
        for (const auto& file : files)
            EXPECT_TRUE(orvane::testing::dated_backups(file.parent_path(), file.filename().string()).empty());
        remove_files();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, SwitchOfGeneratedFiles,
    ::testing::Values(SwitchedFiles{"claude-code", {"home/.claude/settings.json", "home/.claude.json"}},
                    SwitchedFiles{"codex", {"home/.codex/config.json"}},
                    SwitchedFiles{"opencode", {"config/opencode/opencode.json", "home/.opencode/config.json"}},
                    SwitchedFiles{"openclaw", {"home/.openclaw/config.json"}},
                    SwitchedFiles{"qoder-cli", {"home/.qoder/credentials.json"}},
                    SwitchedFiles{"gemini-cli", {"home/.gemini/settings.json"}}),
    [](const auto& info) {
        std::string name = info.param.tool;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// One file a sync writes: where it lies and the name of the member that holds its servers.
struct SyncedFile {
    const char* name;
    const char* tool;
    std::string file;  // below the test's root
    std::string section;
};
void PrintTo(const SyncedFile& value, std::ostream* out) { *out << value.name; }

class SyncOfGeneratedFiles : public ::testing::TestWithParam<SyncedFile> {};

orvane::db::McpServer program_server(std::string id, std::string command)
{
    orvane::db::McpServer server;
    server.id = std::move(id);
    server.name = server.id;
    server.transport = "stdio";
    server.command = std::move(command);
    server.args = R"(["-y", "pkg"])";
    return server;
}

// The user's servers, some given twice, in a section that may itself be given twice (readers take
// the last): syncs add, change and remove the program's own servers, and the last sync, with none,
// gives back the user's file byte for byte.
TEST_P(SyncOfGeneratedFiles, KeepsEveryByteOutsideItsOwnServers)
{
    const auto& param = GetParam();
    for (unsigned seed = 1; seed <= 60; ++seed) {
        TempHome home;
        const fs::path file = home.root() / param.file;
        Generator generator(seed * 104729u + static_cast<unsigned>(param.file.size()));
        Node root;
        generator.add_user_members(root, 4);
        if (generator.chance(25))
            root.members.emplace_back(param.section, generator.object_value(1));  // shadowed
        // A section without servers is written "{}" or holds a comment: the one layout the sync
        // cannot give back after its only server goes is an empty object spread over two lines.
        Node section;
        section.tight = true;
        for (int i = generator.pick(4); i > 0; --i)
            section.members.emplace_back(generator.user_name(), generator.object_value(1));
        generator.add_user_members(section, 1);
        root.members.emplace_back(param.section, std::move(section));
        generator.add_user_members(root, 2);
        const std::string original = generator.text(root);
        ASSERT_EQ(read_json_file_content(original).fault, orvane::tools::JsonFileFault::None) << original;
        write_file(file, original);
        const json users = read_json_file_content(original).object[param.section];

        const std::vector<std::vector<orvane::db::McpServer>> rounds{
            {program_server("zqkA", "npx")},
            {program_server("zqkA", "node"), program_server("zqkB", "npx")},
            {program_server("zqkB", "uvx")},
        };
        for (const auto& servers : rounds) {
            const auto synced = orvane::tools::write_tool_mcp_config(param.tool, servers);
            ASSERT_TRUE(synced) << synced.error().text << "\n" << original;
            const std::string text = read_file(file);
            const std::string context = "seed " + std::to_string(seed) + ":\n" + original + "\n--- became ---\n" + text;
            ASSERT_TRUE(is_subsequence(original, text)) << context;
            for (const char* comment : {"注释", "a line comment", "lines */"})
                EXPECT_EQ(occurrences(text, comment), occurrences(original, comment)) << comment << "\n" << context;
            const auto read = read_json_file_content(text);
            ASSERT_EQ(read.fault, orvane::tools::JsonFileFault::None) << context;
            const json& now = read.object[param.section];
            for (auto entry = users.begin(); entry != users.end(); ++entry)
                EXPECT_EQ(now[entry.key()], entry.value()) << entry.key() << "\n" << context;
            EXPECT_EQ(now.size(), users.size() + servers.size()) << context;
        }
        ASSERT_TRUE(orvane::tools::write_tool_mcp_config(param.tool, {}));
        ASSERT_EQ(read_file(file), original) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SyncOfGeneratedFiles,
    ::testing::Values(SyncedFile{"claude_json", "claude-code", "home/.claude.json", "mcpServers"},
                    SyncedFile{"codex_json", "codex", "home/.codex/config.json", "mcpServers"},
                    SyncedFile{"opencode", "opencode", "config/opencode/opencode.json", "mcp"},
                    SyncedFile{"gemini", "gemini-cli", "home/.gemini/settings.json", "mcpServers"},
                    SyncedFile{"openclaw", "openclaw", "home/.openclaw/config.json", "mcpServers"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
