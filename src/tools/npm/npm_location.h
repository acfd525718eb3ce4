// Where the Node.js installation keeps npm: npm's own `bin` folder (the one holding npm-cli.js) and
// npm's global package root. The MCP server start uses both to run npm packages. Each answer is
// looked up once per process and kept, "not found" included.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace orvane::tools {

// The usual places of npm's bin folder, tried before PATH: /usr/local and /usr as npm prefixes,
// then Debian's /usr/share/nodejs/npm/bin.
std::vector<std::filesystem::path> standard_npm_bin_dirs();

// The first of `fixed_candidates` that exists; else the npm bin folder beside the first `node` on
// PATH or, without one there, in user_program_folders ({prefix}/lib/node_modules/npm/bin for
// {prefix}/bin/node, trying the program's real path when the found path is a symlink whose own
// prefix has none). None when nothing fits. Uncached; runs no process.
std::optional<std::filesystem::path> lookup_npm_bin_dir(std::span<const std::filesystem::path> fixed_candidates);

// What `node {npm_bin_dir}/npm-cli.js root -g` prints on its first line, trimmed. None when the
// folder is none, the script is missing, node cannot be started, exits non-zero or prints
// nothing. Uncached; blocks while node runs (time-out 30 s).
std::optional<std::filesystem::path> lookup_npm_global_root(const std::optional<std::filesystem::path>& npm_bin_dir);

// The kept answers. The first call of each runs its look-up (with standard_npm_bin_dirs());
// concurrent first callers wait for it and read the same answer. A Node.js installed or moved
// later is noticed only by the next program start. Any thread.
std::optional<std::filesystem::path> find_npm_bin_dir();
std::optional<std::filesystem::path> find_npm_global_root();

}  // namespace orvane::tools
