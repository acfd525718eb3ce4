// Minisign signatures checked in-process with libsodium: Ed25519 over the message itself (the
// legacy "Ed" algorithm) or over its BLAKE2b-512 digest (the prehashed "ED" default), plus the
// signature of the trusted comment, read from the public-key and ".minisig" file formats.
#pragma once
#include "core/result.h"
#include <array>
#include <cstdint>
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
// of the trusted comment. Fails with "签名格式无效", "签名不是由此公钥生成" or "签名校验失败".
// Pure; any thread.
Result<> verify_minisign(const MinisignPublicKey& key, std::string_view message, std::string_view signature_file);

}  // namespace orvane
