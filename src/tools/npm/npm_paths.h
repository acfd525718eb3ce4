// Where npm puts things under a prefix on Linux: packages in {prefix}/lib/node_modules/<package>,
// command shims in {prefix}/bin. Every caller that looks into an npm prefix (the tools folder,
// a Node.js installation) goes through these, so the layout is written down once.
#pragma once
#include <filesystem>
#include <string_view>

namespace orvane::tools {

// {prefix}/lib/node_modules: the root of the packages installed under `prefix`.
std::filesystem::path npm_modules_dir(const std::filesystem::path& prefix);
// {prefix}/lib/node_modules/<package>. A scoped name ("@openai/codex") keeps its "/", so the
// scope is a folder of its own, as npm lays it out.
std::filesystem::path npm_package_dir(const std::filesystem::path& prefix, std::string_view package);
// {prefix}/lib/node_modules/<package>/package.json
std::filesystem::path npm_package_manifest(const std::filesystem::path& prefix, std::string_view package);
// {prefix}/bin: the command shims of the packages installed under `prefix`.
std::filesystem::path npm_bin_dir(const std::filesystem::path& prefix);

// The prefix of the Node.js installation that holds the program at `node_executable`
// ({prefix}/bin/node), that is the folder above the program's folder.
std::filesystem::path node_prefix_of(const std::filesystem::path& node_executable);

}  // namespace orvane::tools
