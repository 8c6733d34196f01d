/*
 * Converts text between UTF-8, UTF-16 and wchar_t, and builds the UTF-16 string class on those
 * conversions. The two UTF converters first count the output length, then fill a buffer of that
 * size, taking ASCII runs in blocks and other characters one at a time. Malformed UTF-8 raises
 * std::range_error, while lone surrogates pass through the UTF conversions. Operations that take
 * narrow strings decode them as UTF-8 first, so they can raise too. Searching and slicing go to
 * the shared text templates; wildcard matching has a matcher of its own. Sizes and indexes count
 * UTF-16 units, not characters.
 */
#include "Core/WString.h"
#include "Core/TextOperations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <stdexcept>

#include "Core/String.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Veltrane
{
    // Named as well as anonymous: unity builds put other files' helpers in
    // the same translation unit.
    namespace
    {
    namespace wtext
    {
        [[noreturn]] void ThrowBadUtf8()
        {
            throw std::range_error("bad conversion");
        }

        inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
        inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

        // Widens the ASCII bytes at the start of in[0, avail) to units and
        // returns how many there were. Whole blocks are stored while the output
        // has room for them (units past the ASCII ones are overwritten later);
        // byte by byte needs no room check, as every ASCII byte has its unit.
        inline size_t WidenAsciiPrefix(const unsigned char* in, size_t avail, char16_t* out, size_t room)
        {
            size_t i = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            // Both limits are tested as remainders; i never passes either one, so the unsigned
            // subtractions cannot wrap.
            while (avail - i >= 16 && room - i >= 16)
            {
                __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                // Interleaving with zero bytes makes each byte a little-endian unit: 0x41 becomes
                // 0x0041.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
                // One bit per byte whose top bit is set, first byte lowest. The trailing zeros are
                // then the ASCII bytes before it: a mask of 0x0008 adds 3 to i. The zero test
                // comes first because __builtin_ctz is undefined for 0.
                unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
                if (high) return i + static_cast<size_t>(__builtin_ctz(high));
                i += 16;
            }
#endif
            // Finishes what is too short for a block, or the whole run in a build without SSE2.
            while (i < avail && in[i] < 0x80)
            {
                out[i] = in[i];
                ++i;
            }
            return i;
        }

        // The same for units below 0x80 narrowed to bytes.
        inline size_t NarrowAsciiPrefix(const char16_t* in, size_t avail, char* out, size_t room)
        {
            size_t i = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            // Covers bits 7 to 15, so a unit masked with it is zero exactly when it is below 0x80.
            const __m128i highBits = _mm_set1_epi16(static_cast<short>(0xFF80));
            while (avail - i >= 16 && room - i >= 16)
            {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
                // The pack saturates: units from 0x100 to 0x7FFF become 0xFF and those from 0x8000
                // become 0. Such bytes lie past the returned prefix, and the caller writes over
                // them.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
                __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, highBits), zero);
                __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, highBits), zero);
                // A match is a unit of all ones, which packs to a byte of all ones, so the sixteen
                // comparisons give sixteen bits in input order.
                unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiA, asciiB)));
                // After the inversion the lowest set bit marks the first unit that is not ASCII.
                // Bits 16 and up are set as well, but one of the lower sixteen must be, so the
                // count stays below 16.
                if (ascii != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~ascii));
                i += 16;
            }
