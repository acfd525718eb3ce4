// The tools folder: the npm prefix into which the program installs every npm-based managed tool,
// the target of bundle installations and the place where installed versions are read.
#pragma once
#include <filesystem>

namespace orvane::tools {

// ${XDG_DATA_HOME}/Orvane/tools when it exists; else the earlier product's
// ${XDG_DATA_HOME}/Tarnwell CN/tools when that exists; else the first one, whether or not it
// exists. Only existence is tested (a file counts too); nothing is created. Found anew on every
// call, so a test's XDG_DATA_HOME takes effect at once. Never fails; any thread.
std::filesystem::path tools_folder();

}  // namespace orvane::tools
