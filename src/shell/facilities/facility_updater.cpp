// "plugin:updater|…":
//   check               → null when nothing newer is offered, else {version, currentVersion, body, date}
//   download_and_install → "下载完成。请手动安装: {path}": the offered package, downloaded into a
//                          private temporary folder and checked against its minisign signature
//                          with the update key, whose trusted comment must name the offered
//                          version. A system package needs the administrator, so the verified
//                          file is left for a manual installation; nothing is run.
// Both run on the task runtime.
#include "shell/facilities/facility.h"

#include "core/files/atomic_write.h"
#include "core/files/minisign.h"
#include "core/net/http_client.h"
#include "core/task_runtime.h"
#include "core/text/base64.h"
#include "platform/private_temp.h"
#include "shell/facilities/updater_check.h"

#include <fmt/format.h>

namespace orvane::shell {

namespace {

constexpr std::size_t max_package_bytes = 512u << 20;

// The last part of the address's path, or a name of our own when it has none fit for a file.
std::string package_name(std::string_view url)
{
    url = url.substr(0, url.find_first_of("?#"));
    std::string name(url.substr(url.rfind('/') + 1));
    const bool fit = !name.empty() && name != "." && name != ".." && name.size() <= 200;
    return fit ? name : "orvane-update.deb";
}

struct UpdateSource {
    std::string endpoint;
    bool overridden = false;
    std::string version;
    std::string pubkey;
};

Result<std::string> download_update(const UpdateSource& settings, const CancelToken& cancel)
{
    const auto offered = TRY(check_for_update(settings.endpoint, settings.overridden, settings.version));
    if (!offered)
        return fail("没有可安装的更新");
    TRY(check_updater_endpoint(offered->url, settings.overridden));
    const auto key_text = decode_base64(settings.pubkey);
    if (!key_text)
        return fail("更新公钥无效", "the configured key is not base64");
    const MinisignPublicKey key = TRY(parse_minisign_public_key(*key_text));

    HttpRequest request;
    request.url = offered->url;
    request.cancel = &cancel;
    request.max_body_bytes = max_package_bytes;
    request.total_timeout = std::chrono::minutes(10);
    const HttpResponse response = TRY(http_request(request));
    if (response.status != 200)
        return fail(fmt::format("下载更新失败: HTTP {}", response.status), offered->url);
    // The manifest carries the ".minisig" file's text, base64-encoded or as it is.
    std::string signature = offered->signature;
    if (!signature.starts_with("untrusted comment:"))
        if (auto decoded = decode_base64(signature))
            signature = std::move(*decoded);
    const auto verified = verify_minisign(key, response.body, signature);
    if (!verified)
        return fail("更新包签名校验失败，已放弃: " + verified.error().text, offered->url);
    // The signature must be one for the offered version: an older package, validly signed once,
    // is no update.
    if (!trusted_comment_names_version(*verified, offered->version))
        return fail(fmt::format("更新包签名校验失败，已放弃: 签名说明不是版本 {} 的安装包", offered->version),
                    *verified);

    const auto folder = TRY(platform::create_private_temp_folder("orvane-update-"));
    const auto package = folder / package_name(offered->url);
    TRY(write_file_atomically(package, response.body));
    return fmt::format("下载完成。请手动安装: {}", package.string());
}

}  // namespace

void updater_facility(Shell& shell, FacilityCall& call)
{
    const bool check = call.command == "check";
    if (!check && call.command != "download_and_install")
        return answer_unknown(call);
    const ShellSettings& settings = shell.settings();
    if (!check) {
        UpdateSource source{settings.updater_endpoint, settings.updater_endpoint_overridden, settings.version,
                            settings.updater_pubkey};
        TaskRuntime::shared().spawn("updater download",
                                    [responder = call.responder, source](const CancelToken& cancel) -> Result<> {
                                        auto answer = download_update(source, cancel);
                                        if (!answer) {
                                            responder.reject(answer.error().text);
                                            return fail(answer.error());
                                        }
                                        responder.resolve(*answer);
                                        return {};
                                    });
        return;
    }
    TaskRuntime::shared().spawn(
        "updater check",
        [responder = call.responder, endpoint = settings.updater_endpoint,
         overridden = settings.updater_endpoint_overridden, version = settings.version](const CancelToken&) -> Result<> {
            auto update = check_for_update(endpoint, overridden, version);
            if (!update) {
                responder.reject(update.error().text);
                return fail(update.error());
            }
            if (!*update)
                responder.resolve(nullptr);
            else
                responder.resolve(json{{"version", (*update)->version},
                                       {"currentVersion", (*update)->current_version},
                                       {"body", (*update)->notes},
                                       {"date", (*update)->date}});
            return {};
        });
}

}  // namespace orvane::shell
