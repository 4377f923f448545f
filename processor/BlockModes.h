#pragma once

#include <type_traits>
#include <utility>

// Helpers for the processor's per-block work: settings are taken once per
// block, and each combination of a block's modes gets a loop of its own.
namespace blockmodes
{
// Calls f with a std::bool_constant for each flag, so that every
// combination of a block's modes runs a loop specialised for it.
template <typename F>
void withModes (F&& f)
{
    f();
}

template <typename F, typename... Flags>
void withModes (F&& f, bool flag, Flags... rest)
{
    if (flag)
        withModes ([&] (auto... tags) { f (std::true_type{}, tags...); }, rest...);
    else
        withModes ([&] (auto... tags) { f (std::false_type{}, tags...); }, rest...);
}

// The linear value of a setting, worked out again only when it changed.
template <typename Cache, typename Convert>
float linearFor (Cache& cached, float setting, Convert&& convert) noexcept
{
    if (setting != cached.setting)
        cached = { setting, convert (setting) };
    return cached.linear;
}
} // namespace blockmodes
