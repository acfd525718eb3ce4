/*
 * Serves the embedded interface. A request path becomes a key, the key is tried with its
 * fallbacks, and the entry found is decompressed into a fresh string, which is then typed and, for
 * an HTML page under a policy, rewritten with nonces while its header is built. Nothing is cached
 * between requests.
 */
#include "context/assets.h"

#include "context/asset_path.h"
#include "context/mime_type.h"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace orvane::context {

AssetTable AssetTable::embedded(std::optional<std::string> content_security_policy)
{
    AssetTableData data{
        {raw_assets, raw_asset_count},
        raw_asset_blob(),
        {raw_script_hashes, raw_script_hash_count},
        {raw_page_hashes, raw_page_hash_count},
    };
    return AssetTable(data, std::move(content_security_policy));
}

// The spans and the blob pointer are copied, not what they point at, so the data must outlive the
// table.
AssetTable::AssetTable(AssetTableData data, std::optional<std::string> content_security_policy)
    : m_data(data), m_policy(std::move(content_security_policy))
{
}

const RawAsset* AssetTable::find(std::string_view key) const
{
    // Binary search relies on the byte-wise key order; in an unsorted table, existing keys could
    // appear missing.
    auto entry = std::lower_bound(m_data.assets.begin(), m_data.assets.end(), key,
                                  [](const RawAsset& asset, std::string_view wanted) { return asset.key < wanted; });
    return entry != m_data.assets.end() && entry->key == key ? &*entry : nullptr;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const
{
    const RawAsset* entry = find(key);
    if (!entry)
        return std::nullopt;
    std::string bytes(entry->size, '\0');
    std::size_t decoded_size = bytes.size();
    auto result = BrotliDecoderDecompress(entry->stored_size, m_data.blob + entry->offset, &decoded_size,
                                          reinterpret_cast<std::uint8_t*>(bytes.data()));
    // A stream may decode without error yet yield fewer bytes than recorded, so the size is
    // compared too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry->size) {
        spdlog::error("embedded asset {} does not decompress ({} of {} bytes)", key, decoded_size, entry->size);
        return std::nullopt;
    }
    return bytes;
}

std::vector<CspSourceHash> AssetTable::page_csp_hashes(std::string_view key) const
{
    std::vector<CspSourceHash> hashes;
    for (auto source : m_data.script_hashes)
        hashes.push_back({HashKind::Script, std::string(source)});
    for (const auto& page : m_data.pages)
        if (page.key == key)
            for (std::size_t i = 0; i < page.count; ++i)
                hashes.push_back({HashKind::Script, std::string(page.hashes[i])});
    return hashes;
}

ServedAsset AssetTable::serve(std::string_view path) const
{
    std::string key = asset_key_for_path(path);
    std::optional<std::string> body;
    // "/about" tries "/about", "/about.html" and "/about/index.html"; an entry that fails to
    // decompress counts as missing and the search goes on.
    for (const auto& candidate : {key, key + ".html", key + "/index.html"})
        if ((body = lookup(candidate))) {
            key = candidate;
            break;
        }
    if (!body) {
        spdlog::debug("Asset `{}` not found; fallback to index.html", key);
        // The key changes along with the body, so the type and hashes below belong to the page
        // really sent.
        key = "/index.html";
        body = lookup(key);
    }
    if (!body)
        return ServedAsset{404, "asset not found: " + key, "text/plain", std::nullopt};

    auto mime_type = mime_type_for(key, *body);
    ServedAsset served{200, std::move(*body), std::move(mime_type), std::nullopt};
    if (key.ends_with(".html") && m_policy) {
        auto hashes = page_csp_hashes(key);
        // Takes served.body itself, because the placeholders in it are replaced with the same
        // nonces that go into the header.
        served.content_security_policy = build_content_security_policy(*m_policy, hashes, served.body);
    }
    return served;
}

}  // namespace orvane::context
