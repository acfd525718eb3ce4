// The raw embedded asset table that the build generates from the interface (scripts/embed-assets.mjs).
// Read it through context/assets.h, which decompresses and applies the lookup rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" const unsigned char orvane_embedded_asset_blob[];

namespace orvane::context {

struct RawAsset {
    std::string_view key;        // "/index.html", "/assets/index-XXXXXXXX.js"
    std::uint32_t offset;        // of the file's brotli stream in the blob
    std::uint32_t stored_size;   // bytes of that stream
    std::uint32_t size;          // bytes of the file itself
};

struct RawPageHashes {
    std::string_view key;              // an HTML page's key
    const std::string_view* hashes;    // its inline scripts' "'sha256-…'" sources
    std::size_t count;
};

extern const RawAsset raw_assets[];           // sorted by key
extern const std::size_t raw_asset_count;
extern const std::string_view raw_script_hashes[];   // one per .js file, in key order
extern const std::size_t raw_script_hash_count;
extern const RawPageHashes raw_page_hashes[];
extern const std::size_t raw_page_hash_count;
const unsigned char* raw_asset_blob();

}
