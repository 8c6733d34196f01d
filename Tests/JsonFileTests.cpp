/*
 * Checks how JSON and raw text get from files, streams and strings into json values and script
 * tables, and how they are saved again. Most failures come back as a null value, an empty string
 * or false, so the tests look at results rather than exceptions; too deep nesting also prints an
 * error line, which is why standard output is captured. The last tests cover character conversion
 * and running shell commands whose output lands in a stream, from C++ and from Lua.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Core/Table.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/Stream.h"
#include "Files/SystemServices.h"

using namespace Veltrane;
using VeltraneTest::ScopedWorkingFolder;
using VeltraneTest::TempFolder;

// The content is a std::string because zero.json holds a zero byte: its explicit length of 15
// covers the 7 characters of the object, the zero and the 7 letters behind it. A plain literal
// would be cut at the zero and the case would test nothing.
TEST(JsonFiles, LoadJsonTakesOnlyObjectsAndArrays)
{
    TempFolder temp;
    struct Case
    {
        const char* name;
        std::string content;
        const char* expected; // the dump of the result
    };
    const Case cases[] = {
        {"array.json", " \t\r\n[1,2]", "[1,2]"},
        {"formfeed.json", "\f[1,2]", "null"}, // skipped in the test, refused by the parser
        {"object.json", "{\"a\": {\"b\": [true, null]}}", "{\"a\":{\"b\":[true,null]}}"},
        {"number.json", "42", "null"},
        {"string.json", "\"text\"", "null"},
        {"bom.json", "\xEF\xBB\xBF{\"a\":1}", "null"},
        {"comment.json", "// note\n{\"a\":1}", "null"},
        {"broken.json", "{\"a\":", "null"},
        {"trailing.json", "[1] x", "null"},
        {"blank.json", "  \n ", "null"},
        {"empty.json", "", "null"},
        {"zero.json", std::string("{\"a\":1}\0garbage", 15), "{\"a\":1}"}, // text ends at a zero byte
        {"utf8.json", "{\"name\":\"caf\xC3\xA9\"}", "{\"name\":\"caf\xC3\xA9\"}"},
        {"badutf8.json", "{\"name\":\"caf\xE9\"}", "null"},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
    {
        temp.Write(c.name, c.content);
        EXPECT_EQ(LoadJson(temp.W(c.name)).dump(), c.expected) << c.name;
    }
    EXPECT_TRUE(LoadJson(temp.W("missing.json")).is_null());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // failures are silent
}

TEST(JsonFiles, LoadJsonFromAStreamPosition)
{
    auto stream = CreateBufferStream();
    stream->WriteString("xx  {\"k\": 5}", false);
    // Skips the two x characters; parsing starts at the stream's current position, and the blanks
    // there are allowed.
    stream->Seek(2);
    EXPECT_EQ(LoadJson(std::shared_ptr<Stream>(stream)).dump(), "{\"k\":5}");
    EXPECT_TRUE(LoadJson(std::shared_ptr<Stream>()).is_null());

    // The text ends at a zero byte, which is read with it.
    auto zeroed = CreateBufferStream();
    // The text is 8 bytes and the terminating zero makes 9, which is where the position must end.
    // The lone brace written next would spoil the parse if reading went past the zero.
    zeroed->WriteString("{\"k\": 6}", true);
    zeroed->WriteString("{", false);
    zeroed->Seek(0);
    EXPECT_EQ(LoadJson(std::shared_ptr<Stream>(zeroed)).dump(), "{\"k\":6}");
    EXPECT_EQ(zeroed->GetPosition(), 9u);
}

TEST(JsonFiles, ParseJsonTakesOnlyObjects)
{
    EXPECT_EQ(ParseJson(String("  \n{\"a\": [1]}\t ")).dump(), "{\"a\":[1]}");
    EXPECT_TRUE(ParseJson(String("[1,2]")).is_null());
    EXPECT_TRUE(ParseJson(String("{\"a\":}")).is_null());
    EXPECT_TRUE(ParseJson(String("")).is_null());
    EXPECT_TRUE(ParseJson(String("42")).is_null());
    // The 9 bytes are the 7 of the object, a zero and a stray brace. The result is not null
    // because parsing stops at the zero.
    EXPECT_TRUE(ParseJson(String(std::string("{\"a\":1}\0}", 9))).is_null() == false);
}

TEST(JsonFiles, SaveJsonLayoutAndRoundTrip)
{
    TempFolder temp;
    nlohmann::json value = {{"name", "caf\xC3\xA9 \xE4\xB8\xAD"}, {"list", {1, 2.5, nullptr}}, {"empty", nlohmann::json::object()}};
    EXPECT_TRUE(SaveJson(value, temp.W("out.json")));
    // The keys come out sorted, since nlohmann::json keeps objects in a sorted map by default, so
    // "empty" is first although it was added last. Nesting is indented with tabs, an empty object
    // stays on one line and UTF-8 is written unescaped.
    EXPECT_EQ(temp.Read("out.json"), "{\n"
                                     "\t\"empty\": {},\n"
                                     "\t\"list\": [\n"
                                     "\t\t1,\n"
                                     "\t\t2.5,\n"
                                     "\t\tnull\n"
                                     "\t],\n"
                                     "\t\"name\": \"caf\xC3\xA9 \xE4\xB8\xAD\"\n"
                                     "}"); // no terminating zero
    EXPECT_EQ(LoadJson(temp.W("out.json")), value);

    EXPECT_FALSE(SaveJson(value, temp.W("no/folder/out.json")));
    EXPECT_FALSE(SaveJson(value, std::shared_ptr<Stream>()));
    // Invalid UTF-8 is the one failure here that is thrown and not returned as false:
    // nlohmann::json refuses to serialize the byte 0xFF.
    EXPECT_THROW(SaveJson(nlohmann::json{{"bad", "\xFF"}}, temp.W("bad.json")), nlohmann::json::exception);
}

TEST(JsonFiles, LoadStringAndLoadTable)
{
    TempFolder temp;
    // The length of 6 keeps the zero byte in the data. LoadString must return every byte, with no
    // cut at the zero and no line end conversion, unlike LoadJson, which stops at a zero.
    const std::string bytes("a\0b\xFF\r\n", 6);
    temp.Write("bytes.bin", bytes);
    temp.Write("array.json", "[\"x\", 2]");
    temp.Write("object.json", "{\"k\": \"v\"}");
    temp.Write("bare.json", "\"just text\"");

    EXPECT_EQ(std::string(LoadString(temp.W("bytes.bin"))), bytes);
    EXPECT_EQ(std::string(LoadString(temp.W("missing"))), "");

    quorvell::table array = LoadTable(temp.W("array.json"));
    // A JSON array also becomes a table that reports is_object, and its elements are indexed from
    // 0.
    EXPECT_TRUE(array.is_object());
    EXPECT_EQ(std::string(array[0]), "x");
    EXPECT_EQ(static_cast<double>(array[1]), 2.0);
    quorvell::table object = LoadTable(temp.W("object.json"));
    EXPECT_EQ(std::string(object["k"]), "v");
    EXPECT_TRUE(LoadTable(temp.W("bare.json")).is_null());
    EXPECT_TRUE(LoadTable(temp.W("missing.json")).is_null());
}

TEST(JsonFiles, NestingDeeperThan512LevelsIsRefusedWithAnErrorLine)
{
    TempFolder temp;
    // Repeats the opening and closing parts around the inner text, so nested(2, "[", "", "]")
    // gives "[[]]".
    auto nested = [](size_t levels, const std::string& open, const std::string& inner, const std::string& close) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += open;
        text += inner;
        for (size_t i = 0; i < levels; ++i) text += close;
        return text;
    };
    struct Case
    {
        const char* name;
        std::string content;
        bool loads;
    };
    const Case cases[] = {
        {"arrays512.json", nested(512, "[", "", "]"), true},
        {"arrays513.json", nested(513, "[", "", "]"), false},
        {"arrays100000.json", nested(100000, "[", "", "]"), false},
        {"objects100000.json", nested(100000, "{\"a\":", "1", "}"), false},
        {"unclosed.json", std::string(200 * 1024, '['), false},
        // Brackets in strings, after an escaped quote too, are text.
        {"strings.json", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        temp.Write(c.name, c.content);
        // Capturing starts anew for each case and ends before the checks, so the printed text
        // belongs to these two loads alone.
        testing::internal::CaptureStdout();
        nlohmann::json json = LoadJson(temp.W(c.name));
        quorvell::table table = LoadTable(temp.W(c.name));
        std::string printed = testing::internal::GetCapturedStdout();
        if (c.loads)
        {
            EXPECT_FALSE(json.is_null());
            EXPECT_TRUE(table.is_object());
            EXPECT_EQ(printed, "");
        }
        else
        {
            EXPECT_TRUE(json.is_null());
            EXPECT_TRUE(table.is_null());
            std::string line = "Error: JSON file \"" + temp.W(c.name).ToUtf8() + "\" is nested deeper than 512 levels.\n";
            // LoadJson and LoadTable each refuse the file, so the same line appears twice.
            EXPECT_EQ(printed, line + line);
        }
    }

    testing::internal::CaptureStdout();
    // The object around the 600 arrays makes 601 levels. With no file to name, the message says
    // "JSON text".
    EXPECT_TRUE(ParseJson(String("{\"a\": " + nested(600, "[", "", "]") + "}")).is_null());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: JSON text is nested deeper than 512 levels.\n");
}

TEST(JsonFiles, CharacterCodes)
{
    // Only the low byte is kept: 321 - 256 = 65, the code of "A". The wide version keeps 16 bits,
    // so 70000 - 65536 = 4464 and -1 becomes 0xFFFF.
    EXPECT_EQ(std::string(CharToString(321)), "A");
    EXPECT_EQ(std::string(CharToString(0)), std::string(1, '\0'));
    EXPECT_EQ(CharToWString(70000), WString(std::u16string(1, char16_t(4464))));
    EXPECT_EQ(CharToWString(-1), WString(std::u16string(1, char16_t(0xFFFF))));
}

TEST(JsonFiles, CommandOutputIsCapturedIntoAStream)
{
    TempFolder temp;
    // Makes the empty temporary folder the working folder, so that a file the command left there
    // would show up in the listing at the end.
    ScopedWorkingFolder cd(temp.Path());
    auto stream = CreateBufferStream();
    stream->WriteString("head", false);
    // The doubled backslash leaves the newline escape to the shell's printf. The word sent to
    // standard error must not reach the stream, and the shell's exit code is the return value.
    EXPECT_EQ(Command(WString(u"printf 'line one\\nline two'; echo oops >&2; exit 4"), stream), 4);
    EXPECT_EQ(stream->GetPosition(), 4u); // where it was
    // The output was written behind "head" and the position put back to 4, so reading can start
    // without a Seek.
    EXPECT_EQ(std::string(stream->ReadString(0)), "line one\nline two");
    EXPECT_TRUE(stream->Eof()); // the terminating zero was consumed

    // No output leaves the stream untouched.
    auto quiet = CreateBufferStream();
    EXPECT_EQ(Command(WString(u"true"), quiet), 0);
    // Not even a terminating zero is written when the command prints nothing.
    EXPECT_EQ(quiet->GetSize(), 0u);

    // Nothing is written anywhere but the stream.
    EXPECT_TRUE(LoadDir(temp.W()).empty());
}

using JsonScriptTest = VeltraneTest::LuaTest;

TEST_F(JsonScriptTest, CommandGlobal)
{
    EXPECT_EQ(Eval<int>("Command('exit 2')"), 2);
    // The statements are wrapped in a function that is called on the spot, which makes them a
    // single expression for Eval.
    EXPECT_EQ(Eval<std::string>("(function() local s = CreateBufferStream(); Command('printf hi', s); return s:ReadString() end)()"), "hi");
    // An empty table in place of a stream is accepted: the command still runs and its exit code is
    // returned.
    EXPECT_EQ(Eval<int>("Command('exit 5', {})"), 5); // no stream
}
