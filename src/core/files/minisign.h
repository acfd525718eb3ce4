// Minisign signatures checked in-process with libsodium: Ed25519 over the message itself (the
// legacy "Ed" algorithm) or over its BLAKE2b-512 digest (the prehashed "ED" default), plus the
// signature of the trusted comment, read from the public-key and ".minisig" file formats.
#pragma once
#include "core/result.h"
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key from its base64 line, or from the text of a ".pub" file (an "untrusted
// comment:" line, then the base64 line). Fails with "公钥格式无效". Pure; any thread.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Checks that `signature_file` (the text of a ".minisig" file) signs `message` with `key`: the key
// ids match, the signature of the message (or of its digest) verifies, and so does the signature
// of the trusted comment. Answers the trusted comment (signed, so it can be relied on). Fails with
// "签名格式无效", "签名不是由此公钥生成" or "签名校验失败". Pure; any thread.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                    std::string_view signature_file);

// Whether a trusted comment names `version` as a whole version ("Orvane 1.2.3",
// "file:Orvane_1.2.3_amd64.deb", "v1.2.3"), not as part of another one (11.2.3, 1.2.3.4, 1.2.3-rc.1).
bool trusted_comment_names_version(std::string_view comment, std::string_view version);

}  // namespace orvane
