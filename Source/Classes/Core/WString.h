#pragma once

#include <cctype>
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Core/Object.h"

namespace Veltrane
{
    class String;

    namespace Core
    {
        // UTF-8 to UTF-16 code units. A code point above U+FFFF becomes its
        // surrogate pair; a lone surrogate in its 3-byte form is kept as one
        // unit. Malformed input throws std::range_error("bad conversion").
        std::u16string Utf8ToUtf16(std::string_view utf8);
        // UTF-16 code units to UTF-8. A valid surrogate pair becomes one 4-byte
        // sequence; a lone surrogate keeps its 3-byte form.
        std::string Utf16ToUtf8(std::u16string_view units);
        // UTF-32 (Linux wchar_t) to UTF-16 code units.
        std::u16string WideToUtf16(std::wstring_view wide);
    }

    // The engine's text for paths and everything a user sees: 16-bit code
    // units, counted in units. Converts from and to UTF-8 at every boundary.
    class WString : public Object, public std::u16string
    {
    public:
        WString() = default;
        WString(const std::u16string& s) : std::u16string(s) {}
        WString(std::u16string&& s) noexcept : std::u16string(std::move(s)) {}
        WString(std::u16string_view s) : std::u16string(s) {}
        WString(const char16_t* s) : std::u16string(s ? s : u"") {}
        WString(const std::wstring& s);
        WString(const wchar_t* s);
        WString(const std::string& utf8);
        WString(const char* utf8);
        template <std::integral I>
            requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, wchar_t> &&
                     !std::same_as<I, char16_t> && !std::same_as<I, char32_t> && !std::same_as<I, char8_t>)
        explicit WString(I i) : WString(FromInteger(static_cast<long long>(i), std::is_unsigned_v<I>)) {}
        explicit WString(float f);
        explicit WString(double f);
        explicit WString(bool b);
        // A JSON array of unit values, or the text of WString(String(j)).
        explicit WString(const nlohmann::json& j);

        WString(const WString&) = default;
        WString(WString&&) noexcept = default;
        WString& operator=(const WString&) = default;
        WString& operator=(WString&&) noexcept = default;
        WString& operator=(const std::string& utf8);
        WString& operator=(const char* utf8);

        bool operator==(const std::string& utf8) const;
        bool operator==(const char* utf8) const;
        bool operator!=(const char* utf8) const;
        bool operator==(const char16_t* units) const { return std::u16string_view(*this) == std::u16string_view(units ? units : u""); }
        bool operator==(const WString& other) const
        {
            return static_cast<const std::u16string&>(*this) == static_cast<const std::u16string&>(other);
        }
        std::strong_ordering operator<=>(const WString& other) const
        {
            return static_cast<const std::u16string&>(*this) <=> static_cast<const std::u16string&>(other);
        }

        WString operator+(const WString& other) const;
        WString operator+(const String& other) const;
        WString operator+(const char* other) const;
        WString operator+(const wchar_t* other) const;
        WString operator+(const char16_t* other) const;
        WString& operator+=(const WString& other);

        int GetSize() const;
        int Find(const WString& other) const;
        WString Left(int n) const;
        WString Right(int n) const;
        WString Mid(int start, int count) const;
        WString Lower() const;
        // One unit as Lower makes it: only units below 256 have cases.
        static char16_t LowerUnit(char16_t unit)
        {
            if (unit < 128) return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
            return unit < 256 ? static_cast<char16_t>(static_cast<unsigned char>(std::tolower(unit))) : unit;
        }
        WString Upper() const;
        WString Trim() const;
        WString Replace(const WString& search, const WString& replacement) const;
        std::vector<WString> Split(const WString& separator) const;
        bool StartsWith(const WString& other) const;
        bool Match(const WString& other) const;
        // One byte per unit; units of 256 and above become '?'.
        String ToAnsi() const;
        String ToUtf8() const;
        // UTF-32 text for the C library's wide functions.
        std::wstring ToWide() const;

    private:
        static WString FromInteger(long long value, bool isUnsigned);
    };

    WString operator+(const std::string& utf8, const WString& text);
}

template <>
struct std::hash<Veltrane::WString>
{
    size_t operator()(const Veltrane::WString& s) const noexcept { return std::hash<std::u16string>()(s); }
};

#ifdef __GLIBCXX__
// Hashing text is slow, as for std::u16string: hash tables keep each key's
// hash code, so a look-up hashes only the text it looks for.
template <>
struct std::__is_fast_hash<std::hash<Veltrane::WString>> : std::false_type
{
};
#endif