#endif
            while (i < avail && in[i] < 0x80)
            {
                out[i] = static_cast<char>(in[i]);
                ++i;
            }
            return i;
        }

        // Units that well-formed input decodes to: one for every byte that
        // starts a character, two for a 4-byte lead. Malformed input raises
        // before it could write more than this.
        size_t CountUtf16Units(const unsigned char* in, size_t n)
        {
            size_t units = 0;
            // Counted in blocks small enough for 32-bit sums, which vectorise.
            for (size_t start = 0; start < n; start += 65536)
            {
                const size_t stop = std::min(n, start + 65536);
                uint32_t block = 0;
                // As signed values the continuation bytes 0x80 to 0xBF are -128 to -65, so the
                // first test counts the bytes outside that range; leads from 0xF0 count once more.
                // For 41 F0 9F 98 80 that gives 1 + 2 = 3 units.
                for (size_t i = start; i < stop; ++i)
                    block += uint32_t(static_cast<signed char>(in[i]) > -65) + uint32_t(in[i] >= 0xF0);
                units += block;
            }
            return units;
        }

        // Exact encoded length: pairs take 4 bytes instead of 3 + 3.
        size_t CountUtf8Bytes(const char16_t* in, size_t n)
        {
            // With no units, n - 1 would wrap and the last unit read below would be out of bounds.
            if (n == 0) return 0;
            size_t bytes = 0;
            for (size_t start = 0; start + 1 < n; start += 65536)
            {
                // Stops before the last unit, so in[i + 1] exists. A pair lying across two blocks
                // is still seen, because the look-ahead ignores the block end.
                const size_t stop = std::min(n - 1, start + 65536);
                uint32_t block = 0;
                for (size_t i = start; i < stop; ++i)
                {
                    const uint32_t u = in[i], next = in[i + 1];
                    const uint32_t pair = uint32_t((u & 0xFC00) == 0xD800) & uint32_t((next & 0xFC00) == 0xDC00);
                    // The high half of a pair counts 3 - 2 = 1 and the low half 3 on its own turn,
                    // which makes 4. A lone half keeps its 3, matching what EncodeUtf8 writes for
                    // it.
                    block += 1 + uint32_t(u >= 0x80) + uint32_t(u >= 0x800) - 2 * pair;
                }
                bytes += block;
            }
            const char16_t last = in[n - 1];
            // The last unit cannot open a pair, so it takes its plain 1, 2 or 3 bytes.
            return bytes + 1 + (last >= 0x80) + (last >= 0x800);
        }

        // Decodes one multi-byte sequence whose lead byte is at p (>= 0x80).
        // Overlong forms are refused like any other malformed input: accepting
        // them would let one text have several encodings, which defeats
        // comparisons and path checks made on the bytes.
        inline uint32_t DecodeUtf8Sequence(const unsigned char*& p, const unsigned char* end)
        {
            const unsigned char lead = *p;
            if (lead < 0xC2) ThrowBadUtf8(); // stray continuation or overlong 2-byte lead
            if (lead < 0xE0)
            {
                // The length is tested before the bytes behind the lead are read, so a sequence
                // cut off by the end of the input raises instead of reading past it. The pointer
                // moves only after a sequence is accepted.
                if (end - p < 2 || (p[1] & 0xC0) != 0x80) ThrowBadUtf8();
                // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
                uint32_t c = (uint32_t(lead & 0x1F) << 6) | (p[1] & 0x3F);
                p += 2;
                return c;
            }
            if (lead < 0xF0)
            {
                if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) ThrowBadUtf8();
                uint32_t c = (uint32_t(lead & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                // Values below 0x800 fit in two bytes, so E0 followed by 80 to 9F is an overlong
                // form.
                if (c < 0x800) ThrowBadUtf8();
                // Surrogates in 3-byte form are accepted: older files wrote
                // each half of a pair that way.
                p += 3;
                return c;
            }
            if (lead < 0xF5)
            {
                if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
                    ThrowBadUtf8();
                uint32_t c = (uint32_t(lead & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
                             (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
                // Refuses F0 followed by 80 to 8F, which would fit in three bytes, and F4 followed
                // by 90 or more, which starts at 0x110000.
                if (c < 0x10000 || c > 0x10FFFF) ThrowBadUtf8();
                p += 4;
                return c;
            }
            ThrowBadUtf8(); // beyond U+10FFFF or not a lead byte at all
        }

        // Writes 1 to 4 bytes without a bounds check and returns the position behind them. The
        // thresholds must agree with CountUtf8Bytes, which sized the buffer.
        inline char* EncodeUtf8(uint32_t c, char* out)
        {
            if (c < 0x80)
            {
                *out++ = static_cast<char>(c);
            }
            else if (c < 0x800)
            {
                *out++ = static_cast<char>(0xC0 | (c >> 6));
                *out++ = static_cast<char>(0x80 | (c & 0x3F));
            }
            else if (c < 0x10000)
            {
                *out++ = static_cast<char>(0xE0 | (c >> 12));
                *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *out++ = static_cast<char>(0x80 | (c & 0x3F));
            }
            else
            {
                *out++ = static_cast<char>(0xF0 | (c >> 18));
                *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *out++ = static_cast<char>(0x80 | (c & 0x3F));
            }
            return out;
        }

        // Expects at most 0x10FFFF; a surrogate value is stored as the single unit it is.
        inline void AppendCodePoint(std::u16string& out, uint32_t c)
        {
            if (c < 0x10000)
            {
                out.push_back(static_cast<char16_t>(c));
            }
            else
            {
                // The 20 bits left are split in two halves of ten: U+1F600 leaves 0xF600, which
                // gives D83D and DE00.
                c -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
            }
        }

        // The format keeps six significant digits, so 1234567 becomes 1.23457e+06. Its longest
        // results stay well inside the buffer, and as they are plain characters each one widens to
        // a unit.
        WString WideFromDouble(double value)
        {
            char buffer[32];
            int length = std::snprintf(buffer, sizeof(buffer), "%g", value);
            WString result;
            for (int i = 0; i < length; ++i) result.push_back(static_cast<char16_t>(buffer[i]));
            return result;
        }

        // Star backtracking remembers the states that already failed, so that
        // a pattern with many stars against a long text stays polynomial.
        struct WildcardMatcher
        {
            std::u16string_view pattern;
            std::u16string_view text;
            std::vector<bool> failed; // (pattern index, text index) pairs known not to match

            // Matches the pattern from pi against the text from ti, both to their ends. Plain
            // units advance inside the loop and only the star branch recurses, so the depth is
            // bounded by the stars in the pattern, not by the length of the text.
            bool Run(size_t pi, size_t ti)
            {
                for (;;)
                {
                    // A used-up pattern matches only if the text is used up as well: there are no
                    // partial matches.
                    if (pi == pattern.size()) return ti == text.size();
                    const char16_t p = pattern[pi];
                    if (ti == text.size())
                    {
                        // A star can only match nothing here, and only as the last unit.
                        return p == u'*' && pi + 1 == pattern.size();
                    }
                    if (p == text[ti] || p == u'?')
                    {
                        ++pi;
                        ++ti;
                        continue;
                    }
                    if (p != u'*') return false;
                    // The rest of the pattern is tried from this unit first; if that fails, the
                    // star takes the unit and the loop goes on with the next.
                    if (Try(pi + 1, ti)) return true;
                    ++ti;
                }
            }

            // Runs the match from one state unless it is known to fail. Only failures are stored,
            // since the first success ends the whole search.
            bool Try(size_t pi, size_t ti)
            {
                // Allocated at the first star that needs it, so patterns without one cost no
                // table. The size is at least 1, so the table is empty only before this call.
                if (failed.empty()) failed.resize((pattern.size() + 1) * (text.size() + 1));
                // One row per pattern index, each as wide as the text plus one: with 5 units of
                // text, pi 2 and ti 3 give 2 * 6 + 3 = 15. The extra row is needed because pi may
                // equal the pattern's size after a final star.
                const size_t key = pi * (text.size() + 1) + ti;
                if (failed[key]) return false;
                if (Run(pi, ti)) return true;
                failed[key] = true;
                return false;
            }
        };
    }
    }

    namespace Core
    {
        // Raises std::range_error on malformed input. Zero bytes inside the view are kept as
        // units, as the length comes from the view.
        std::u16string Utf8ToUtf16(std::string_view utf8)
        {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
            const unsigned char* end = p + utf8.size();
            // Sized exactly by a counting pass: one allocation, and no spare
            // capacity for CJK text, where bytes outnumber units three to one.
            std::u16string result(wtext::CountUtf16Units(p, utf8.size()), u'\0');
            char16_t* out = result.data();
            // Limits only the block stores of WidenAsciiPrefix. The single writes below rely on
            // CountUtf16Units having counted a unit, or two, for each sequence that decodes.
            char16_t* const outEnd = out + result.size();
            while (p < end)
            {
                // The test ensures a run of at least 1, so the loop moves on even when no full
                // block fits.
                if (*p < 0x80)
                {
                    size_t run = wtext::WidenAsciiPrefix(p, static_cast<size_t>(end - p), out, static_cast<size_t>(outEnd - out));
                    p += run;
                    out += run;
                    continue;
                }
                uint32_t c = wtext::DecodeUtf8Sequence(p, end);
                if (c < 0x10000)
                {
                    *out++ = static_cast<char16_t>(c);
                }
                else
                {
                    c -= 0x10000;
                    *out++ = static_cast<char16_t>(0xD800 | (c >> 10));
                    *out++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
                }
            }
            return result;
        }

        // No input is refused: a lone surrogate gets the 3-byte form, which Utf8ToUtf16 accepts,
        // so such text survives the way there and back.
        std::string Utf16ToUtf8(std::u16string_view units)
        {
            const char16_t* in = units.data();
            const size_t n = units.size();
            // Sized exactly too: growing by appends copied the text repeatedly.
            std::string result(wtext::CountUtf8Bytes(in, n), '\0');
            char* out = result.data();
            char* const outEnd = out + result.size();
            size_t i = 0;
            while (i < n)
            {
                if (in[i] < 0x80)
                {
                    size_t run = wtext::NarrowAsciiPrefix(in + i, n - i, out, static_cast<size_t>(outEnd - out));
                    i += run;
                    out += run;
                    continue;
                }
                uint32_t c = in[i++];
                // i already points behind c, so in[i] is the possible low half, and it is consumed
                // only when the two form a pair. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                if (wtext::IsHighSurrogate(c) && i < n && wtext::IsLowSurrogate(in[i]))
                    c = 0x10000 + ((c - 0xD800) << 10) + (in[i++] - 0xDC00u);
                out = wtext::EncodeUtf8(c, out);
            }
            return result;
        }

        std::u16string WideToUtf16(std::wstring_view wide)
        {
            std::u16string result;
            // Only a first estimate: a code point above 0xFFFF takes two units, and the string
            // then grows.
            result.reserve(wide.size());
            for (wchar_t w : wide)
            {
                // Where wchar_t is signed, a negative value turns into a huge one here and is
                // caught by the range test.
                uint32_t c = static_cast<uint32_t>(w);
                // Values that are no code point at all become the replacement
                // character rather than an error: only UTF-8 decoding raises.
                if (c > 0x10FFFF) c = 0xFFFD;
                wtext::AppendCodePoint(result, c);
            }
            return result;
        }
    }

    WString::WString(const std::wstring& s) : std::u16string(Core::WideToUtf16(s)) {}
    // Null makes an empty string, here and for narrow text. It must be tested first, since
    // building a view from a null pointer is undefined.
    WString::WString(const wchar_t* s) : std::u16string(s ? Core::WideToUtf16(s) : std::u16string()) {}
    WString::WString(const std::string& utf8) : std::u16string(Core::Utf8ToUtf16(utf8)) {}
    WString::WString(const char* utf8) : std::u16string(utf8 ? Core::Utf8ToUtf16(utf8) : std::u16string()) {}
    // Widening a float to double is exact, so both overloads print through the same formatter.
    WString::WString(float f) : WString(wtext::WideFromDouble(f)) {}
    WString::WString(double f) : WString(wtext::WideFromDouble(f)) {}
    WString::WString(bool b) : std::u16string(b ? u"True" : u"False") {}

    WString WString::FromInteger(long long value, bool isUnsigned)
    {
        // The longest results, 18446744073709551615 and -9223372036854775808, have 20 characters,
        // so the conversion cannot run out of room and its error code needs no test.
        char buffer[24];
        // For unsigned values the same 64 bits are read again: -1 with isUnsigned set prints as
        // 18446744073709551615.
        auto result = isUnsigned ? std::to_chars(buffer, buffer + sizeof(buffer), static_cast<unsigned long long>(value))
                                 : std::to_chars(buffer, buffer + sizeof(buffer), value);
        WString text;
        // std::to_chars writes no terminator, so result.ptr is the only mark of the end.
        for (const char* c = buffer; c != result.ptr; ++c) text.push_back(static_cast<char16_t>(*c));
        return text;
    }

    WString& WString::operator=(const std::string& utf8)
    {
        // Decoded first, so a malformed text leaves this string unchanged.
        std::u16string::operator=(Core::Utf8ToUtf16(utf8));
        return *this;
    }

    // Null clears the text, in line with the constructor and the comparison, which both take null
    // as empty.
    WString& WString::operator=(const char* utf8)
    {
        if (utf8)
            std::u16string::operator=(Core::Utf8ToUtf16(utf8));
        else
            clear();
        return *this;
    }

    bool WString::operator==(const std::string& utf8) const
    {
        // Text that is not valid UTF-8 raises here instead of comparing as unequal.
        return std::u16string_view(*this) == std::u16string_view(Core::Utf8ToUtf16(utf8));
    }

    bool WString::operator==(const char* utf8) const
    {
        if (!utf8) return empty();
        return std::u16string_view(*this) == std::u16string_view(Core::Utf8ToUtf16(utf8));
    }

    bool WString::operator!=(const char* utf8) const
    {
        // Goes through the comparison above, so null and malformed text are handled alike in both.
        return !(*this == utf8);
    }

    WString WString::operator+(const WString& other) const
    {
        WString result;
        result.reserve(size() + other.size());
        result.append(*this).append(other);
        return result;
    }

    WString WString::operator+(const String& other) const
    {
        // Decoded before the result is built, so both lengths are known and one reservation is
        // enough.
        std::u16string decoded = Core::Utf8ToUtf16(other);
        WString result;
        result.reserve(size() + decoded.size());
        result.append(*this).append(decoded);
        return result;
    }

    WString WString::operator+(const char* other) const
    {
        // Null adds nothing, as in the two overloads below.
        if (!other) return *this;
        return *this + String(other);
    }

    WString WString::operator+(const wchar_t* other) const
    {
        WString result(static_cast<const std::u16string&>(*this));
        if (other) result.append(Core::WideToUtf16(other));
        return result;
    }

    WString WString::operator+(const char16_t* other) const
    {
        WString result(static_cast<const std::u16string&>(*this));
        if (other) result.append(other);
        return result;
    }

    WString& WString::operator+=(const WString& other)
    {
        // Appending a string to itself works, as std::u16string handles that overlap.
        append(other);
        return *this;
    }

    WString operator+(const std::string& utf8, const WString& text)
    {
        // Only the left side needs decoding; malformed bytes in it raise.
        WString result(utf8);
        result.append(text);
        return result;
    }

    int WString::GetSize() const
    {
        // Counts units, so a character stored as a surrogate pair counts as 2.
        return static_cast<int>(size());
    }

    int WString::Find(const WString& other) const
    {
        return Core::TextOperations::Find<std::u16string>(*this, other);
    }

    WString WString::Left(int n) const
    {
        return WString(Core::TextOperations::Left<std::u16string>(*this, n));
    }

    WString WString::Right(int n) const
    {
        return WString(Core::TextOperations::Right<std::u16string>(*this, n));
    }

    WString WString::Mid(int start, int count) const
    {
        return WString(Core::TextOperations::Mid<std::u16string>(*this, start, count));
    }

    // The narrow C functions are defined only for byte values, so wider
    // units are left alone rather than truncated into some other letter.
    WString WString::Lower() const
    {
        WString result(*this);
        // Goes unit by unit, so the length never changes and indexes into the original still fit
        // the result.
        for (char16_t& c : result) c = LowerUnit(c);
        return result;
    }

    WString WString::Upper() const
    {
        WString result(*this);
        // std::toupper follows the current C locale; in the "C" locale only a to z change. The
        // length stays the same here too.
        for (char16_t& c : result)
            if (c < 256) c = static_cast<char16_t>(static_cast<unsigned char>(std::toupper(c)));
        return result;
    }

    WString WString::Trim() const
    {
        // The range is half open and last never drops below first, so text of white space alone
        // ends with both equal and gives an empty string. For two spaces, "ab" and a space, first
        // is 2 and last is 4, which keeps 2 units.
        size_t first = 0, last = size();
        while (first < last && std::iswspace(static_cast<wint_t>((*this)[first]))) ++first;
        while (last > first && std::iswspace(static_cast<wint_t>((*this)[last - 1]))) --last;
        return WString(substr(first, last - first));
    }

    WString WString::Replace(const WString& search, const WString& replacement) const
    {
        return WString(Core::TextOperations::Replace<std::u16string>(*this, search, replacement));
    }

    std::vector<WString> WString::Split(const WString& separator) const
    {
        std::vector<WString> pieces;
        for (auto& piece : Core::TextOperations::Split<std::u16string>(*this, separator)) pieces.emplace_back(std::move(piece));
        return pieces;
    }

    bool WString::StartsWith(const WString& other) const
    {
        return Core::TextOperations::StartsWith<std::u16string>(*this, other);
    }

    // Either side may be the pattern, but a question mark alone does not make the other one it:
    // "cat" matched with "c?t" uses "cat" as the pattern and fails at the second unit. If both
    // hold a star, the other is the pattern.
    bool WString::Match(const WString& other) const
    {
        // Whichever side holds a star is the pattern; otherwise this string is.
        const bool otherIsPattern = other.find(u'*') != npos;
        // The matcher keeps views, not copies, so both strings must stay unchanged while it runs.
        wtext::WildcardMatcher matcher{otherIsPattern ? std::u16string_view(other) : std::u16string_view(*this),
                                otherIsPattern ? std::u16string_view(*this) : std::u16string_view(other),
                                {}};
        return matcher.Run(0, 0);
    }

    String WString::ToAnsi() const
    {
        String result;
        // One byte per unit, so positions are kept; a surrogate pair becomes two question marks.
        result.resize(size());
        for (size_t i = 0; i < size(); ++i)
        {
            char16_t c = (*this)[i];
            // Units below 256 keep their value as a byte: U+00E9 becomes E9, while U+20AC becomes
            // a question mark.
            result[i] = c < 256 ? static_cast<char>(c) : '?';
        }
        return result;
    }

    String WString::ToUtf8() const
    {
        return String(Core::Utf16ToUtf8(*this));
    }

    std::wstring WString::ToWide() const
    {
        std::wstring result;
        // An upper bound, as joining a pair only makes the result shorter.
        result.reserve(size());
        for (size_t i = 0; i < size(); ++i)
        {
            uint32_t c = (*this)[i];
            // The index test keeps a high half at the very end from looking past the text; it is
            // then copied as it is. For a pair, the extra step of i skips the low half, so the
            // loop does not add it again.
            if (wtext::IsHighSurrogate(c) && i + 1 < size() && wtext::IsLowSurrogate((*this)[i + 1]))
                c = 0x10000 + ((c - 0xD800) << 10) + ((*this)[++i] - 0xDC00u);
            result.push_back(static_cast<wchar_t>(c));
        }
        return result;
    }
}
