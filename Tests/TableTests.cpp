/*
 * Tests the engine's table value, a JSON-like variant whose objects keep their entries in a map
 * that copies share, and its bridge to Lua. The native tests build tables by indexing, then look
 * at sharing, depth limits, equality, key order and conversions. The JSON tests read text in,
 * write it out and compare both ways. The Lua tests run scripts against a global t that works on
 * the same entries as the fixture's native member, so a change made on one side is checked from
 * the other.
 */
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Core/String.h"
#include "Core/Table.h"
#include "Scripting/TableLua.h"

using quorvell::table;
using quorvell::tablekey;
using quorvell::tabletype;
using VeltraneTest::ErrorText;

namespace tabletests
{
    // Lists the keys as text in the order the map walks them. Number and text keys look alike in
    // the result, so it can't tell 0 from "0"; a table without a map gives an empty list.
    std::vector<std::string> KeysOf(const table& t)
    {
        std::vector<std::string> keys;
        if (t.map)
            for (const auto& entry : *t.map) keys.push_back(entry.first.to_string());
        return keys;
    }

    table Parse(const std::string& text)
    {
        return table(nlohmann::json::parse(text));
    }

    // An object `levels` deep, the outermost counting as 1, each holding
    // the next under "a"; built without recursion.
    table Nested(size_t levels)
    {
        table root;
        table* at = &root;
        for (size_t i = 1; i < levels; ++i) at = &((*at)["a"] = table());
        return root;
    }

    // Wraps from the inside out, moving the finished part into the next array so that it isn't
    // copied at each step. NestedArrays(3) gives [[[]]]; its levels have no key "a", so Depth
    // can't count them.
    nlohmann::json NestedArrays(size_t levels)
    {
        nlohmann::json inner = nlohmann::json::array();
        for (size_t i = 1; i < levels; ++i)
        {
            nlohmann::json outer = nlohmann::json::array();
            outer.push_back(std::move(inner));
            inner = std::move(outer);
        }
        return inner;
    }

    // Follows the key "a" without recursion and stops at the first value that isn't an object. It
    // looks in the map itself, since indexing would add a missing "a" and change the table being
    // measured.
    size_t Depth(const table& t)
    {
        size_t depth = 0;
        const table* at = &t;
        while (at && at->is_object())
        {
            ++depth;
            const table* next = nullptr;
            if (at->map)
                if (auto found = at->map->find(tablekey("a")); found != at->map->end()) next = &found->second;
            at = next;
        }
        return depth;
    }

    // Runs the call on a thread with a stack of 256 KB.
    void OnSmallStack(std::function<void()> call)
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 256 * 1024);
        pthread_t thread;
        // pthread_create takes a plain function pointer, so the lambda captures nothing and gets
        // the call through its argument. The pointer to the local call stays valid because the
        // join below waits for the thread to end.
        auto run = [](void* argument) -> void* {
            (*static_cast<std::function<void()>*>(argument))();
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&thread, &attributes, run, &call), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
    }

    // Written and read back through the engine's own writer.
    table RoundTrip(const table& t)
    {
        return Parse(t.to_json_string(""));
    }
}

TEST(TableTest, CopiesShareTheMapAndDeepCopiesDoNot)
{
    table first;
    first["inner"]["x"] = 1;
    table shared = first;
    shared["added"] = true;
    EXPECT_TRUE(first["added"] == true);
    EXPECT_TRUE(first == shared);

    table deep = first.copy(true);
    deep["late"] = 2.0;
    deep["inner"]["y"] = 3;
    EXPECT_EQ(first.find("late"), first.map->end());
    EXPECT_EQ(first["inner"].find("y"), first["inner"].map->end());
    // Equality of objects goes by the map, not the entries, so a deep copy differs from its source
    // even before it is changed.
    EXPECT_FALSE(first == deep);
    EXPECT_EQ(static_cast<double>(deep["inner"]["x"]), 1.0);

    // A flat copy keeps the scalar and drops the entries.
    table flat = first.copy(false);
    EXPECT_TRUE(flat.is_object());
    EXPECT_TRUE(flat.empty());

    // Clearing one copy releases only its own hold on the map.
    shared.clear();
    EXPECT_TRUE(shared.is_null());
    EXPECT_EQ(shared.map, nullptr);
    EXPECT_FALSE(first.empty());
}

