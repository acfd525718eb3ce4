/*
 * Works on skills kept on this machine and on ZIP packages of them. Commands that accept a package
 * from either the open dialog or a browser tab first build a PackageArgument, which reduces both
 * sources to one path, and hand that path to the skills library. The remaining commands pass a
 * slug or path straight through. Library errors come back as the command's own error, by as_json
 * or TRY.
 */
#include "commands/extensions/skill_commands.h"

#include "commands/result_json.h"
#include "core/json.h"
#include "core/text/base64.h"
#include "skills/library/bundled_skills.h"
#include "skills/library/installed_skills.h"
#include "skills/packages/local_packages.h"
#include "skills/packages/skill_export.h"
#include "skills/packages/skill_preview.h"
#include "skills/packages/uploaded_package.h"

#include <optional>

namespace orvane::commands {

namespace {

// The package a command names: the ZIP at `zipPath` (the program's open dialog gives paths), or the
// bytes a browser tab read (`data`, Base64, under its `fileName`), kept in a private temporary file
// while the command runs. The page's path is only ever read.
class PackageArgument {
public:
    static Result<PackageArgument> from(const json& args)
    {
        // A zipPath wins: when it is given, data and fileName are not looked at.
        if (auto path = optional_text_argument(args, "zipPath"))
            return PackageArgument(std::filesystem::path(*path), std::nullopt);
        // Read in place: the Base64 text may be tens of megabytes.
        const json& data_value = args.at("data");
        if (data_value.is_null())
            return fail("请选择 ZIP 文件");
        // The size check below allows two bytes over the limit because padding inflates the
        // estimate: a 4-byte file encodes to 8 characters, counted as 8 / 4 * 3 = 6.
        const std::string* data = &data_value.get_ref<const std::string&>();
        // Checked on the encoded length, before a byte is decoded.
        if (data->size() / 4 * 3 > skills::max_uploaded_package_bytes + 2)
            return fail(skills::uploaded_package_too_big_text());
        const auto bytes = decode_base64(*data);
        if (!bytes)
            return fail("文件内容无法读取: 不是有效的 Base64 数据");
        auto upload = TRY(skills::UploadedPackage::store(optional_text_argument(args, "fileName").value_or(""), *bytes));
        // Copied out before the move: arguments may be evaluated in any order, so calling path()
        // beside std::move(upload) could read an upload already moved from.
        auto path = upload.path();
        return PackageArgument(std::move(path), std::move(upload));
    }

    // The reference is valid only while this object lives, so commands keep the argument in a
    // local variable across the call that reads the package.
    const std::filesystem::path& path() const { return m_path; }

private:
    PackageArgument(std::filesystem::path path, std::optional<skills::UploadedPackage> upload)
        : m_path(std::move(path)), m_upload(std::move(upload))
    {
    }
    std::filesystem::path m_path;
    // Empty for a zipPath; otherwise it holds the temporary file that m_path names, so the two
    // must stay together.
    std::optional<skills::UploadedPackage> m_upload;
};

}  // namespace

Result<ordered_json> get_installed_skills(Context&, const json&)
{
    auto skills = TRY(skills::get_installed_skills());
    ordered_json list = ordered_json::array();
    for (const auto& skill : skills)
        list.push_back(ordered_json{{"slug", skill.slug}, {"savedOnly", skill.saved_only}});
    return list;
}

Result<ordered_json> get_tool_skills(Context&, const json&)
{
    return as_json(skills::get_tool_skills());
}

Result<ordered_json> get_bundled_skills(Context&, const json&)
{
    return ordered_json(skills::get_bundled_skills(skills::program_resource_dir()));
}

Result<ordered_json> get_skill_readme(Context&, const json& args)
{
    return as_json(skills::get_skill_readme(text_argument(args, "slug")));
}

Result<ordered_json> uninstall_skill(Context&, const json& args)
{
    return as_json(skills::uninstall_skill(text_argument(args, "slug")));
}

Result<ordered_json> export_skill_zip(Context&, const json& args)
{
    return as_json(skills::export_skill_zip(text_argument(args, "slug"), text_argument(args, "savePath")));
}

Result<ordered_json> download_skill_zip(Context&, const json& args)
{
    const auto slug = text_argument(args, "slug");
    const auto zip = TRY(skills::skill_zip_bytes(slug));
    // JSON cannot carry raw bytes, so the ZIP travels as Base64, four characters for every three
    // bytes: a 30 MB package makes a 40 MB answer.
    return ordered_json{{"fileName", slug + ".zip"}, {"data", encode_base64(zip.bytes)}, {"leftOutLinks", zip.left_out_links}};
}

Result<ordered_json> install_local_skill(Context&, const json& args)
{
    const auto package = TRY(PackageArgument::from(args));
    return as_json(skills::install_local_skill(package.path(), text_argument(args, "slug")));
}

Result<ordered_json> upload_skill_local(Context&, const json& args)
{
    const auto package = TRY(PackageArgument::from(args));
    return as_json(skills::upload_skill_local(package.path(), text_argument(args, "slug")));
}

Result<ordered_json> install_saved_skill(Context&, const json& args)
{
    return as_json(skills::install_saved_skill(text_argument(args, "slug")));
}

Result<ordered_json> reinstall_skill_local(Context&, const json& args)
{
    // Takes a path only; bytes from a browser tab are not accepted here, as no PackageArgument is
    // built.
    return as_json(skills::reinstall_skill_local(text_argument(args, "slug"), text_argument(args, "zipPath")));
}

Result<ordered_json> preview_local_skill(Context&, const json& args)
{
    const auto package = TRY(PackageArgument::from(args));
    return as_json(skills::preview_local_skill(package.path()));
}

}  // namespace orvane::commands
