// A minisign key pair made by Debian's own `minisign -G` in a test's folder, and signatures made
// with it by `minisign -S`, for the tests of everything that checks signatures in-process.
#pragma once
#include <filesystem>
#include <string>

namespace orvane::testing {

class MinisignKeys {
public:
    // Creates "{name}.pub" and "{name}.key" (no password) in `folder`; throws when minisign fails.
    MinisignKeys(const std::filesystem::path& folder, const std::string& name = "test");

    const std::filesystem::path& public_key_file() const { return m_public; }
    std::string public_key_text() const;  // the whole ".pub" file

    // Signs `file` into "{file}.minisig": prehashed by default, or in the legacy format; with
    // minisign's own trusted comment ("timestamp:…\tfile:{name}…") unless one is given.
    enum class Format { Prehashed, Legacy };
    void sign(const std::filesystem::path& file, Format format = Format::Prehashed,
              const std::string& trusted_comment = {}) const;

private:
    std::filesystem::path m_public;
    std::filesystem::path m_secret;
};

}  // namespace orvane::testing
