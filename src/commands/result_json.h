// A subsystem's result as a command's answer: its value turned into JSON, or its error unchanged.
// It needs the full JSON header and the value's to_json, so only command bodies include it.
#pragma once
#include "core/json.h"
#include "core/result.h"

#include <utility>

namespace orvane::commands {

template <class T>
Result<ordered_json> as_json(Result<T> result)
{
    if (!result)
        return fail(std::move(result).error());
    return ordered_json(std::move(*result));
}

}  // namespace orvane::commands
