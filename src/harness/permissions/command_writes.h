// The files a program deletes, truncates or writes over, read from its words as the program reads
// them, for the dangerous-command classifier: rm's operands, the target of cp and mv, tee's files,
// dd's of=, sed -i's files, the folder tar -x or unzip extracts into, curl's -o … Appends are marked
// apart, since they lose nothing. Keeps no state; each word is looked at once.
#pragma once
#include "harness/permissions/command_options.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::harness {

enum class WriteKind : std::uint8_t {
    Deletes,     // the file is removed (rm, unlink, mv's sources, gzip's input)
    Overwrites,  // it is truncated or written over in place
    Appends,     // only added to (tee -a, wget -a)
    Into,        // files the program names itself are written into this folder (tar -x, unzip, curl -O)
};

struct FileWrite {
    std::string path;                 // as written; "." for the folder the program runs in
    std::optional<std::size_t> word;  // the argument it comes from; none for the folder the program runs in
    WriteKind kind;
    bool derived = false;  // a copy's folder and the name the copy takes in it, put together here
};

// The files the program `name` (lower-cased, folders off) writes, given its arguments as written
// (the program word not among them). Programs it does not know write nothing here.
std::vector<FileWrite> file_writes(std::string_view name, Words arguments);

// rsync's options and operands, by its own table of options that take a value.
Arguments rsync_arguments(Words arguments);

}  // namespace orvane::harness
