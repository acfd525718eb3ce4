#include "shell/bridge/preview_frame.h"

namespace orvane::shell {

namespace {

// Inline scripts, styles, data and blob media only: nothing is fetched, so a previewed page cannot
// send what it shows anywhere. `sandbox` makes the origin opaque even where the document is opened
// outside its sandboxed frame.
constexpr std::string_view policy =
    "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; "
    "img-src data: blob:; font-src data:; media-src data: blob:; form-action 'none'; base-uri 'none'; "
    "sandbox allow-scripts";

// Only the embedding page may hand over the HTML, and only once: writing the document drops the
// listener anyway. The parent sends {type: "orvane-preview", html} when the frame has loaded.
constexpr std::string_view document = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
(() => {
  let written = false;
  addEventListener("message", (event) => {
    const data = event.data;
    if (written || event.source !== parent || !data || data.type !== "orvane-preview" || typeof data.html !== "string")
      return;
    written = true;
    document.open();
    document.write(data.html);
    document.close();
  });
})();
</script></body></html>
)HTML";

}  // namespace

AssetResponse preview_frame_asset()
{
    return AssetResponse{200, std::string(document), "text/html; charset=utf-8", std::string(policy)};
}

}  // namespace orvane::shell
