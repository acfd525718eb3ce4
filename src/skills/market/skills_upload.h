// The upload of the edited skills index: the local upload file copied over SFTP to the server that
// publishes the index. The server must present the pinned host key before any credential is sent;
// the file is written under a temporary name beside the published one and renamed over it, so
// readers never see half an index.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <chrono>
#include <filesystem>
#include <string>

namespace orvane::skills {

inline constexpr const char* upload_host_setting = "skills_upload_host";
inline constexpr const char* upload_port_setting = "skills_upload_port";
inline constexpr const char* upload_user_setting = "skills_upload_user";
inline constexpr const char* upload_key_file_setting = "skills_upload_key_file";
inline constexpr const char* upload_host_key_setting = "skills_upload_host_key";
inline constexpr const char* upload_remote_path_setting = "skills_upload_remote_path";
inline constexpr const char* default_upload_remote_path = "/var/www/html/wp-content/downloads/skills.json";

struct UploadTarget {
    std::string host;
    int port = 22;
    std::string user = "root";
    std::string password;  // a secret: never logged or shown; the key file's passphrase when one is set
    std::string key_file;  // a private key for public-key authentication; password authentication when empty
    // What the server must present: "SHA256:…" as ssh-keygen -l prints it, the key's Base64 alone
    // ("AAAAC3Nz…"), or the key as a known_hosts or .pub line ("ssh-ed25519 AAAA…"). Nothing is
    // uploaded while it is empty.
    std::string host_key;
    std::string remote_path = default_upload_remote_path;
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds session_timeout{30'000};  // each blocking SSH step
};

// The target from the settings above and the scrambled password setting. Fails with
// "未配置上传服务器（设置 skills_upload_host）" or for a port that is no number in 1–65535.
Result<UploadTarget> load_upload_target(const db::Database& database);

// Copies `local_file` to `target` and deletes it once every byte is on the server: "上传成功！".
// Fails with "未找到 skills_upload.json，请先添加/删除技能" before connecting when the file is
// missing, then "连接服务器失败: {}", "创建SSH会话失败: {}", "SSH握手失败: {}", a host-key refusal,
// "SSH认证失败: {}", "创建SFTP失败: {}", "读取本地文件失败: {}", "创建远程文件失败: {}" or
// "上传失败: {}"; the library's errors as "[code] message". A failed upload keeps the local file
// and removes its temporary remote file. Blocking: a task.
Result<std::string> upload_skills_file(const UploadTarget& target, const std::filesystem::path& local_file);

}  // namespace orvane::skills
