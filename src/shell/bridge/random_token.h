// Secrets the shell hands out: the invoke key of the pages and the browser bridge's token.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::shell {

// `bytes` random bytes from the kernel, as URL-safe base64 without padding (A–Z a–z 0–9 - _).
// Any thread.
std::string random_url_safe_token(std::size_t bytes = 32);

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace orvane::shell
