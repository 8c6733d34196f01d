/*
 * Extends std::string with conversions from numbers and table values, text operations and parsers
 * for numbers. Searching, slicing, replacing and splitting go through the TextOperations
 * templates, instantiated for std::string, and their results are wrapped as String again. Sizes
 * and case changes work on single bytes, not characters. The parsers report no errors: unusable
 * text gives 0 and integers that are too large are clamped.
 */
#include "Core/String.h"
#include "Core/TextOperations.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Core/Table.h"

namespace Veltrane
{
    namespace
    {
        template <class I>
        std::string NarrowFromInteger(I value)
        {
            // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars
            // cannot run out of room and its error code needs no check.
            char buffer[24];
            auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
            return std::string(buffer, result.ptr);
        }

        // The standard stream's default float formatting is %g with 6 digits.
        std::string NarrowFromDouble(double value)
        {
            // Six significant digits keep the text short, at most about 13 characters as in
            // -1.23457e-308. Digits beyond that are lost: 1234567 becomes 1.23457e+06.
            char buffer[32];
            int length = std::snprintf(buffer, sizeof(buffer), "%g", value);
            // A negative length means snprintf failed; without the test it would turn into a huge
            // size.
            return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
        }

        bool IsNarrowSpace(unsigned char c)
        {
            // Fixed to ASCII so that a locale never turns a UTF-8 lead or
            // continuation byte into white space.
            return c == ' ' || (c >= '\t' && c <= '\r');
        }

        int NarrowHexDigit(unsigned char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return 0;
        }
    }

    String::String(int i) : std::string(NarrowFromInteger(i)) {}
    String::String(unsigned int i) : std::string(NarrowFromInteger(i)) {}
    String::String(long i) : std::string(NarrowFromInteger(i)) {}
    String::String(unsigned long i) : std::string(NarrowFromInteger(i)) {}
    String::String(long long i) : std::string(NarrowFromInteger(i)) {}
    String::String(unsigned long long i) : std::string(NarrowFromInteger(i)) {}
    String::String(float f) : std::string(NarrowFromDouble(f)) {}
    String::String(double f) : std::string(NarrowFromDouble(f)) {}

    String::String(const quorvell::table& value) : std::string(static_cast<std::string>(value)) {}

    String::String(const quorvell::tablekey& key) : std::string(key.to_string()) {}

    String& String::operator=(const std::string& s)
    {
        std::string::operator=(s);
        return *this;
    }

    String& String::operator=(const char* s)
    {
        // A null pointer empties the string, since std::string may not be assigned from null.
        if (s)
            std::string::operator=(s);
        else
            clear();
        return *this;
    }

    String String::operator+(const String& other) const
    {
        String result;
        result.reserve(size() + other.size());
        result.append(*this).append(other);
        return result;
    }

    String String::operator+(const char* other) const
    {
        String result(static_cast<const std::string&>(*this));
        if (other) result.append(other);
        return result;
    }

    String& String::operator+=(const std::string& other)
    {
        append(other);
        return *this;
    }

    int String::GetSize() const
    {
        // Counts bytes, so a two-byte UTF-8 character adds 2.
        return static_cast<int>(size());
    }

    int String::Find(const String& other) const
    {
        return Core::TextOperations::Find<std::string>(*this, other);
    }

    String String::Left(int n) const
    {
        return String(Core::TextOperations::Left<std::string>(*this, n));
    }

    String String::Right(int n) const
    {
        return String(Core::TextOperations::Right<std::string>(*this, n));
    }

    String String::Mid(int start, int count) const
    {
        return String(Core::TextOperations::Mid<std::string>(*this, start, count));
    }

    String String::Lower() const
    {
        String result(*this);
        // The cast to unsigned char is required: std::tolower is undefined for negative values
        // other than EOF, which bytes above 127 give where char is signed.
        for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return result;
    }

    String String::Trim() const
    {
        // The text kept is the half-open range from first to last. For two spaces first reaches 2
        // and stops at last, and substr(2, 0) is still valid and empty.
        size_t first = 0, last = size();
        while (first < last && IsNarrowSpace(static_cast<unsigned char>((*this)[first]))) ++first;
        while (last > first && IsNarrowSpace(static_cast<unsigned char>((*this)[last - 1]))) --last;
        return String(substr(first, last - first));
    }

    String String::Replace(const String& search, const String& replacement) const
    {
        return String(Core::TextOperations::Replace<std::string>(*this, search, replacement));
    }

    std::vector<String> String::Split(const String& separator) const
    {
        std::vector<String> pieces;
        for (auto& piece : Core::TextOperations::Split<std::string>(*this, separator)) pieces.emplace_back(std::move(piece));
        return pieces;
    }

    bool String::StartsWith(const String& other) const
    {
        return Core::TextOperations::StartsWith<std::string>(*this, other);
    }

    double String::ToFloat() const
    {
        // Parsing stops at the first character that does not fit, so "1.5x" gives 1.5 and text
        // without a leading number gives 0.
        return std::atof(c_str());
    }

    int String::ToInt() const
    {
        // atoi with the overflow clamped instead of undefined.
        long value = std::strtol(c_str(), nullptr, 10);
        // strtol already clamps to the range of long; these tests narrow that to int where long is
        // wider, so "3000000000" gives 2147483647.
        if (value > INT_MAX) return INT_MAX;
        if (value < INT_MIN) return INT_MIN;
        return static_cast<int>(value);
    }

    uint64_t String::ParseHex() const
    {
        // Every byte takes one digit position, so non-digits count as zeros.
        // Integer arithmetic keeps all 64 bits exact; more digits than fit
        // saturate at the largest value.
        uint64_t value = 0;
        for (char c : *this)
        {
            // Tested before the shift, while the top four bits can still be seen; a value with any
            // of them set would lose them. Leading zeros never trigger it, however many there are.
            if (value > (UINT64_MAX >> 4)) return UINT64_MAX;
            // "0x1F" goes 0, 0, 1, 31: the x counts as a zero digit, so the prefix is harmless.
            // Inside a number a stray character shifts the rest, so "1 F" gives 271, not 31.
            value = (value << 4) | static_cast<uint64_t>(NarrowHexDigit(static_cast<unsigned char>(c)));
        }
        return value;
    }

    String Hex(uint64_t value)
    {
        // The prefix and at most 16 digits need 18 bytes. Digits come out in lower case without
        // padding, so 255 gives "0xff", which ParseHex reads back as 255.
        char buffer[20] = {'0', 'x'};
        auto result = std::to_chars(buffer + 2, buffer + sizeof(buffer), value, 16);
        return String(buffer, static_cast<size_t>(result.ptr - buffer));
    }
}
