// The whole content of a file, or the empty text when it cannot be read.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvane::testing {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvane::testing
