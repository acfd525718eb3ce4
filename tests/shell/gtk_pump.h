// Waits for a condition on the UI thread, running the GTK loop meanwhile so the window can answer.
#pragma once
#include "support/eventually.h"

#include <glib.h>

#include <chrono>

namespace orvane::shell {

template <class Condition>
bool pump_until(std::chrono::milliseconds deadline, Condition&& condition)
{
    return orvane::testing::eventually(deadline, [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return condition();
    });
}

}  // namespace orvane::shell
