/*
 * Holds uploaded package bytes as a file in a private temporary folder for as long as the owning
 * object lives. Storing checks the size before touching the disk, makes the folder, reduces the
 * given name to one path component and writes the file. The destructor deletes the folder with its
 * content, and an empty folder path marks an object that owns nothing.
 */
#include "skills/packages/uploaded_package.h"

#include "core/files/in_place_write.h"
#include "core/process/descriptor.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "platform/private_temp.h"
#include "skills/packages/install_leftovers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_name_bytes = 200;

// A new file (never one that stands there, nor through a symlink), mode 0600, holding `bytes`.
Result<> write_new_file(const fs::path& file, std::string_view bytes)
{
    const Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return fail(fmt::format("保存上传文件失败: {}", system_error_text(errno)));
    if (const int error = write_all(fd.get(), bytes); error != 0)
        return fail(fmt::format("保存上传文件失败: {}", system_error_text(error)));
    return {};
}

}  // namespace

std::string uploaded_package_too_big_text()
{
    return fmt::format("技能包过大（超过 {} MB），无法上传", max_uploaded_package_bytes >> 20);
}

std::string uploaded_package_name(std::string_view file_name)
{
    // The path later reaches open as a C string, which ends at a NUL; cutting here keeps the
    // stored path equal to the file created.
    file_name = file_name.substr(0, file_name.find('\0'));
    // "C:\dir\a.zip" becomes "a.zip", while "dir/" leaves nothing and gets the fallback name
    // below.
    if (const auto slash = file_name.find_last_of("/\\"); slash != std::string_view::npos)
        file_name.remove_prefix(slash + 1);
    file_name = utf8_cut(file_name, max_name_bytes);
    if (file_name.empty() || file_name == "." || file_name == "..")
        return "package.zip";
    return std::string(file_name);
}

Result<UploadedPackage> UploadedPackage::store(std::string_view file_name, std::string_view bytes)
{
    if (bytes.size() > max_uploaded_package_bytes)
        return fail(uploaded_package_too_big_text());
    auto folder = platform::create_private_temp_folder(upload_folder_prefix);
    if (!folder)
        return fail(fmt::format("保存上传文件失败: {}", folder.error().text), folder.error().detail);
    // The object owns the folder before the write starts, so when the write fails, the early
    // return destroys it and removes the folder with any partial file.
    UploadedPackage package(*folder, *folder / uploaded_package_name(file_name));
    TRY(write_new_file(package.m_file, bytes));
    return package;
}

UploadedPackage::UploadedPackage(fs::path folder, fs::path file) : m_folder(std::move(folder)), m_file(std::move(file))
{
}

// The source is emptied explicitly, since its destructor still runs and would otherwise delete the
// folder now owned here.
UploadedPackage::UploadedPackage(UploadedPackage&& other) noexcept
    : m_folder(std::exchange(other.m_folder, {})), m_file(std::exchange(other.m_file, {}))
{
}

UploadedPackage::~UploadedPackage()
{
    if (m_folder.empty())
        return;
    std::error_code error;
    fs::remove_all(m_folder, error);
    if (error)
        spdlog::warn("Could not remove the uploaded skill package {}: {}", m_folder.string(), error.message());
}

}  // namespace orvane::skills
