// A program's options and operands read as getopt reads them, for the dangerous-command
// classifier: "-abc" is three letters, a letter with a value takes the rest of its word or the next
// word, a long option may be shortened to any beginning that names one option, and "--" ends the
// options. Keeps no state; each word is looked at once.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::harness {

using Words = std::span<const std::string>;

struct Option {
    std::string name;  // "-r", or the long option's full name "--recursive"
    std::string value;
    bool has_value = false;
    std::size_t word = 0;  // the index of the word the value was read from
};

// What a program is given. `split_arguments` leaves options it does not know in `options` as
// written; `read_options` marks them `unknown`.
struct Arguments {
    std::vector<Option> options;
    std::vector<std::string_view> operands;
    std::vector<std::size_t> operand_words;  // the index of each operand's word
    std::size_t end = 0;   // the index after the options (the first operand, or after "--")
    bool unknown = false;  // an option the program does not have, or one given a value it does not take

    bool has(std::string_view name) const;
    // A long option given by a beginning of at least `shortest` characters ("--rec" for "--recursive").
    bool has_long(std::string_view name, std::size_t shortest) const;
    std::optional<std::string_view> value(std::string_view short_name, std::string_view long_name) const;
};

// The options a program has. A letter of `values` takes a value; one of `attached` takes a value
// only when written in the same word ("-t" or "-tfile"). A long option of `long_values` takes
// "=value" or the next word, one of `long_attached` only "=value".
struct OptionTable {
    std::string_view flags;
    std::string_view values;
    std::string_view attached = {};
    std::initializer_list<std::string_view> long_flags = {};
    std::initializer_list<std::string_view> long_values = {};
    std::initializer_list<std::string_view> long_attached = {};
    bool single_dash_long = false;  // long options may be written with one dash ("-name", as find and ip do)
};

// Reads the options of `words` from `at` up to the first operand, as a program whose getopt stops
// there (the "+" of a wrapper's option string), and keeps that first operand only, so that a chain
// of wrappers is read in one pass; with `permute`, options after operands count too (GNU getopt's
// default) and every operand is kept. An option that is not in `table`, or an abbreviation that
// names two, sets `unknown`.
Arguments read_options(Words words, std::size_t at, const OptionTable& table, bool permute = false);

// Whether `word` is one of `names`.
inline bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names)
{
    for (const auto name : names)
        if (word == name)
            return true;
    return false;
}

// The words joined by single spaces.
std::string joined(Words words);

// Options and operands of a program whose options are not all known: letters in `short_with_value`
// and long options in `long_with_value` take a value, every other option is taken as a flag, and
// options may follow operands.
Arguments split_arguments(Words words, std::string_view short_with_value = {},
                          std::initializer_list<std::string_view> long_with_value = {});

}  // namespace orvane::harness
