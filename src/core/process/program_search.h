// Finding programs on a search path the way a shell picks them, but only in absolute folders: an
// empty or relative entry would pick programs from whatever folder the program runs in.
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

namespace orvane {

// Every executable regular file named `name` in the absolute folders of `search_path` (a PATH
// value), in order and without repeats. A name holding "/" is checked as the path it is. Any thread.
std::vector<std::filesystem::path> programs_on_search_path(std::string_view name, std::string_view search_path);

}  // namespace orvane
