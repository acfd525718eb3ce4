// The command frame's argument decoder on arbitrary JSON text, against one spec holding every kind.
#include "commands/frame.h"
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// The spec is a function-local static, built on the first call, so all later inputs decode against
// the same object through this reference.
const orvane::commands::CommandSpec& every_kind()
{
    using enum orvane::commands::ArgKind;
    static const orvane::commands::CommandSpec spec{
        "fuzz_every_kind", nullptr, orvane::commands::Mode::Sync, orvane::commands::Needs::None,
        {{"text", Text}, {"optionalText", OptionalText}, {"flag", Boolean}, {"port", U16}, {"count", I32},
         {"offset", I64}, {"size", U64}, {"limit", OptionalU32}, {"since", OptionalI64}, {"bytes", OptionalU64},
         {"ratio", OptionalReal}, {"env", TextMap}, {"names", TextList}, {"items", Array}, {"record", Object},
         {"value", Any}, {"secret", SecretText}}};
    return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The length is passed explicitly because the input has no terminating zero; zero bytes inside
    // it reach the parser like the rest.
    const auto parsed = orvane::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    // Each reader's name and type must match an entry of the spec: "since" is read as i64 because
    // it is declared OptionalI64. Results are dropped, since only a crash or a sanitizer report
    // counts as a failure here.
    if (const auto args = orvane::commands::decode_arguments(every_kind(), *parsed)) {
        // What the frame accepted, the readers must read.
        (void)orvane::commands::text_argument(*args, "text");
        (void)orvane::commands::optional_text_argument(*args, "optionalText");
        (void)orvane::commands::optional_i64_argument(*args, "since");
        (void)orvane::dump_json(*args);
    }
    return 0;
}
