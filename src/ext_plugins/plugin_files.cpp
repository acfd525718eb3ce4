/*
 * Resolves the program and file arguments a plugin manifest names to paths on disk, and compares
 * their SHA-256 digests with the manifest's own list. check_plugin_files drives the rest: it takes
 * the entries from plugin_files, passes over those with no file behind them, looks up the digest
 * by the name as written and hashes the file with file_sha256. The first mismatch ends the check.
 * Nothing is cached, so each call reads the disk again.
 */
#include "ext_plugins/plugin_files.h"

#include "core/text/system_error_text.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::ext_plugins {

namespace fs = std::filesystem;

namespace {

// A relative name is joined to the plugin folder, not the working directory: "run.py" with folder
// "/p/demo" gives "/p/demo/run.py", while "/opt/run.py" stays as it is.
fs::path from_folder(const std::string& named, const fs::path& folder)
{
    const fs::path path(named);
    return path.is_absolute() ? path : folder / path;
}

fs::path on_search_path(const std::string& name)
{
    const char* variable = std::getenv("PATH");
    std::string_view search = variable ? variable : "";
    while (!search.empty()) {
        const auto colon = search.find(':');
        const auto folder = search.substr(0, colon);
        // Empty and relative PATH entries are passed over, so "/usr/bin::bin:/opt/b" tries only
        // "/usr/bin" and "/opt/b".
        if (folder.starts_with('/')) {
            const auto candidate = fs::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        // The break above must come first: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        search.remove_prefix(colon + 1);
    }
    return {};
}

std::string lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::vector<PluginFile> plugin_files(const PluginManifest& manifest, const fs::path& folder)
{
    std::vector<PluginFile> files;
    fs::path program;
    if (manifest.entry.find('/') != std::string::npos)
        program = from_folder(manifest.entry, folder);
    else if (tools::is_node_program(manifest.entry))
        // The Node program the start runs (tools::use_node_program), also when PATH has none.
        program = tools::find_user_program(tools::tools_folder(), manifest.entry).value_or(fs::path());
    else
        program = on_search_path(manifest.entry);
    // Listed even with an empty path, so the program is the first element of every result.
    files.push_back({manifest.entry, std::move(program)});
    for (const auto& argument : manifest.args) {
        if (argument.empty())
            continue;
        std::error_code error;
        const auto path = from_folder(argument, folder);
        // Flags and plain values such as "--port" drop out here without an error, as they name no
        // regular file.
        if (fs::is_regular_file(path, error))
            files.push_back({argument, path});
    }
    return files;
}

Result<std::string> file_sha256(const fs::path& path)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the fstat below
    // then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(fmt::format("读取文件失败: {}", system_error_text(errno)), path.string());
    const std::unique_ptr<int, void (*)(int*)> closing(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    struct stat info{};
    // Asked of the open descriptor, so the answer concerns the very file that is read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail("读取文件失败: 不是普通文件", path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail("读取文件失败: SHA-256 不可用", path.string());
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const auto got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(fmt::format("读取文件失败: {}", system_error_text(errno)), path.string());
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

Result<> check_plugin_files(const PluginManifest& manifest, const fs::path& folder)
{
    for (const auto& file : plugin_files(manifest, folder)) {
        std::error_code error;
        if (file.path.empty() || !std::filesystem::exists(file.path, error))
            continue;  // a program that is not there runs nothing: the start fails on its own
        // The key is the name as written, not the resolved path: "./run.py" and "run.py" need
        // separate digests.
        const auto expected = manifest.sha256.find(file.named);
        if (expected == manifest.sha256.end())
            return fail(plugin_files_differ_text, fmt::format("{}: no SHA-256 in the manifest", file.named));
        auto actual = file_sha256(file.path);
        if (!actual)
            return fail(plugin_files_differ_text, actual.error().text + " " + actual.error().detail);
        // Only the manifest's side needs lowering, since file_sha256 formats its digits in lower
        // case.
        if (*actual != lower(expected->second))
            return fail(plugin_files_differ_text, fmt::format("{}: SHA-256 {}", file.path.string(), *actual));
    }
    return {};
}

}  // namespace orvane::ext_plugins
