// The embedded user interface: look-up by key (decompressed anew each time), the pages' policy
// hashes, and serving a request path with the fallbacks, MIME type and policy header.
// Read-only after construction; any thread.
#pragma once
#include "context/csp_header.h"
#include "context/embedded_asset_data.h"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::context {

// A table in the generated layout: the entries sorted byte-wise by key, their brotli streams in
// `blob`. Tests build small ones of their own.
struct AssetTableData {
    std::span<const RawAsset> assets;
    const unsigned char* blob = nullptr;
    std::span<const std::string_view> script_hashes;
    std::span<const RawPageHashes> pages;
};

struct ServedAsset {
    int status = 200;               // 404 only when even "/index.html" is missing
    std::string body;
    std::string mime_type;
    std::optional<std::string> content_security_policy;   // HTML pages, when a policy is configured
};

class AssetTable {
public:
    // The table compiled into the program.
    static AssetTable embedded(std::optional<std::string> content_security_policy);
    AssetTable(AssetTableData data, std::optional<std::string> content_security_policy);

    // The bytes of the file with exactly this key ("/index.html"), or none.
    std::optional<std::string> lookup(std::string_view key) const;
    // Every script's hash, then the page's own inline-script hashes (none for an unknown page).
    std::vector<CspSourceHash> page_csp_hashes(std::string_view key) const;
    // Every entry, sorted by key.
    std::span<const RawAsset> entries() const { return m_data.assets; }

    // Answers a request path of the program's own origin: the key, else the key with ".html", else
    // with "/index.html", else "/index.html" (logged at debug level). Path without scheme and host.
    ServedAsset serve(std::string_view path) const;

private:
    const RawAsset* find(std::string_view key) const;

    AssetTableData m_data;
    std::optional<std::string> m_policy;
};

}  // namespace orvane::context
