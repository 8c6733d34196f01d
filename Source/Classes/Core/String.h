#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Core/Object.h"
#include "Core/Table.h"

namespace Veltrane
{
    // Narrow text: UTF-8 bytes, counted in bytes. The twin of WString, into
    // which it converts for anything a user sees.
    class String : public Object, public std::string
    {
    public:
        String() = default;
        String(const std::string& s) : std::string(s) {}
        String(std::string&& s) noexcept : std::string(std::move(s)) {}
        String(const char* s) : std::string(s ? s : "") {}
        String(const char* s, size_t n) : std::string(s, n) {}
        explicit String(int i);
        explicit String(unsigned int i);
        explicit String(long i);
        explicit String(unsigned long i);
        explicit String(long long i);
        explicit String(unsigned long long i);
        explicit String(float f);
        explicit String(double f);
        // A JSON string gives its text, numbers their decimal text, anything else empty text.
        explicit String(const nlohmann::json& j);
        // The value's text: strings as they are, numbers formatted, "true" or
        // "false", and "null" for null and objects.
        explicit String(const quorvell::table& value);
        // A text key as it is, a number key in decimal.
        explicit String(const quorvell::tablekey& key);

        String(const String&) = default;
        String(String&&) noexcept = default;
        String& operator=(const String&) = default;
        String& operator=(String&&) noexcept = default;
        String& operator=(const std::string& s);
        String& operator=(const char* s);

        String operator+(const String& other) const;
        String operator+(const char* other) const;
        String& operator+=(const std::string& other);

        int GetSize() const;
        int Find(const String& other) const;
        String Left(int n) const;
        String Right(int n) const;
        String Mid(int start, int count) const;
        String Lower() const;
        String Trim() const;
        String Replace(const String& search, const String& replacement) const;
        std::vector<String> Split(const String& separator) const;
        bool StartsWith(const String& other) const;
        double ToFloat() const;
        int ToInt() const;
        uint64_t ParseHex() const;
        std::string ToStdString() const { return *this; }
    };

    // "0x" followed by lower-case hexadecimal digits without leading zeros.
    String Hex(uint64_t value);
}

template <>
struct std::hash<Veltrane::String>
{
    size_t operator()(const Veltrane::String& s) const noexcept { return std::hash<std::string>()(s); }
};
