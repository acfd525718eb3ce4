// Opening, for reading, a file that the user or the model names. The open never waits (a named
// pipe without a writer, a terminal or a device would hold the caller, and every command queued
// behind it, for as long as nothing arrives) and anything but a regular file is refused before a
// byte is read.
#pragma once
#include "core/process/descriptor.h"
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// The failure of open_regular_file for a path that is there but is no regular file (a pipe, a
// socket, a device). Outside the range of errno values.
inline constexpr int not_regular_file = -1;
inline constexpr std::string_view not_regular_file_text = "不是普通文件";

struct RegularFile {
    Descriptor descriptor;    // blocking again, at the file's start
    std::uintmax_t size = 0;  // at the open
};

// `path` (links followed unless `extra_flags` holds O_NOFOLLOW) opened read-only with O_NONBLOCK
// and checked with fstat on the open descriptor. Fails with the errno of the open or the fstat,
// EISDIR for a folder, or not_regular_file. Any thread.
std::expected<RegularFile, int> open_regular_file(const std::filesystem::path& path, int extra_flags = 0);

// The text a user reads for a failure of open_regular_file or read_file: not_regular_file_text, or
// the system's (system_error_text).
std::string file_error_text(int error);

}  // namespace orvane
