#pragma once

// Checked access to stored JSON, which users can edit: every helper throws CodingError with
// a plain description instead of letting a wrong type or an out-of-range number through.

#include "documents/markup.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <string>

namespace kelvaro::jsonread {

using json = nlohmann::ordered_json;

void requireObject(const json& j, const std::string& what);
// A present, non-null member.
const json& member(const json& j, const char* key);
// The member, or nullptr when it is missing or null.
const json* optionalMember(const json& j, const char* key);

double finiteValue(const json& value, const char* key);
double number(const json& j, const char* key);
std::optional<double> optionalNumber(const json& j, const char* key);
bool boolean(const json& j, const char* key);
std::optional<bool> optionalBoolean(const json& j, const char* key);
QString string(const json& j, const char* key);
std::optional<QString> optionalString(const json& j, const char* key);
std::int64_t integer(const json& j, const char* key);
std::optional<std::int64_t> optionalInteger(const json& j, const char* key);

template <class E>
E enumValue(const json& j, const char* key)
{
    const json& v = member(j, key);
    if (!v.is_string())
        throw CodingError(std::string("\"") + key + "\" is not a string.");
    if (auto e = fromRawValue<E>(v.get_ref<const std::string&>()))
        return *e;
    throw CodingError(std::string("\"") + key + "\" holds an unknown value.");
}

// For encoding: the value itself, or CodingError when it is not finite.
double finiteNumber(double value, const char* key);

} // namespace kelvaro::jsonread
