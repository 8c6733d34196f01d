/*
 * Checks two string types, the byte-based String and the UTF-16 based WString, by turning results
 * into plain standard strings and comparing them with literal expectations. Most tests loop over a
 * table under SCOPED_TRACE, so a failing row names itself, and the shared ones feed each row to
 * both types. The UTF-8 and UTF-16 converters are called directly as well as through the string
 * classes. The last test runs Lua expressions through a fixture and holds the script-side Split to
 * the pieces the engine's own Split returns. The non-ASCII literals rely on the source being
 * compiled as UTF-8.
 */
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "Core/String.h"
#include "Core/WString.h"
#include "Scripting/LuaState.h"
#include "LuaTestSupport.h"

using namespace Veltrane;

// Test-local helpers live in their own namespace: the tests are compiled
// as a unity build next to other test files.
namespace texttests
{
    // Hands EXPECT_EQ a standard string, so the comparison does not go through the overloaded
    // operators of WString, which are under test themselves.
    std::u16string U(const WString& w) { return w; }
    std::string N(const String& s) { return s; }

    // The range constructor converts element by element, so the whole list is compared at once and
    // a wrong number of pieces fails too.
    std::vector<std::string> Pieces(const std::vector<String>& list)
    {
        return std::vector<std::string>(list.begin(), list.end());
    }

    std::vector<std::u16string> Pieces(const std::vector<WString>& list)
    {
        return std::vector<std::u16string>(list.begin(), list.end());
    }

    // Derives the UTF-16 expectation from the narrow one by decoding each piece, which lets a
    // single table of narrow literals serve both string types.
    std::vector<std::u16string> Wide(const std::vector<std::string>& list)
    {
        std::vector<std::u16string> result;
        for (const auto& s : list) result.push_back(WString(s));
        return result;
    }

    // The exception and its text, since callers match on "bad conversion".
    void ExpectBadConversion(const std::string& bytes)
    {
        // A handler is used instead of EXPECT_THROW because the text has to be checked as well as
        // the type. An exception of another type is not caught here and fails the running test
        // through GoogleTest.
        try
        {
            Core::Utf8ToUtf16(bytes);
            // Reached only if decoding returned normally. The failure is non-fatal, so a caller's
            // loop goes on to its remaining rows.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::range_error& e)
        {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }

    // Floating-point values are expected with six significant digits and no trailing zeros, as %g
    // prints them. 1234567.0 therefore becomes 1.23457e+06, while 100000.0 still fits in six
    // digits and stays plain. The same rounding hides the inexact tail of 0.1f.
    TEST(WStringTest, ConstructsFromNumbersAndBooleans)
    {
        EXPECT_EQ(U(WString(true)), u"True");
        EXPECT_EQ(U(WString(false)), u"False");
        EXPECT_EQ(U(WString(3)), u"3");
        EXPECT_EQ(U(WString(-7)), u"-7");
        // INT_MIN has no positive counterpart in an int, so a conversion that negates first and
        // then writes the digits would overflow here.
        EXPECT_EQ(U(WString(INT_MIN)), u"-2147483648");
        EXPECT_EQ(U(WString(UINT64_MAX)), u"18446744073709551615");
        EXPECT_EQ(U(WString(int64_t(-9000000000))), u"-9000000000");
        EXPECT_EQ(U(WString(0.1f)), u"0.1");
        EXPECT_EQ(U(WString(1234567.0)), u"1.23457e+06");
        EXPECT_EQ(U(WString(0.5)), u"0.5");
        EXPECT_EQ(U(WString(100000.0)), u"100000");
        EXPECT_EQ(U(WString(0.00001)), u"1e-05");
        EXPECT_EQ(U(WString(-2.5f)), u"-2.5");
    }

    TEST(StringTest, ConstructsFromNumbers)
    {
        EXPECT_EQ(N(String(42)), "42");
        EXPECT_EQ(N(String(-42)), "-42");
        // This value is above INT_MAX. Passed through a 32-bit int it would come out as
        // -294967296.
        EXPECT_EQ(N(String(4000000000u)), "4000000000");
        EXPECT_EQ(N(String(INT64_MIN)), "-9223372036854775808");
        EXPECT_EQ(N(String(UINT64_MAX)), "18446744073709551615");
        EXPECT_EQ(N(String(1234567.0)), "1.23457e+06");
        EXPECT_EQ(N(String(0.1f)), "0.1");
        EXPECT_EQ(N(String(0.00001)), "1e-05");
        // The cast selects the const char* constructor, for which a null pointer means empty text.
        EXPECT_EQ(N(String(static_cast<const char*>(nullptr))), "");
    }

    // JSON strings and numbers turn into text, while booleans, null, arrays and objects give an
    // empty string. The 64-bit extremes must stay integers on the way, since through a double
    // UINT64_MAX would print as 1.84467e+19.
    TEST(StringTest, ConstructsFromJson)
    {
        using nlohmann::json;
        const struct
        {
            json value;
            const char* text;
        } cases[] = {
            {json("héllo"), "héllo"},
            {json(-5), "-5"},
            {json(0.1), "0.1"},
            {json(2.0), "2"},
            {json(UINT64_MAX), "18446744073709551615"},
            {json(INT64_MIN), "-9223372036854775808"},
            {json(true), ""},
            {json(nullptr), ""},
            {json::array({1, 2}), ""},
            {json::object({{"a", 1}}), ""},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.value.dump());
            EXPECT_EQ(N(String(c.value)), c.text);
        }
    }

    // Unlike String, WString also reads a JSON array, as a list of UTF-16 units: 72, 105 gives
    // "Hi". One element that is negative, fractional or not a number empties the whole result
    // instead of being skipped. A larger value keeps its low 16 bits, so 0x10041 becomes 0x41, the
    // letter A.
    TEST(WStringTest, ConstructsFromJson)
    {
        using nlohmann::json;
        const struct
        {
            json value;
            std::u16string text;
        } cases[] = {
            {json::array({72, 105}), u"Hi"},
            {json::array({72, -1}), u""},
            {json::array({72, "i"}), u""},
            {json::array({72, 105.0}), u""},
            {json::array({"H", 105}), u""},
            {json::array({0x10041}), u"A"}, // low 16 bits
            {json::array({0xD83D, 0xDE00}), u"\U0001F600"},
            {json::array(), u""},
            {json("中文 é"), u"中文 é"},
            {json(3), u"3"},
            {json(0.25), u"0.25"},
            {json(true), u""},
            {json(nullptr), u""},
            {json::object({{"a", 1}}), u""},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.value.dump());
            EXPECT_EQ(U(WString(c.value)), c.text);
        }
        // Kept outside the table because dump(), used there for the trace, would itself throw on a
        // string that is not valid UTF-8.
        EXPECT_THROW((void)WString(json(std::string("\x80"))), std::range_error);
    }

