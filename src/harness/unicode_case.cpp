/*
 * Lower-cases a text by converting it to UTF-16, mapping it with ICU and converting it back. Pure
 * ASCII takes a shortcut, and an ICU failure falls back to ASCII lower-casing, so callers get a
 * text in either case.
 */
#include "harness/unicode_case.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"

#include <unicode/ustring.h>

#include <vector>

namespace orvane::harness {

std::string unicode_lower(std::string_view text)
{
    const auto is_ascii = [&] {
        for (unsigned char c : text)
            if (c >= 0x80)
                return false;
        return true;
    };
    if (is_ascii())
        return ascii_lower(text);
    const std::string valid = lossy_utf8(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_length = 0;
    // Measures only: with no buffer ICU reports the needed length and sets an overflow status. The
    // status must be reset before the next call, because ICU functions do nothing when handed a
    // failed one.
    u_strFromUTF8(nullptr, 0, &wide_length, valid.data(), static_cast<int32_t>(valid.size()), &status);
    std::vector<UChar> wide(static_cast<std::size_t>(wide_length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, valid.data(),
                  static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status))
        return ascii_lower(valid);
    // Lower-casing can lengthen a text (İ becomes i and a combining dot); grow once if needed.
    std::vector<UChar> lowered(wide.size() * 2 + 8);
    status = U_ZERO_ERROR;
    // The empty locale name means root, so "I" becomes "i" whatever the process's locale is.
    int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                          wide_length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        lowered.resize(static_cast<std::size_t>(lowered_length) + 1);
        status = U_ZERO_ERROR;
        lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wide_length,
                                      "", &status);
    }
    if (U_FAILURE(status))
        return ascii_lower(valid);
    // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so
    // this size suffices: 10 units get 34 bytes.
    std::string out(static_cast<std::size_t>(lowered_length) * 3 + 4, '\0');
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lowered.data(), lowered_length, &status);
    if (U_FAILURE(status))
        return ascii_lower(valid);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

}  // namespace orvane::harness
