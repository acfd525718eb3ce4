/*
 * Opens an ICU converter for each call, decodes to UTF-16 and writes that out as UTF-8.
 */
#include "core/text/charset_text.h"

#include <memory>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace orvane {

std::optional<std::string> decode_strictly(const char* charset, std::string_view bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), &ucnv_close);
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU's default callback substitutes undecodable bytes and reports success; stopping instead
    // puts the error in `status`, which the check after the conversion reads.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace orvane
