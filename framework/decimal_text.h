// Integers as text, for messages and arguments.
#pragma once

#include <charconv>
#include <string>

// The decimal digits of value, led by '-' when it is negative: what
// std::to_wstring gives, without the runtime's printf family, which would
// bring some 50 KB of formatting code (floating point included) into the
// program.
inline std::wstring DecimalText(long long value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::wstring(static_cast<const char*>(digits), end);
}
