/*
 * Splits the words of a command into options and operands, and answers questions about the result.
 * read_options is guided by a table that says which options take a value, accepts shortened long
 * names and marks what it cannot place as unknown. split_arguments needs only the names that take
 * values and matches long names as spelled. Both record, beside each option or operand, the index
 * of the word it came from, so callers can go back to the original words. The lookups on Arguments
 * then work on the names as stored, dashes included.
 */
#include "harness/permissions/command_options.h"

#include <algorithm>

namespace orvane::harness {

namespace {

// Value takes the text after "=" or else the next word; Attached takes its value only after "=",
// so the word that follows stays an operand or option of its own.
enum class LongKind { Flag, Value, Attached };

// Only a count of 1 makes name and kind usable: 0 means nothing matched, more means the shortened
// name is ambiguous.
struct LongMatch {
    std::string_view name;
    LongKind kind = LongKind::Flag;
    int count = 0;  // how many options the written name matched
};

// The long option that `written` ("--rec") names: the one it spells out, else the one it begins.
LongMatch match_long(std::string_view written, const OptionTable& table)
{
    LongMatch match;
    const auto look = [&](std::initializer_list<std::string_view> names, LongKind kind, bool exact) {
        for (const auto name : names) {
            if (exact ? name == written : name.starts_with(written)) {
                // A name found twice in a row, such as one listed under two kinds, counts once,
                // and the kind looked up last wins.
                if (match.count == 0 || match.name != name)
                    ++match.count;
                match.name = name;
                match.kind = kind;
            }
        }
    };
    look(table.long_flags, LongKind::Flag, true);
    look(table.long_values, LongKind::Value, true);
    look(table.long_attached, LongKind::Attached, true);
    // An exact hit settles it before beginnings are tried; otherwise "--no" would be ambiguous in
    // a table that also holds "--no-wait".
    if (match.count == 1)
        return match;
    match = {};
    look(table.long_flags, LongKind::Flag, false);
    look(table.long_values, LongKind::Value, false);
    look(table.long_attached, LongKind::Attached, false);
    return match;
}

}  // namespace

// Compares whole names, so the short and long forms of one option have to be asked for separately.
bool Arguments::has(std::string_view name) const
{
    return std::ranges::any_of(options, [&](const Option& option) { return option.name == name; });
}

// Also accepts a stored name that is merely the beginning of the one asked for. The minimum length
// counts the dashes: for "--recursive" with shortest 4, "--re" passes and "--r" does not.
bool Arguments::has_long(std::string_view name, std::size_t shortest) const
{
    return std::ranges::any_of(options, [&](const Option& option) {
        return option.name.size() >= shortest && option.name.starts_with("--") && name.starts_with(option.name);
    });
}

// The first occurrence wins when an option is repeated. An option present without a value gives an
// empty view, while none means it is absent.
std::optional<std::string_view> Arguments::value(std::string_view short_name, std::string_view long_name) const
{
    for (const auto& option : options)
        if (option.name == short_name || option.name == long_name)
            return option.value;
    return std::nullopt;
}

// With permute, options are still recognised after operands; without it, reading stops at the
// first operand, the only one recorded. Either way end is the index of the first operand, the
// index just after a "--" that comes before any operand, or words.size() when neither occurs.
Arguments read_options(Words words, std::size_t at, const OptionTable& table, bool permute)
{
    Arguments arguments;
    arguments.end = words.size();
    bool operands_began = false;
    for (; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "--") {
            if (!operands_began)
                arguments.end = at + 1;
            if (permute)
                for (++at; at < words.size(); ++at) {
                    arguments.operands.push_back(words[at]);
                    arguments.operand_words.push_back(at);
                }
            else if (at + 1 < words.size()) {
                arguments.operands.push_back(words[at + 1]);
                arguments.operand_words.push_back(at + 1);
            }
            break;
        }
        // A lone "-" is too short to be an option and falls through to the operands below.
        const bool long_form = word.starts_with("--") || (table.single_dash_long && word.size() > 2 && word[0] == '-');
        if (word.size() < 2 || word[0] != '-') {
            if (!operands_began)
                arguments.end = at;
            operands_began = true;
            arguments.operands.push_back(word);
            arguments.operand_words.push_back(at);
            if (!permute)
                break;
            continue;
        }
        // With one dash, a word that names no long option is letters.
        const bool letters =
            !long_form || (!word.starts_with("--") &&
                           match_long("--" + word.substr(1, word.find('=') - 1), table).count == 0);
        // An ambiguous single-dash word is not taken as letters either: it goes on to be marked
        // unknown.
        if (!letters) {
            const std::size_t dashes = word.starts_with("--") ? 2 : 1;
            const auto equals = word.find('=');
            const std::string_view written = std::string_view(word).substr(0, equals);
            const auto match = match_long("--" + std::string(written.substr(dashes)), table);
            // Whether an unplaced option takes a value cannot be told, so the next word is not
            // consumed and is read on its own. The name is kept as written, without any "=" part.
            if (match.count != 1) {
                arguments.unknown = true;
                arguments.options.push_back({std::string(written), {}, false, at});
                continue;
            }
            // Stores the table's full name, so has() finds "--recursive" even when the line said
            // "--rec".
            Option option{std::string(match.name), {}, false, at};
            if (equals != std::string::npos) {
                // A flag given a value keeps that value, but the reading is marked unknown.
                if (match.kind == LongKind::Flag)
                    arguments.unknown = true;
                option.value = word.substr(equals + 1);
                option.has_value = true;
            } else if (match.kind == LongKind::Value) {
                if (at + 1 < words.size()) {
                    option.value = words[++at];
                    option.has_value = true;
                    // From here the option points at the word holding its value, not the one
                    // holding its name.
                    option.word = at;
                } else {
                    arguments.unknown = true;
                }
            }
            arguments.options.push_back(std::move(option));
            continue;
        }
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            const char c = word[letter];
            std::string name{'-', c};
            // A letter that takes a value ends the cluster: with n in values and v in flags,
            // "-vn5" gives -v and then -n with "5", and "-vn 5" gives the same from two words. If
            // no word is left, the value is empty and has_value stays true, so unknown is what
            // tells the two apart.
            if (table.values.find(c) != std::string_view::npos) {
                Option option{std::move(name), {}, true, at};
                if (letter + 1 < word.size())
                    option.value = word.substr(letter + 1);
                else if (at + 1 < words.size())
                    option.value = words[option.word = ++at];
                else
                    arguments.unknown = true;
                arguments.options.push_back(std::move(option));
                break;
            }
            // Takes the rest of the word or nothing: with i in attached, "-i.bak" has the value
            // ".bak", while "-i .bak" leaves ".bak" to be read as a separate word.
            if (table.attached.find(c) != std::string_view::npos) {
                Option option{std::move(name), word.substr(letter + 1), letter + 1 < word.size(), at};
                arguments.options.push_back(std::move(option));
                break;
            }
            if (table.flags.find(c) == std::string_view::npos)
                arguments.unknown = true;
            arguments.options.push_back({std::move(name), {}, false, at});
        }
    }
    return arguments;
}

