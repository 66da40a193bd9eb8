#pragma once

#include <optional>
#include <string_view>

namespace kelvaro {

// Stored and shown enumerations declare their cases once, in declaration order:
//   template <> struct EnumCases<Tool> { static constexpr Tool all[] = {...}; };
// together with an overload `const char* rawValue(Tool)`. The functions below then give
// the list of every case and the way back from a raw string.
template <class E>
struct EnumCases;

template <class E>
constexpr const auto& allCases()
{
    return EnumCases<E>::all;
}

template <class E>
std::optional<E> fromRawValue(std::string_view raw)
{
    for (E e : EnumCases<E>::all) {
        if (raw == rawValue(e))
            return e;
    }
    return std::nullopt;
}

} // namespace kelvaro