TEST(TableTest, DeepCopyOfATableThatHoldsItselfEnds)
{
    table t;
    t["name"] = "loop";
    // The entry shares the map it lives in, so the map holds itself and can't be released until
    // that entry is cleared, as done at the end.
    t["self"] = t;
    table copy = t.copy(true);
    EXPECT_EQ(copy["self"].map, copy.map) << "the cycle is kept inside the copy";
    EXPECT_NE(copy.map, t.map);
    // The writer puts null where the table repeats.
    EXPECT_EQ(t.to_json_string(""), "{\n\t\"name\": \"loop\",\n\t\"self\":\n\tnull\n}");
    t["self"].clear(); // let the cycles go
    copy["self"].clear();
}

// The loop sits on both sides of the limit: 512 levels pass and 513 are refused, by the deep copy,
// the writer and the JSON constructor alike. ErrorText gives "(no error)" when nothing is thrown.
TEST(TableTest, NestingIsLimitedTo512Levels)
{
    const std::string refused = "Table is nested deeper than 512 levels.";
    for (size_t levels : {size_t(1), size_t(512), size_t(513), size_t(100000)})
    {
        SCOPED_TRACE(levels);
        const std::string expected = levels <= quorvell::max_depth ? "(no error)" : refused;
        table t = tabletests::Nested(levels);
        EXPECT_EQ(ErrorText([&] { EXPECT_EQ(tabletests::Depth(t.copy(true)), levels); }), expected);
        EXPECT_EQ(ErrorText([&] { t.to_json_string(""); }), expected);
        EXPECT_EQ(ErrorText([&] { table read(tabletests::NestedArrays(levels)); }), expected);
    }
    // The limit counts objects, not scalars: 512 levels with a number inside.
    table t = tabletests::Nested(512);
    // Walks to the innermost object, the one with no entries. The number put there is not an
    // object, so Depth still counts 512 after the round trip.
    table* innermost = &t;
    while (innermost->map && !innermost->map->empty()) innermost = &(*innermost)["a"];
    (*innermost)["a"] = 1.0;
    EXPECT_EQ(tabletests::Depth(tabletests::RoundTrip(t)), 512u);
}

TEST(TableTest, ATableOfAnyDepthIsDestroyedInLittleStack)
{
    // Far deeper than destroying entry by entry recursively would survive,
    // on a stack of 256 KB.
    table deep = tabletests::Nested(100000);
    table* middle = &deep;
    // After 50000 steps middle is level 50001, which leaves 50000 levels from there down. kept
    // holds that map, so dropping deep frees the upper half alone, and the second call on the
    // small stack frees the rest.
    for (int i = 0; i < 50000; ++i) middle = &(*middle)["a"];
    table kept = *middle; // shares the lower half's map
    tabletests::OnSmallStack([&] { deep = table(); });
    EXPECT_EQ(tabletests::Depth(kept), 50000u) << "a map still held elsewhere is left to its other owner";
    tabletests::OnSmallStack([&] { kept.clear(); });
    EXPECT_TRUE(kept.is_null());
}

