// Waits for a condition with a deadline instead of a bare sleep.
#pragma once
#include <chrono>
#include <thread>

namespace orvane::testing {

template <class Condition>
bool eventually(std::chrono::milliseconds deadline, Condition&& condition)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}
