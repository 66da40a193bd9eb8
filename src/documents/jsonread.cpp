/*
 * Reads typed values out of parsed JSON and throws CodingError, naming the key, when one does not
 * fit. Each reader first looks the key up, either as required or as optional, and then hands the
 * value to a converter that checks its type before taking it. The optional readers forgive only a
 * missing or null member: a value of the wrong type still throws.
 */
#include "documents/jsonread.h"

#include "platform/numeric.h"

#include <cmath>

namespace kelvaro::jsonread {

namespace {
[[noreturn]] void fail(const char* key, const char* problem)
{
    throw CodingError(std::string("\"") + key + "\" " + problem);
}
} // namespace

void requireObject(const json& j, const std::string& what)
{
    if (!j.is_object())
        throw CodingError("The " + what + " is not a JSON object.");
}

// The reference points into `j` and lasts only as long as that value does. On something that is
// not an object, find() gives end(), so the key is reported as missing.
const json& member(const json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        fail(key, "is missing.");
    return *it;
}

const json* optionalMember(const json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    return &*it;
}

double finiteValue(const json& value, const char* key)
{
    if (!value.is_number())
        fail(key, "is not a number.");
    // Integers are accepted too; beyond 2^53 they may be rounded to the nearest double.
    const double d = value.get<double>();
    if (!std::isfinite(d))
        fail(key, "is not a finite number.");
    return d;
}

double number(const json& j, const char* key)
{
    return finiteValue(member(j, key), key);
}

std::optional<double> optionalNumber(const json& j, const char* key)
{
    if (const json* v = optionalMember(j, key))
        return finiteValue(*v, key);
    return std::nullopt;
}

namespace {

bool booleanValue(const json& v, const char* key)
{
    if (!v.is_boolean())
        fail(key, "is not a Boolean.");
    return v.get<bool>();
}

QString stringValue(const json& v, const char* key)
{
    if (!v.is_string())
        fail(key, "is not a string.");
    return QString::fromStdString(v.get_ref<const std::string&>());
}

std::int64_t integerValue(const json& v, const char* key)
{
    // is_number_integer() is also true for unsigned values, hence the second test. The parser
    // stores 5 as unsigned and -5 as signed, so they take different branches.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // 9223372036854775808 is one more than INT64_MAX and would turn negative in the cast
        // below.
        if (u > std::uint64_t(INT64_MAX))
            fail(key, "is out of range.");
        return std::int64_t(u);
    }
    if (v.is_number_float()) {
        // A whole number written with a fraction part (3.0) still reads as an integer.
        if (auto i = exactInteger(v.get<double>(), INT64_MIN, INT64_MAX))
            return *i;
        fail(key, "is not a whole number in range.");
    }
    fail(key, "is not an integer.");
}

} // namespace

bool boolean(const json& j, const char* key)
{
    return booleanValue(member(j, key), key);
}

std::optional<bool> optionalBoolean(const json& j, const char* key)
{
    if (const json* v = optionalMember(j, key))
        return booleanValue(*v, key);
    return std::nullopt;
}

QString string(const json& j, const char* key)
{
    return stringValue(member(j, key), key);
}

std::optional<QString> optionalString(const json& j, const char* key)
{
    if (const json* v = optionalMember(j, key))
        return stringValue(*v, key);
    return std::nullopt;
}

std::int64_t integer(const json& j, const char* key)
{
    return integerValue(member(j, key), key);
}

std::optional<std::int64_t> optionalInteger(const json& j, const char* key)
{
    if (const json* v = optionalMember(j, key))
        return integerValue(*v, key);
    return std::nullopt;
}

// JSON has no notation for NaN or infinity; the library would write null, which number() then
// reports as missing.
double finiteNumber(double value, const char* key)
{
    if (!std::isfinite(value))
        fail(key, "holds a number that is not finite and cannot be written.");
    return value;
}

} // namespace kelvaro::jsonread
