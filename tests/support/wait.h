#pragma once
// How long the tests wait for what should happen.
#include <chrono>

namespace vyn::test {

// Far above the normal time even on two busy cores. A wait returns as soon
// as its condition holds, so a passing test never pays it; only a test that
// is failing anyway does.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);
// The same in whole seconds, for the settings counted in them (logins).
inline constexpr int kWaitLimitSeconds =
    static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kWaitLimit).count());

}  // namespace vyn::test
