// A skill package handed over as bytes: a browser tab's file picker gives the page a file's
// content, not its path. The bytes are kept in a private temporary file under the file's own plain
// name (the preview names a package without a heading after its file) for as long as the object
// lives, so the path-taking package operations serve both kinds of page.
#pragma once
#include "core/result.h"
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::skills {

// The largest package a page may hand over: its Base64 form must fit the browser bridge's bodies.
inline constexpr std::size_t max_uploaded_package_bytes = 32u << 20;

// "技能包过大（超过 32 MB），无法上传".
std::string uploaded_package_too_big_text();

// The last component of `file_name` (split at "/" and "\", cut at a NUL), at most 200 bytes; a
// name with nothing usable left becomes "package.zip".
std::string uploaded_package_name(std::string_view file_name);

class UploadedPackage {
public:
    // Writes `bytes` (refused past max_uploaded_package_bytes) into a new 0700 folder of the private
    // temporary folder as uploaded_package_name(file_name), mode 0600.
    static Result<UploadedPackage> store(std::string_view file_name, std::string_view bytes);

    UploadedPackage(UploadedPackage&& other) noexcept;
    UploadedPackage& operator=(UploadedPackage&&) = delete;
    UploadedPackage(const UploadedPackage&) = delete;
    ~UploadedPackage();  // removes the file and its folder

    const std::filesystem::path& path() const { return m_file; }

private:
    UploadedPackage(std::filesystem::path folder, std::filesystem::path file);
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

}  // namespace orvane::skills
