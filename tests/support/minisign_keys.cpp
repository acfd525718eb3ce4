/*
 * Runs the minisign program as a child process, first to make a key pair and then to sign files
 * with its secret half. The constructor fixes both key paths and generates the pair, so the other
 * methods find the keys on disk. Both kinds of run go through one helper that turns a failure into
 * an exception.
 */
#include "support/minisign_keys.h"

#include "core/process/child_process.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::testing {

namespace {

void run_minisign(std::vector<std::string> argv)
{
    SpawnOptions options;
    options.argv = std::move(argv);
    RunOptions limits;
    limits.timeout = std::chrono::seconds(30);
    auto run = run_captured(std::move(options), limits);
    if (!run || !run->status.success())
        throw std::runtime_error("minisign failed: " + (run ? run->stderr_text : run.error().detail));
}

}  // namespace

MinisignKeys::MinisignKeys(const std::filesystem::path& folder, const std::string& name)
    : m_public(folder / (name + ".pub")), m_secret(folder / (name + ".key"))
{
    std::filesystem::create_directories(folder);
    // -f overwrites a pair left in the folder and -W makes the key without a password, so that no
    // prompt waits for an answer.
    run_minisign({"minisign", "-G", "-f", "-W", "-p", m_public.string(), "-s", m_secret.string()});
}

std::string MinisignKeys::public_key_text() const
{
    std::ifstream in(m_public);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void MinisignKeys::sign(const std::filesystem::path& file, Format format, const std::string& trusted_comment) const
{
    std::vector<std::string> argv = {"minisign", "-S", "-s", m_secret.string(), "-m", file.string()};
    // Index 2 is just after -S, so the command becomes "minisign -S -l -s …".
    if (format == Format::Legacy)
        argv.insert(argv.begin() + 2, "-l");
    if (!trusted_comment.empty())
        argv.insert(argv.end(), {"-t", trusted_comment});
    run_minisign(std::move(argv));
}

}  // namespace orvane::testing