TEST(TableTest, KindsEqualityAndConstruction)
{
    EXPECT_EQ(table().kind, tabletype::object);
    EXPECT_EQ(table(nullptr).kind, tabletype::null);
    EXPECT_EQ(table(true).kind, tabletype::boolean);
    EXPECT_EQ(table(1.5).kind, tabletype::number);
    EXPECT_EQ(table("text").kind, tabletype::string) << "a literal is text, not a boolean";
    EXPECT_EQ(table(std::string("text")).kind, tabletype::string);
    EXPECT_EQ(table(5).kind, tabletype::integer);
    EXPECT_EQ(table(int64_t(1) << 40).integer, int64_t(1) << 40);
    EXPECT_EQ(table(std::numeric_limits<uint64_t>::max()).integer, -1);

    // Integers and numbers compare by value across kinds, as 2.0 and 2 do, while "1" and true both
    // differ from the integer 1. Two new tables differ because each has its own map, yet the two
    // without a map further down are equal.
    struct Case
    {
        table a, b;
        bool equal;
    } cases[] = {
        {1.5, 1.5, true},        {2.0, 2, true},         {2, 2, true},           {3, 2.5, false},
        {"a", "a", true},        {"a", "b", false},      {"1", 1, false},        {true, true, true},
        {true, 1, false},        {nullptr, nullptr, true}, {nullptr, false, false}, {table(), table(), false},
        {NAN, NAN, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << std::string(c.a) << " vs " << std::string(c.b);
    table noMapA = table().copy(false), noMapB = table().copy(false);
    EXPECT_TRUE(noMapA == noMapB);
    EXPECT_TRUE(table(true) == true);
    EXPECT_FALSE(table(1) == true);
}

TEST(TableTest, KeysWalkNumbersFirstThenTextBytewise)
{
    table t;
    t["b"] = 1;
    t[10] = 2;
    t["a"] = 3;
    t[2] = 4;
    t[-1] = 5;
    t["B"] = 6;
    t["ab"] = 7;
    // Numbers sort by value, so 2 comes before 10 although "10" is the smaller text. Text goes by
    // byte values, which puts "B" (66) before "a" (97) and "ab" before "b".
    EXPECT_EQ(tabletests::KeysOf(t), (std::vector<std::string>{"-1", "2", "10", "B", "a", "ab", "b"}));
    // The integer index is the key itself: no shift on the native side.
    EXPECT_EQ(static_cast<double>(t[2]), 4.0);
}

TEST(TableTest, SizeCountsTheRunFromZero)
{
    table t;
    EXPECT_EQ(t.size(), 0u);
    t[0] = 1;
    t[1] = 1;
    t[3] = 1;
    t["x"] = 1;
    // The count takes 0 and 1 and stops at the missing 2, so neither 3 nor "x" adds to it.
    // is_array is content with such a table, though the writer puts it out as an object because of
    // the keys beside the run.
    EXPECT_EQ(t.size(), 2u);
    EXPECT_TRUE(t.is_array());
    table gap;
    gap[1] = 1;
    gap[2] = 1;
    EXPECT_EQ(gap.size(), 0u);
    EXPECT_FALSE(gap.is_array());
    EXPECT_EQ(table().copy(false).size(), 0u);
    for (table scalar : {table(nullptr), table(5), table("s"), table(false)})
        EXPECT_EQ(ErrorText([&] { scalar.size(); }), "Table value is not an object.");
}

TEST(TableTest, IndexingTurnsNullIntoAnObjectAndRefusesScalars)
{
    table value(nullptr);
    // Indexing a missing key adds it with a null value, and turns a null table into an object
    // first. To look for a key without adding it, use find.
    table& x = value["x"];
    EXPECT_TRUE(x.is_null());
    EXPECT_TRUE(value.is_object());
    EXPECT_EQ(tabletests::KeysOf(value), (std::vector<std::string>{"x"}));

    for (table scalar : {table(5), table(5.5), table("s"), table(true)})
    {
        table before = scalar;
        EXPECT_EQ(ErrorText([&] { scalar["x"]; }), "Table value is not an object.");
        EXPECT_EQ(ErrorText([&] { scalar[0]; }), "Table value is not an object.");
        EXPECT_TRUE(scalar == before);
        EXPECT_EQ(scalar.map, nullptr);
    }

    // find and get_map create a missing map, never an entry.
    table noMap = table().copy(false);
    auto found = noMap.find("x");
    ASSERT_NE(noMap.map, nullptr);
    EXPECT_EQ(found, noMap.map->end());
    EXPECT_TRUE(noMap.map->empty());
}

TEST(TableTest, TextsAndConversions)
{
    // Numbers print with six significant digits, so 1234567.0 becomes 1.23457e+06 and 100.0
    // becomes 100. An object has no text of its own and gives "null", just like a null value.
    struct Case
    {
        table value;
        std::string text;
    } cases[] = {
        {table(), "null"}, {nullptr, "null"}, {0.1, "0.1"},       {1234567.0, "1.23457e+06"}, {-3, "-3"},
        {true, "true"},    {false, "false"}, {"as is", "as is"}, {0.0000123, "1.23e-05"},    {100.0, "100"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(static_cast<std::string>(c.value), c.text);
        EXPECT_EQ(Veltrane::String(c.value), c.text);
    }
    EXPECT_EQ(Veltrane::String(tablekey(-12)), "-12");
    EXPECT_EQ(Veltrane::String(tablekey("name")), "name");

    EXPECT_EQ(static_cast<double>(table(7)), 7.0);
    EXPECT_EQ(static_cast<float>(table(2.5)), 2.5f);
    EXPECT_EQ(static_cast<double>(table("7")), 0.0);
    EXPECT_FALSE(static_cast<bool>(table(1)));
    EXPECT_TRUE(static_cast<bool>(table(true)));

    EXPECT_TRUE(table(0).empty());
    EXPECT_TRUE(table().empty());
    table one;
    one["n"] = nullptr;
    EXPECT_FALSE(one.empty());
}

TEST(TableJsonTest, ReadingKeepsKindsAndMemberNames)
{
    table array = tabletests::Parse(R"([1, 2.5, "x", null, true, 18446744073709551615])");
    EXPECT_TRUE(array.is_array());
    EXPECT_EQ(array.size(), 6u);
    EXPECT_EQ(array[0].kind, tabletype::integer);
    EXPECT_EQ(array[1].kind, tabletype::number);
    EXPECT_EQ(array[2].text, "x");
    EXPECT_TRUE(array[3].is_null());
    EXPECT_TRUE(array[4] == true);
    EXPECT_EQ(array[5].integer, -1) << "an unsigned value keeps its bits";

    table zero = tabletests::Parse(R"({"0": 5})");
    // The member name "0" stays a text key and isn't turned into the number 0, so the table is no
    // array and has to be read with zero["0"].
    EXPECT_FALSE(zero.is_array());
    EXPECT_EQ(zero.map->begin()->first.kind, 1);
    EXPECT_EQ(zero["0"].integer, 5);
    EXPECT_EQ(zero.to_json_string(""), "{\n\t\"0\": 5\n}");
}

TEST(TableJsonTest, WriterText)
{
    table doc;
    doc["a"] = 1;
    doc["b"]["c"] = "x";
    EXPECT_EQ(doc.to_json_string(""), "{\n\t\"a\": 1,\n\t\"b\":\n\t{\n\t\t\"c\": \"x\"\n\t}\n}");
    // The argument is put before every line, the first one included, and the writer's own tabs
    // come after it.
    EXPECT_EQ(doc["b"].to_json_string("  "), "  {\n  \t\"c\": \"x\"\n  }");

    table list;
    list["list"][0] = 1;
    list["list"][1] = "two";
    list["list"][2][0] = false;
    EXPECT_EQ(list.to_json_string(""), "{\n\t\"list\":\n\t[\n\t\t1,\n\t\t\"two\",\n\t\t[\n\t\t\tfalse\n\t\t]\n\t]\n}");

    struct Case
    {
        table value;
        std::string text;
    } cases[] = {
        {5, "5"},
        {5.0, "5"},
        {0.1234567, "0.123457"},
        {nullptr, "null"},
        {"q\"b\\n\nt\tc\x01\x1f", R"("q\"b\\n\nt\tc\u0001\u001f")"},
        {"é", "\"é\""},
        {INFINITY, "null"},
        {NAN, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.to_json_string(""), c.text);

    // An empty object is the one text that ends with its own line feed,
    // also inside another object.
    table holder;
    holder["a"] = table();
    holder["b"] = 1;
    EXPECT_EQ(holder.to_json_string(""), "{\n\t\"a\":\n\t{}\n,\n\t\"b\": 1\n}");
    EXPECT_EQ(nlohmann::json::parse(holder.to_json_string("")), nlohmann::json::parse(R"({"a": {}, "b": 1})"));

    // Null entries are left out; an object with nothing else is {} and a newline.
    table nulls;
    nulls["x"] = nullptr;
    EXPECT_EQ(nulls.to_json_string(""), "{}\n");
    EXPECT_EQ(table().to_json_string("\t"), "\t{}\n");
}

TEST(TableJsonTest, RoundTripsKeepValuesAndKinds)
{
    table doc;
    doc["int"] = 5;
    doc["whole"] = 5.0;
    doc["fraction"] = 0.1234567;
    doc["text"] = "quote \" backslash \\ line\nfeed";
    doc["list"][0] = 1;
    doc["list"][1]["deep"] = true;
    table back = tabletests::RoundTrip(doc);
    EXPECT_EQ(back["int"].kind, tabletype::integer);
    EXPECT_EQ(back["whole"].kind, tabletype::integer) << "5.0 is written as 5";
    // 0.1234567 goes out with six digits, so 0.123457 is what comes back. The to_json check below
    // needs the same rounding there, since JSON numbers compare exactly.
    EXPECT_EQ(back["fraction"].number, 0.123457);
    EXPECT_EQ(back["text"].text, doc["text"].text);
    EXPECT_TRUE(back["list"][1]["deep"] == true);
    EXPECT_EQ(back.to_json_string(""), doc.to_json_string(""));
    EXPECT_EQ(doc.to_json(), nlohmann::json::parse(doc.to_json_string("")));
}

TEST(TableJsonTest, WriterLosesNoEntries)
{
    // An empty object inside an array stays in its place.
    table array = tabletests::Parse(R"([{}, 5, {}])");
    table back = tabletests::RoundTrip(array);
    EXPECT_EQ(back.size(), 3u);
    EXPECT_TRUE(back[0].is_object() && back[0].empty());
    EXPECT_EQ(back[1].integer, 5);
    EXPECT_TRUE(back[2].is_object());

    // Keys beside the run 0..n-1 make the table an object, so none is dropped.
    table mixed;
    mixed[0] = "a";
    mixed["name"] = "b";
    EXPECT_EQ(mixed.to_json_string(""), "{\n\t\"0\": \"a\",\n\t\"name\": \"b\"\n}");
    table gap;
    gap[0] = 1;
    gap[1] = 2;
    gap[3] = 4;
    // The missing 2 forces the object form, so the keys come back as text. In the next case "-1"
    // still comes first, as the byte for "-" is smaller than the one for "0".
    EXPECT_EQ(tabletests::KeysOf(tabletests::RoundTrip(gap)), (std::vector<std::string>{"0", "1", "3"}));
    table negative;
    negative[-1] = 1;
    negative[0] = 2;
    EXPECT_EQ(tabletests::KeysOf(tabletests::RoundTrip(negative)), (std::vector<std::string>{"-1", "0"}));
}

// Gives scripts a global t that works on the entries of native. Number keys shift by one on the
// way: t[1] in a script is native[0], and t[0] is native[-1]. The handle is dropped and collected
// before the base TearDown, because it takes a running script to do it.
class TableLuaTest : public VeltraneTest::LuaTest
{
protected:
    table native;

    void SetUp() override
    {
        LuaTest::SetUp();
        Veltrane::Lua::Push(L, quorvell::tablewrapper{native});
        lua_setglobal(L, "t");
    }
    void TearDown() override
    {
        Run("t = nil collectgarbage()");
        LuaTest::TearDown();
    }
};

TEST_F(TableLuaTest, ScriptsChangeTheNativeTableInPlace)
{
    ASSERT_EQ(Run("t[1] = 10 t[2] = 20 t.name = 'n' t.flag = true t.list = {10, 20, x = 'y'}"), "");
    EXPECT_EQ(native.size(), 2u);
    EXPECT_EQ(native[0].kind, tabletype::number) << "every Lua number becomes a number";
    EXPECT_EQ(native["name"].text, "n");
    EXPECT_EQ(native["list"].size(), 2u);
    EXPECT_EQ(native["list"]["x"].text, "y");
    EXPECT_TRUE(Eval<bool>("t[0] == nil and t[-3] == nil and t.missing == nil"));
    EXPECT_EQ(Eval<double>("t.list[1]"), 10.0);
    EXPECT_EQ(Eval<std::string>("math.type(t[1])"), "float");

    native["count"] = 3;
    native["sub"]["deep"] = 1.5;
    EXPECT_EQ(Eval<std::string>("math.type(t.count)"), "integer");
    EXPECT_EQ(Eval<double>("t.sub.deep"), 1.5);
    ASSERT_EQ(Run("local s = t.sub s.more = 'shared'"), "");
    EXPECT_EQ(native["sub"]["more"].text, "shared");

    ASSERT_EQ(Run("t[0] = 'minus one'"), "");
    EXPECT_EQ(native[-1].text, "minus one");
    // Assigning nil stores a null and keeps the entry, so find still sees the key, while the
    // writer leaves it out.
    ASSERT_EQ(Run("t.name = nil"), "");
    EXPECT_TRUE(native.find("name") != native.map->end() && native["name"].is_null());
    EXPECT_EQ(native.to_json_string("").find("name"), std::string::npos);

    // A handle assigned to another key shares its map.
    ASSERT_EQ(Run("t.alias = t.sub"), "");
    EXPECT_EQ(native["alias"].map, native["sub"].map);
}

TEST_F(TableLuaTest, LuaTablesConvertWithSharedInnerTables)
{
    // Both keys of inner end up with one map, and loop is recognised when it turns up inside
    // itself, so sharing and cycles survive the conversion. The boolean key is dropped without an
    // error, like the function value, which is why four keys are left below.
    ASSERT_EQ(Run(R"(
        local inner = {1}
        local loop = {}
        loop.me = loop
        t.pair = {a = inner, b = inner, f = print, [true] = 1, [2.5] = 'rounded', [-1.5] = 'away'}
        t.loop = loop
    )"), "");
    table pair = native["pair"];
    EXPECT_EQ(pair["a"].map, pair["b"].map);
    EXPECT_EQ(pair.find("f"), pair.map->end()) << "functions are skipped";
    EXPECT_EQ(pair[2].text, "rounded"); // 2.5 rounds to 3, one lower
    EXPECT_EQ(pair[-3].text, "away");   // -1.5 rounds to -2
    EXPECT_EQ(tabletests::KeysOf(pair), (std::vector<std::string>{"-3", "2", "a", "b"}));
    EXPECT_EQ(native["loop"]["me"].map, native["loop"].map);
    native["loop"]["me"].clear();

    // The same conversion from a native reference.
    ASSERT_EQ(Run("lua_side = {x = 1, [1] = 'first'}"), "");
    lua_getglobal(L, "lua_side");
    table converted(Veltrane::LuaReference::Pop(L));
    EXPECT_EQ(converted[0].text, "first");
    EXPECT_EQ(converted["x"].number, 1.0);
}

TEST_F(TableLuaTest, ScriptTablesNestedTooDeepGiveALuaError)
{
    // nest builds from the inside out in a loop, and nest(1) is a single empty table. Wrapping
    // nest(512) in one more table makes 513 levels, so that is refused too.
    ASSERT_EQ(Run("function nest(n) local inner = {} for i = 2, n do inner = {a = inner} end return inner end"), "");
    ASSERT_EQ(Run("t.fits = nest(512)"), "");
    EXPECT_EQ(tabletests::Depth(native["fits"]), 512u);
    // The handle's table is not a level of its own: the assigned value counts from 1.
    for (const char* code : {"t.deep = nest(513)", "t.deep = nest(100000)", "t.deep = {nest(512)}"})
        EXPECT_NE(ErrorOf(code).find("Table is nested deeper than 512 levels."), std::string::npos) << code;
    EXPECT_EQ(native.find("deep"), native.map->end()) << "a refused value is not stored";

    // Converted from native code: the error is thrown and the Lua stack is as it was.
    lua_getglobal(L, "nest");
    lua_pushinteger(L, 1000);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
    Veltrane::LuaReference deep = Veltrane::LuaReference::Pop(L);
    EXPECT_EQ(ErrorText([&] { table converted(deep); }), "Table is nested deeper than 512 levels.");
    ASSERT_EQ(Run("nest = nil"), "");
}

TEST_F(TableLuaTest, IllegalAssignmentsRaiseAndChangeNothing)
{
    // A function assigned directly raises an error, although one inside an assigned Lua table is
    // skipped in silence.
    EXPECT_NE(ErrorOf("t.f = print").find("assigning illegal type to C++ table"), std::string::npos);
    EXPECT_NE(ErrorOf("t.c = coroutine.create(print)").find("assigning illegal type to C++ table"), std::string::npos);
    EXPECT_NE(ErrorOf("t.b = CreateBuffer()").find("userdata must be a C++ table"), std::string::npos);
    EXPECT_TRUE(native.empty());
    // v is a handle to the integer 5, so setting a field on it fails just as indexing a scalar
    // does natively.
    native["n"] = 5;
    EXPECT_NE(ErrorOf("for k, v in pairs(t) do v.x = 1 end").find("Table value is not an object."), std::string::npos);
}

TEST_F(TableLuaTest, PairsWalksInKeyOrderWithHandles)
{
    native["b"] = "bee";
    native[0] = 1.5;
    native["a"]["inner"] = true;
    ASSERT_EQ(Run(R"(
        walked = {}
        for k, v in pairs(t) do
            walked[#walked + 1] = tostring(k) .. '=' .. getmetatable(v).__type(v) .. ':' .. tostring(v)
        end
    )"), "");
    // The key handle shows the native index, 0 and not 1, and an object's text is "null" even with
    // entries in it.
    EXPECT_EQ(Eval<std::string>("table.concat(walked, ' ')"), "0=number:1.5 a=table:null b=string:bee");
    EXPECT_EQ(Eval<std::string>("getmetatable(t).__type(t)"), "table");

    // Key handles: text, concatenation and type.
    ASSERT_EQ(Run("keys = {} for k in pairs(t) do keys[#keys + 1] = k end"), "");
    EXPECT_EQ(Eval<std::string>("keys[1] .. 'ab'"), "0ab");
    EXPECT_EQ(Eval<std::string>("keys[3] .. 'ab'"), "bab");
    EXPECT_EQ(Eval<std::string>("getmetatable(keys[1]).__type(keys[1]) .. getmetatable(keys[3]).__type(keys[3])"),
              "numberstring");
    EXPECT_EQ(Run("keys = nil walked = nil"), "");

    // Equality compares maps: the same map through two handles is equal.
    EXPECT_TRUE(Eval<bool>("t.a == t.a and t.a ~= t and t == t"));

    // The native side replacing the table while a walk runs is safe.
    ASSERT_EQ(Run("iter, state = pairs(t) k1 = iter(state)"), "");
    // The first step has already taken key 0. The native side lets go of its map here, yet the
    // walk goes on to a and b and then ends, so the old entries must stay alive on the script's
    // side.
    native.clear();
    native = table();
    EXPECT_EQ(Eval<std::string>("tostring(iter(state))"), "a");
    EXPECT_EQ(Eval<std::string>("tostring(iter(state))"), "b");
    EXPECT_TRUE(Eval<bool>("iter(state) == nil"));
    EXPECT_EQ(Run("iter = nil state = nil k1 = nil"), "");
}