    // Out-of-range arguments are clamped and never raise. A negative start for Mid counts as 0 and
    // its distance is added to the length, so Mid(-2, 3) yields 2 + 3 = 5 characters, "abcde". The
    // rows with INT_MAX and INT_MIN need arithmetic wider than int, since 2 + INT_MAX already
    // overflows.
    TEST(StringSharedTest, LeftRightMidClamp)
    {
        const struct
        {
            const char* text;
            char op; // L, R or M
            // For L and R the length is a and b is ignored. For M, a is the start and b the
            // length.
            int a, b;
            const char* expected;
        } cases[] = {
            {"abc", 'L', 5, 0, "abc"},      {"abc", 'L', 0, 0, ""},       {"abc", 'L', -1, 0, ""},
            {"abc", 'L', 2, 0, "ab"},       {"abc", 'R', 2, 0, "bc"},     {"abc", 'R', 3, 0, "abc"},
            {"abc", 'R', 9, 0, "abc"},      {"abc", 'R', 0, 0, ""},       {"abc", 'R', -4, 0, ""},
            {"abcdef", 'M', 2, 3, "cde"},   {"abcdef", 'M', -2, 3, "abcde"}, {"abcdef", 'M', 6, 1, ""},
            {"abcdef", 'M', 4, 10, "ef"},   {"abcdef", 'M', 0, 0, ""},    {"abcdef", 'M', 1, -1, ""},
            {"abcdef", 'M', -5, 3, "abcdef"}, {"abcdef", 'M', -3, -3, ""}, {"abcdef", 'M', 2, INT_MAX, "cdef"},
            {"abcdef", 'M', INT_MIN, INT_MAX, "abcdef"}, {"abcdef", 'M', -1, INT_MAX, "abcdef"},
            {"", 'M', 0, 5, ""},            {"", 'L', 3, 0, ""},          {"", 'R', 3, 0, ""},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.text) + " " + c.op + " " + std::to_string(c.a) + " " + std::to_string(c.b));
            String s(c.text);
            WString w(c.text);
            String narrow = c.op == 'L' ? s.Left(c.a) : c.op == 'R' ? s.Right(c.a) : s.Mid(c.a, c.b);
            WString wide = c.op == 'L' ? w.Left(c.a) : c.op == 'R' ? w.Right(c.a) : w.Mid(c.a, c.b);
            EXPECT_EQ(N(narrow), c.expected);
            EXPECT_EQ(U(wide), U(WString(c.expected)));
        }
        // Counted in units and bytes, not characters.
        EXPECT_EQ(U(WString(u"a\U0001F600b").Left(2)), u"a\xD83D");
        // In UTF-8 "é!" takes three bytes, C3 A9 21, so the last two begin in the middle of the é.
        EXPECT_EQ(N(String("é!").Right(2)), "\xA9!");
    }

    // Leading and inner empty pieces are kept, an empty piece at the very end is dropped, and
    // empty text gives no pieces at all. The row ",a", just one unit longer than its separator,
    // gives a single empty piece, whereas ",ab" gives two. An empty separator means runs of spaces
    // and tabs: a run counts as one cut, and a newline is ordinary text.
    TEST(StringSharedTest, Split)
    {
        const struct
        {
            const char* text;
            const char* separator;
            std::vector<std::string> pieces;
        } cases[] = {
            {"a,b", ",", {"a", "b"}},
            {"a,,b", ",", {"a", "", "b"}},
            {"a,b,", ",", {"a", "b"}},
            {",ab", ",", {"", "ab"}},
            {",a", ",", {""}},
            {",", ",", {""}},
            {",,b", ",", {"", "", "b"}},
            {"", ",", {}},
            {"abc", ",", {"abc"}},
            {"a::b::", "::", {"a", "b"}},
            {"x\ty  z", "", {"x", "y", "z"}},
            {"a    \t\t b", "", {"a", "b"}},
            {"  ab", "", {"", "ab"}},
            {"a b ", "", {"a", "b"}},
            {"a\nb c", "", {"a\nb", "c"}},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string("\"") + c.text + "\" by \"" + c.separator + "\"");
            EXPECT_EQ(Pieces(String(c.text).Split(c.separator)), c.pieces);
            EXPECT_EQ(Pieces(WString(c.text).Split(WString(c.separator))), Wide(c.pieces));
        }
    }

    // The search runs from left to right and goes on behind the inserted text, so "aaa" with "aa"
    // replaced by "b" gives "ba". An empty search text matches nothing and leaves the string as it
    // is.
    TEST(StringSharedTest, Replace)
    {
        const struct
        {
            const char *text, *search, *replacement, *expected;
        } cases[] = {
            {"aaa", "a", "aa", "aaaaaa"}, // inserted text is not searched again
            {"abc", "", "x", "abc"},
            {"abc", "b", "b", "abc"},
            {"abcabc", "bc", "X", "aXaX"},
            {"aaaa", "aa", "b", "bb"},
            {"aaa", "aa", "b", "ba"},
            {"a-b-c", "-", "", "abc"},
            {"abc", "z", "y", "abc"},
            {"", "a", "b", ""},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.text) + " / " + c.search + " / " + c.replacement);
            EXPECT_EQ(N(String(c.text).Replace(c.search, c.replacement)), c.expected);
            EXPECT_EQ(U(WString(c.text).Replace(WString(c.search), WString(c.replacement))), U(WString(c.expected)));
        }
    }

    // Find gives the first position or -1, and empty text is found at 0. "abcbc" has "bc" at 1 and
    // again at 3, so 1 is expected, and StartsWith is false because that match is not at 0.
    TEST(StringSharedTest, FindAndStartsWith)
    {
        const struct
        {
            const char *text, *other;
            int index;
            bool starts;
        } cases[] = {
            {"abc", "b", 1, false},  {"abc", "z", -1, false}, {"abc", "", 0, true},   {"abc", "ab", 0, true},
            {"abc", "abc", 0, true}, {"ab", "abc", -1, false}, {"abcbc", "bc", 1, false}, {"", "", 0, true},
            {"", "a", -1, false},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.text) + " / " + c.other);
            EXPECT_EQ(String(c.text).Find(c.other), c.index);
            EXPECT_EQ(WString(c.text).Find(WString(c.other)), c.index);
            EXPECT_EQ(String(c.text).StartsWith(c.other), c.starts);
            EXPECT_EQ(WString(c.text).StartsWith(WString(c.other)), c.starts);
        }
        // Positions count storage units: é and 中 take one UTF-16 unit each, so b is at 2, but two
        // and three UTF-8 bytes, so b is at 5 below.
        EXPECT_EQ(WString(u"é中b").Find(WString("b")), 2);
        EXPECT_EQ(String("é中b").Find("b"), 5);
    }

    // Which side is the pattern depends on the argument. With a star in it, the argument is
    // matched against the string; without one, the roles are swapped, so "a?c" matches "abc" but
    // "abc" does not match "a?c". Case matters, and two stars in a row are not the same as one:
    // "a" matches "a*" but not "a**".
    TEST(WStringTest, Match)
    {
        const struct
        {
            const char *self, *argument;
            bool matches;
        } cases[] = {
            {"file.???", "file.txt", true},
            {"file.txt", "file.???", false}, // without a star the string itself is the pattern
            {"a.txt", "*.txt", true},
            {"a.TXT", "*.txt", false},
            {"a", "a*", true},
            {"a", "a**", false},
            {"", "*", true},
            {"abcd", "a*d", true},
            {"abc", "a*d", false},
            {"ab", "ab?", false}, // ? does not match the end
            {"abc", "a?c", false},
            {"a?c", "abc", true},
            {"x*", "*", true},
            {"*ab", "*b", false}, // a star facing a star is taken literally
            {"a*b", "a*b", true},
            {"abcabc", "*bc", true},
            {"abc", "*", true},
            {"abc", "abc", true},
            {"abc", "ab", false},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.self) + " ~ " + c.argument);
            EXPECT_EQ(WString(c.self).Match(WString(c.argument)), c.matches);
        }
    }

    // A matcher that tries each way of sharing 200 letters among the stars would practically never
    // finish on the first pattern, as no b exists to end the search. There is no time limit here,
    // so such a matcher shows up as a hang, not as a failed check.
    TEST(WStringTest, MatchWithManyStarsStaysFast)
    {
        WString text(std::u16string(200, u'a'));
        EXPECT_FALSE(text.Match(WString("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b")));
        EXPECT_TRUE(text.Match(WString("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a")));
    }

    TEST(StringSharedTest, LowerAndUpperChangeOnlyAscii)
    {
        EXPECT_EQ(U(WString(u"\u00C0B").Lower()), u"\u00C0b");
        EXPECT_EQ(U(WString(u"abcé\u4E2D").Upper()), u"ABCé\u4E2D");
        // Units above 255 whose low byte is a letter must not be truncated into one.
        EXPECT_EQ(U(WString(u"\u0141\u0161").Lower()), u"\u0141\u0161");
        // The low byte of 0x0161 is 0x61, the letter a, and that of 0x0141 is 0x41, the letter A.
        EXPECT_EQ(U(WString(u"\u0141\u0161").Upper()), u"\u0141\u0161");
        // À is stored as the bytes C3 80, both outside ASCII, so only the B changes.
        EXPECT_EQ(N(String("ÀBc1").Lower()), "Àbc1");
    }

    // Spaces, tabs, line ends, vertical tabs and form feeds are removed at both ends only; those
    // between other characters stay.
    TEST(StringSharedTest, Trim)
    {
        EXPECT_EQ(U(WString(" \tx \r\n").Trim()), u"x");
        EXPECT_EQ(U(WString(" a b ").Trim()), u"a b");
        EXPECT_EQ(U(WString(" \v\f ").Trim()), u"");
        EXPECT_EQ(U(WString("").Trim()), u"");
        EXPECT_EQ(N(String(" \t\v\fx y\r\n").Trim()), "x y");
        // C2 A0 is a no-break space in UTF-8 and counts as text. The next check uses 0x85 and
        // 0xA0, which are blanks in Latin-1 but also occur as continuation bytes, so stripping
        // them could cut a character in half.
        EXPECT_EQ(N(String("\xC2\xA0x ").Trim()), "\xC2\xA0x");
        EXPECT_EQ(N(String("\x85x\xA0").Trim()), "\x85x\xA0");
        EXPECT_EQ(N(String("   ").Trim()), "");
    }

    // ToAnsi writes a unit up to 0xFF as one byte and any larger one as a question mark. It works
    // on units, so the emoji, a surrogate pair, gives two marks. ToWide joins a proper pair into
    // one wide character and passes lone or reversed surrogates through.
    TEST(WStringTest, ToAnsiAndToWide)
    {
        EXPECT_EQ(N(WString(u"\u00E9\u4E2D").ToAnsi()), "\xE9?");
        EXPECT_EQ(N(WString(u"A\u00FF\u0100").ToAnsi()), "A\xFF?");
        EXPECT_EQ(N(WString(u"\U0001F600").ToAnsi()), "??");
        EXPECT_EQ(WString(u"a\U0001F600\xD800").ToWide(), std::wstring(L"a\U0001F600") + wchar_t(0xD800));
        EXPECT_EQ(WString(u"\xDC00\xD800").ToWide(), std::wstring({wchar_t(0xDC00), wchar_t(0xD800)}));
    }

    TEST(WStringTest, ConstructsFromWideText)
    {
        EXPECT_EQ(U(WString(L"a\U0001F600é")), u"a\U0001F600é");
        EXPECT_EQ(U(WString(std::wstring(L"x"))), u"x");
        EXPECT_EQ(U(WString(static_cast<const wchar_t*>(nullptr))), u"");
        // Not a code point: replaced rather than raised, only UTF-8 decoding raises.
        EXPECT_EQ(U(WString(std::wstring(1, wchar_t(0x110000)))), u"\uFFFD");
    }

    // In ParseHex the h of "FFh" counts as a zero digit, giving 255 * 16 = 4080. Saturation
    // depends on the value and not on the number of digits: 17 digits worth 2^64 saturate, while a
    // long run of zeros before ff still gives 255.
    TEST(StringTest, NumbersFromText)
    {
        const struct
        {
            const char* text;
            uint64_t hex;
        } hexCases[] = {
            {"ff", 255},
            {"0xFF", 255},
            {"#1f", 31},
            {"FFh", 4080},
            {"", 0},
            {"xyz", 0},
            {"ffffffffffffffff", UINT64_MAX},
            {"0x123456789abcdef1", 0x123456789abcdef1ull}, // beyond 2^53 and still exact
            {"10000000000000000", UINT64_MAX},            // more than 64 bits saturates
            {"0x00000000000000000ff", 255},
        };
        for (const auto& c : hexCases)
        {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(String(c.text).ParseHex(), c.hex);
        }

        EXPECT_EQ(N(Hex(255)), "0xff");
        EXPECT_EQ(N(Hex(0)), "0x0");
        EXPECT_EQ(N(Hex(0x1000)), "0x1000");
        EXPECT_EQ(N(Hex(UINT64_MAX)), "0xffffffffffffffff");
        // The value needs all 64 bits, so a round trip through a double would lose its low digits.
        EXPECT_EQ(Hex(0xdeadbeefcafe1234ull).ParseHex(), 0xdeadbeefcafe1234ull);

        // Leading spaces and a sign are accepted, reading stops at the first character that does
        // not fit, and text without a number gives 0. ToInt stops at the dot of "1.5e3" and gives
        // 1, while ToFloat reads the exponent too. Integers beyond the int range are clamped to
        // its ends.
        const struct
        {
            const char* text;
            int i;
            double f;
        } numberCases[] = {
            {"42abc", 42, 42},       {"abc", 0, 0},        {"  -17", -17, -17}, {"+5", 5, 5},
            {"", 0, 0},              {"1.5e3", 1, 1500},   {" 2.5x", 2, 2.5},   {"-0.25", 0, -0.25},
            {"99999999999", INT_MAX, 99999999999.0},       {"-99999999999", INT_MIN, -99999999999.0},
        };
        for (const auto& c : numberCases)
        {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(String(c.text).ToInt(), c.i);
            // Needs double precision: as a 32-bit float, 99999999999 would become 99999997952.
            EXPECT_DOUBLE_EQ(String(c.text).ToFloat(), c.f);
        }
    }

    // The rows sit on the limits between sequence lengths, such as U+07FF and U+0800. Above U+FFFF
    // a pair is needed: for U+1F600, subtracting 0x10000 leaves 0xF600, whose upper ten bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00. Each row is checked in both directions,
    // so only sequences that encode back to the same bytes belong here.
    TEST(StringUtf8Test, DecodesAndEncodes)
    {
        // Both directions: UTF-8 bytes and the units they stand for.
        const struct
        {
            std::string bytes;
            std::u16string units;
        } cases[] = {
            {"", u""},
            {"A", u"A"},
            {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
            {"\xC3\xA9", u"\u00E9"},
            {"\xDF\xBF", u"\u07FF"},
            {"\xE0\xA0\x80", u"\u0800"},
            {"\xE4\xB8\xAD", u"\u4E2D"},
            {"\xEF\xBF\xBF", u"\uFFFF"},
            {"\xF0\x90\x80\x80", u"\xD800\xDC00"},
            {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
            {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
            // Lone surrogates keep their 3-byte form.
            {"\xED\xA0\x80", u"\xD800"},
            {"\xED\xBF\xBF", u"\xDFFF"},
            {"a\xED\xA0\x80z", u"a\xD800z"},
            {"\xED\xB0\x80\xED\xA0\x80", u"\xDC00\xD800"}, // reversed, so not a pair
            {"\xED\xA0\x80\xE4\xB8\xAD", u"\xD800\u4E2D"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::PrintToString(c.bytes));
            EXPECT_EQ(Core::Utf8ToUtf16(c.bytes), c.units);
            EXPECT_EQ(Core::Utf16ToUtf8(c.units), c.bytes);
            EXPECT_EQ(U(WString(c.bytes)), c.units);
            EXPECT_EQ(N(WString(c.units).ToUtf8()), c.bytes);
        }
    }

    TEST(StringUtf8Test, PairWrittenAsTwoThreeByteFormsReadsBackAsThePair)
    {
        // ED A0 BD holds D83D and ED B8 80 holds DE00. Together they form a pair, which is written
        // back as one four-byte sequence, so this input does not survive a round trip byte for
        // byte.
        const std::string oldForm = "\xED\xA0\xBD\xED\xB8\x80";
        EXPECT_EQ(Core::Utf8ToUtf16(oldForm), u"\U0001F600");
        EXPECT_EQ(Core::Utf16ToUtf8(Core::Utf8ToUtf16(oldForm)), "\xF0\x9F\x98\x80");
    }

    TEST(StringUtf8Test, RejectsMalformedInput)
    {
        // Plain letters are written as \x41 because a hex escape takes in any hex digit that
        // follows it. The overlong rows encode values that have a shorter form: E0 9F BF would be
        // 0x7FF, which fits in two bytes. No row contains a zero byte, so a plain pointer carries
        // it whole.
        const char* cases[] = {
            "\x80\x41",         // continuation byte where a character starts
            "\xBF",             //
            "a\xC3",            // cut off at the end
            "\xE4\xB8",         //
            "\xF0\x9F\x98",     //
            "\xC3\x41",         // missing continuation
            "\xE4\x41\xAD",     //
            "\xF0\x9F\x41\x80", //
            "\xF4\x90\x80\x80", // above U+10FFFF
            "\xF5\x80\x80\x80", //
            "\xFF",             //
            "\xC0\x80",         // overlong forms
            "\xC1\xBF",         //
            "\xE0\x9F\xBF",     //
            "\xF0\x8F\xBF\xBF", //
        };
        for (const char* bytes : cases)
        {
            SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
            ExpectBadConversion(bytes);
        }
        // After a long run of ASCII, which takes the fast path.
        for (size_t n = 0; n < 40; ++n)
        {
            SCOPED_TRACE(n);
            // Moving the bad byte through 40 positions puts it at each offset of a small block,
            // and the letters behind it keep it from being only a leftover at the end.
            ExpectBadConversion(std::string(n, 'a') + "\x80" + std::string(20, 'b'));
        }
    }

    // Prefix lengths around 2048 and 4096 let the multi-byte characters straddle those sizes. The
    // tail is 12 bytes but 7 units long, so input and output reach a boundary at different
    // moments, and the n % 23 filler shifts the second tail against the first.
    TEST(StringUtf8Test, RoundTripsAcrossFastPathAndBlockBoundaries)
    {
        const std::string tailBytes = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" "xyz";
        const std::u16string tailUnits = u"\u00E9\u4E2D\U0001F600xyz";
        std::vector<size_t> prefixes;
        for (size_t n = 0; n <= 40; ++n) prefixes.push_back(n);
        for (size_t n = 2030; n <= 2060; ++n) prefixes.push_back(n);
        for (size_t n = 4090; n <= 4100; ++n) prefixes.push_back(n);
        for (size_t n : prefixes)
        {
            SCOPED_TRACE(n);
            std::string bytes = std::string(n, 'a') + tailBytes + std::string(n % 23, 'q') + tailBytes;
            std::u16string units = std::u16string(n, u'a') + tailUnits + std::u16string(n % 23, u'q') + tailUnits;
            EXPECT_EQ(Core::Utf8ToUtf16(bytes), units);
            EXPECT_EQ(Core::Utf16ToUtf8(units), bytes);
        }
    }

    // The narrow side is decoded as UTF-8 before comparing, and null equals only empty text.
    // Malformed bytes make even a comparison throw, so callers cannot treat it as a plain
    // inequality.
    TEST(WStringTest, ComparesWithNarrowText)
    {
        WString w(u"\u00E9t\u00E9");
        EXPECT_TRUE(w == "\xC3\xA9t\xC3\xA9");
        EXPECT_TRUE(w == std::string("\xC3\xA9t\xC3\xA9"));
        EXPECT_FALSE(w != "\xC3\xA9t\xC3\xA9");
        EXPECT_TRUE(w != "ete");
        EXPECT_FALSE(w == "\xC3\xA9t\xC3\xA9!");
        EXPECT_TRUE(WString() == static_cast<const char*>(nullptr));
        EXPECT_TRUE(w != static_cast<const char*>(nullptr));
        EXPECT_THROW((void)(w == "\x80"), std::range_error);
    }

    // The casts pick the overload for each character type. Narrow operands are decoded as UTF-8 on
    // either side of the plus, and operator+ must leave its operands as they were, which the
    // checks of w and s confirm.
    TEST(StringSharedTest, ConcatenationAndAssignmentTreatNullAsEmpty)
    {
        const WString w(u"ab");
        EXPECT_EQ(U(w + static_cast<const char*>(nullptr)), u"ab");
        EXPECT_EQ(U(w + static_cast<const wchar_t*>(nullptr)), u"ab");
        EXPECT_EQ(U(w + static_cast<const char16_t*>(nullptr)), u"ab");
        EXPECT_EQ(U(w + "\xC3\xA9"), u"ab\u00E9");
        EXPECT_EQ(U(w + L"\U0001F600"), u"ab\U0001F600");
        EXPECT_EQ(U(w + String("\xE4\xB8\xAD")), u"ab\u4E2D");
        EXPECT_EQ(U(w + WString(u"c")), u"abc");
        EXPECT_EQ(U(std::string("\xC3\xA9") + w), u"\u00E9ab");
        EXPECT_EQ(U(w), u"ab");
        EXPECT_THROW((void)(w + "\xC3"), std::range_error);

        WString appended(u"x");
        appended += WString(u"y");
        EXPECT_EQ(U(appended), u"xy");

        const String s("ab");
        EXPECT_EQ(N(s + static_cast<const char*>(nullptr)), "ab");
        EXPECT_EQ(N(s + "c"), "abc");
        EXPECT_EQ(N(s + String("d")), "abd");
        EXPECT_EQ(N(s), "ab");
        String narrow("x");
        narrow += std::string("y");
        EXPECT_EQ(N(narrow), "xy");
        narrow = static_cast<const char*>(nullptr);
        EXPECT_EQ(N(narrow), "");
        narrow = std::string("z");
        EXPECT_EQ(N(narrow), "z");

        WString assigned(u"keep");
        assigned = static_cast<const char*>(nullptr);
        EXPECT_EQ(U(assigned), u"");
        assigned = std::string("\xC3\xA9");
        EXPECT_EQ(U(assigned), u"\u00E9");
        EXPECT_EQ(U(WString(static_cast<const char*>(nullptr))), u"");
    }

    TEST(WStringTest, FailedDecodingLeavesTargetUnchanged)
    {
        WString w(u"keep");
        // The valid "ok" comes first on purpose: decoding straight into the target would leave it
        // holding "ok" when the bad byte is met.
        EXPECT_THROW(w = "ok\x80", std::range_error);
        EXPECT_THROW(w = std::string("\xF4\x90\x80\x80"), std::range_error);
        EXPECT_EQ(U(w), u"keep");
    }

    // Fields set from scripts belong to one object, not to its text. Copying, moving, assigning or
    // deriving a string passes on the characters alone.
    TEST(StringSharedTest, CopiesNeverCarryScriptFields)
    {
        lua_State* L = GetLuaState();
        lua_pushinteger(L, 5);
        LuaReference five = LuaReference::Pop(L);

        WString original(u"text");
        original.SetField(std::string("a"), five);
        original.SetField(std::string("b"), LuaReference::Nil(L));
        // A field set to nil still counts, unlike a key in a plain Lua table. The test stops here
        // if the fields were not stored, because the zero counts below would then prove nothing.
        ASSERT_EQ(original.CountFields(), 2);
        {
            WString copy(original);
            EXPECT_EQ(copy.CountFields(), 0);
            EXPECT_EQ(U(copy), u"text");
            // Gives the copy a field of its own, so that the move below has something it could
            // wrongly carry along.
            copy.SetField(std::string("c"), five);
            WString moved(std::move(copy));
            EXPECT_EQ(moved.CountFields(), 0);
        }
        // Both copies are destroyed by now, and that must not have released the fields of the
        // original.
        EXPECT_EQ(original.CountFields(), 2);
        EXPECT_EQ(original.GetField(std::string("a")).Type(), LUA_TNUMBER);

        // Assignment keeps each side's own table.
        WString target(u"other");
        target.SetField(std::string("z"), five);
        target = original;
        EXPECT_EQ(target.CountFields(), 1);
        EXPECT_TRUE(target.GetField(std::string("a")).IsNil());
        EXPECT_EQ(original.CountFields(), 2);

        // Operations return fresh objects too.
        EXPECT_EQ(original.Left(2).CountFields(), 0);
        EXPECT_EQ((original + WString(u"!")).CountFields(), 0);

        String narrow("text");
        narrow.SetField(std::string("a"), five);
        String narrowCopy = narrow;
        EXPECT_EQ(narrowCopy.CountFields(), 0);
        EXPECT_EQ(narrow.CountFields(), 1);
    }
}

namespace texttests
{
    using TextScriptTest = VeltraneTest::LuaTest;

    // Covers the global functions scripts call. Non-ASCII letters are written with a doubled
    // backslash, so that Lua and not C++ resolves the escape.
    TEST_F(TextScriptTest, HexDecSplitAndReplaceGlobals)
    {
        struct Case
        {
            const char* expression;
            const char* expected;
        };
        // The power operator of Lua yields a float, so Hex(2^63) arrives as a value just above the
        // signed 64-bit range and must still come out exact. Dec reads hexadecimal digits despite
        // its name.
        const Case cases[] = {
            {"Hex(255)", "0xff"},
            {"Hex(0)", "0x0"},
            {"Hex(-1)", "0xffffffffffffffff"}, // the two's-complement bits
            {"Hex(-0.5)", "0x0"},              // truncated towards zero
            {"Hex(255.9)", "0xff"},
            {"Hex(2^63)", "0x8000000000000000"},
            {"tostring(Dec('ff'))", "255"},
            {"tostring(Dec('FF'))", "255"},
            {"tostring(Dec('zz1f'))", "31"}, // other characters are skipped
            {"tostring(Dec(''))", "0"},
            {"math.type(Dec('10'))", "integer"},
            {"table.concat(Split('a,b,,c', ','), '|')", "a|b||c"},
            {"tostring(#Split('a,b,,c', ','))", "4"},
            {"table.concat(Split('caf\\u{e9}::\\u{4e2d}', '::'), '|')", "caf\u00e9|\u4e2d"},
            {"Replace('a-b-c', '-', '+')", "a+b+c"},
            {"Replace('caf\\u{e9} caf\\u{e9}', '\\u{e9}', 'e')", "cafe cafe"},
            {"Replace('abc', 'x', 'y')", "abc"},
        };
        for (const Case& c : cases) EXPECT_EQ(Eval<std::string>(c.expression), c.expected) << c.expression;

        // Scripts get exactly the pieces of the engine's Split, whether the
        // text is plain ASCII or not (the second run starts every text with
        // a non-ASCII letter).
        struct SplitCase
        {
            std::string text, separator;
        };
        // Literals such as "a\xc3\xa9" "b" are split because b is a hex digit and would otherwise
        // become part of the escape.
        const SplitCase splits[] = {
            {"a,b,,c", ","}, {",a", ","},    {"a,", ","},      {",", ","},        {"", ","},     {"abc", ","},
            {"a::b:c", "::"}, {"a  b\tc", ""}, {"  a   b ", ""}, {"a,b", "a,b"}, {"x", "xyz"}, {"a\xc3\xa9" "b", "\xc3\xa9"},
            {"\xe4\xb8\xad,\xf0\x9f\x98\x80,,x", ","},   // three and four bytes (a surrogate pair)
            {"a\xf0\x9f\x98\x80" "b\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
            {"\xed\x9f\xbf,\xed\xa0\x80,b", ","},         // U+D7FF, then a lone surrogate as it is written
            {"\xed\xa0\xbd\xed\xb8\x80,b", ","},         // a pair written as two surrogates
            {"a\xed\xa0\x80" "b", "\xed\xa0\x80"},
            {",\xc3\xa9", ","},                            // one unit more than the separator, three bytes
        };
        for (const char* prefix : {"", "\xc3\xa9"})
            for (const SplitCase& c : splits)
            {
                std::string text = prefix + c.text;
                std::string expected;
                std::vector<WString> pieces = WString(text).Split(WString(c.separator));
                // The expectation is built from the engine's pieces after conversion back to
                // UTF-8, so a pair written as two surrogates is expected as four bytes from the
                // script as well.
                for (size_t i = 0; i < pieces.size(); ++i) expected += (i ? "|" : "") + pieces[i].ToUtf8();
                // Passing the text as a global with its length avoids quoting it in Lua source and
                // brings unusual bytes over unchanged.
                lua_pushlstring(L, text.data(), text.size());
                lua_setglobal(L, "splitText");
                lua_pushlstring(L, c.separator.data(), c.separator.size());
                lua_setglobal(L, "splitSeparator");
                EXPECT_EQ(Eval<std::string>("table.concat(Split(splitText, splitSeparator), '|')"), expected)
                    << "'" << text << "' at '" << c.separator << "'";
                // The joined text cannot tell no pieces from one empty piece: "" gives none and
                // "," gives one, yet both join to an empty string. The count separates them.
                EXPECT_EQ(Eval<int>("#Split(splitText, splitSeparator)"), static_cast<int>(pieces.size())) << text;
            }
        Run("splitText = nil splitSeparator = nil");
        // The E9 byte announces a three-byte character but the text ends there. The decoder's
        // exception has to reach the script as a Lua error with its message kept.
        EXPECT_NE(ErrorOf("Split('caf\\xe9', ',')").find("bad conversion"), std::string::npos);

        // Wrong types and missing arguments must raise an error. Dec(255) is refused even though
        // Lua's usual string arguments accept numbers.
        for (const char* call : {"Hex('ff')", "Dec(255)", "Split('a,b')", "Replace('a', 'b')"})
            EXPECT_NE(ErrorOf(call).find("bad argument"), std::string::npos) << call;
    }
}