// Word boundaries are lost, as nothing is quoted, and empty words at the start add no space.
std::string joined(Words words)
{
    std::string text;
    for (const auto& word : words) {
        if (!text.empty())
            text += ' ';
        text += word;
    }
    return text;
}

// Operands may stand anywhere among the options, and end is simply words.size(). Nothing here sets
// unknown: a name outside the two lists is stored as an option without a value unless it carries
// "=".
Arguments split_arguments(Words words, std::string_view short_with_value,
                          std::initializer_list<std::string_view> long_with_value)
{
    Arguments arguments;
    bool options_ended = false;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        // Once "--" has been passed, every later word is an operand, including a second "--".
        if (options_ended || word.size() < 2 || word[0] != '-') {
            arguments.operands.push_back(word);
            arguments.operand_words.push_back(at);
        } else if (word == "--") {
            options_ended = true;
        } else if (word.starts_with("--")) {
            const auto equals = word.find('=');
            if (equals != std::string::npos) {
                arguments.options.push_back({word.substr(0, equals), word.substr(equals + 1), true, at});
            } else if (is_one_of(word, long_with_value) && at + 1 < words.size()) {
                ++at;
                arguments.options.push_back({word, words[at], true, at});
            } else {
                arguments.options.push_back({word, {}, false, at});
            }
        } else {
            for (std::size_t letter = 1; letter < word.size(); ++letter) {
                std::string name{'-', word[letter]};
                if (short_with_value.find(word[letter]) == std::string_view::npos) {
                    arguments.options.push_back({std::move(name), {}, false, at});
                    continue;
                }
                // Remembers the option's own word, because fetching the value may advance at; the
                // stored index is that of the word the value was in.
                const std::size_t from = at;
                std::string value = letter + 1 < word.size() ? word.substr(letter + 1)
                                    : at + 1 < words.size()  ? words[++at]
                                                             : std::string();
                arguments.options.push_back({std::move(name), std::move(value), true, letter + 1 < words[from].size() ? from : at});
                break;
            }
        }
    }
    arguments.end = words.size();
    return arguments;
}

}  // namespace orvane::harness
