/*
 * Registers small C++ types and functions with the Lua binding, then runs script snippets against
 * them and checks the results, the error texts and the state left on the C++ side. The Binding
 * fixture registers its classes once and reuses them in its later tests, so tests clear the
 * globals they set and measure static counters against a fresh baseline. The LuaTest cases cover
 * the helpers below the binding: stack, calls, debugger output and references dropped on another
 * thread. The last part damages the binding's internal tables through the debug library, using a
 * separate class per case so the damage stays contained.
 */
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "LuaTestSupport.h"

#include "Core/Object.h"
#include "Core/Print.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

namespace
{
    // Kind is virtual so that the bound "kind" property shows which class an object really has,
    // even when C++ hands it over as a Counter pointer.
    struct Counter : Object
    {
        int count = 0;
        Counter() = default;
        explicit Counter(int c) : count(c) {}
        int Add(int n) { return count += n; }
        virtual std::string Kind() const { return "counter"; }
    };

    // Has no constructor from int and none bound for scripts; they meet it through
    // MakeHiddenAsCounter, whose objects start with count 0.
    struct Special : Counter
    {
        std::string Kind() const override { return "special"; }
        std::string Shout() const { return "HEY"; }
    };

    // Never registered: pushes with the metatable of its nearest registered base.
    struct Hidden : Special
    {
    };

    // Stricter alignment than its floats need, so a box that ignores alignof would show up in the
    // address Lua reads back.
    struct alignas(16) Wide
    {
        float v[4] = {1, 2, 3, 4};
    };

    // Counts living instances. Declaring the copy constructor suppresses the implicit move, so a
    // move also goes through the copy and the count stays balanced.
    struct Tracker
    {
        static inline int live = 0;
        Tracker() { ++live; }
        Tracker(const Tracker&) { ++live; }
        ~Tracker() { --live; }
    };

    // A value with a destructor, so its boxes have a finaliser; unknown keys
    // read back the text followed by the key.
    struct Label
    {
        // Counts copies held in Lua boxes too, so the value depends on what has been collected;
        // compare it with a baseline, not with zero.
        static inline int live = 0;
        std::string text = "label";
        Label() { ++live; }
        Label(const Label& other) : text(other.text) { ++live; }
        ~Label() { --live; }
    };

    // Bound nowhere, so a class naming it as its base cannot be registered.
    struct Unbound : Object
    {
    };
    // Passes for an ordinary derived class in C++; registering it fails solely because Unbound has
    // no binding.
    struct OnUnbound : Unbound
    {
    };

    // Trivially destructible, unlike Label, so its boxes need no finaliser; the finaliser test
    // relies on that.
    struct Point
    {
        double x = 0, y = 0;
        double Sum() const { return x + y; }
        void Scale(double f)
        {
            x *= f;
            y *= f;
        }
    };

    // Runs from every Binding SetUp, but the static flag lets the registration happen once per
    // process, matching the single Lua state the tests share. Counter has to come before Special,
    // which names it as its base.
    void RegisterTestBindings(lua_State* L)
    {
        static bool done = false;
        if (done) return;
        done = true;

        // The script-side name is CounterClass, and that is the name type errors print. The kind
        // property goes through a lambda so the virtual call picks the most derived override.
        Lua::Class<Counter>(L, "CounterClass")
            .Constructor<int>()
            .Field("count", &Counter::count)
            .ReadOnly("kind", [](const Counter& c) { return c.Kind(); })
            .Method("Add", &Counter::Add)
            .ScriptFields();
        // Integer keys are computed from the object: with count 0, object[2] gives 0 + 2 = 2.
        Lua::Class<Special>(L, "SpecialClass")
            .Base<Counter>()
            .Method("Shout", &Special::Shout)
            .IntegerIndex([](const Special& s, int i) { return s.count + i; });
        // The handler joins text and key, so Label.new().s gives "label" + "s" = "labels".
        Lua::Class<Label>(L, "Label")
            .Constructor<>()
            .Field("text", &Label::text)
            .UnknownKeys([](const Label& l, const LuaReference& key) { return l.text + Lua::Get<std::string>(key); });
        // Has neither script fields nor an unknown-key handler, so reading an undeclared key gives
        // nil and writing one raises an error.
        Lua::Class<Point>(L, "Point")
            .Constructor<>()
            .Field("x", &Point::x)
            .Field("y", &Point::y)
            .Method("Sum", &Point::Sum)
            .Method("Scale", &Point::Scale)
            .Meta("__eq", [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; });
        // Hands the box's own address to the script as an integer, so the test can check it modulo
        // 16.
        Lua::Class<Wide>(L, "Wide").Constructor<>().Method("Address", [](const Wide& w) {
            return static_cast<lua_Integer>(reinterpret_cast<uintptr_t>(&w));
        });

        Lua::Function(L, "MakePoint", [](double x, double y) { return Point{x, y}; });
        Lua::Function(L, "MakeCounter", [](int n) { return std::make_shared<Counter>(n); });
        // The static return type is Counter while the object is a Hidden, so the push has to go by
        // the dynamic type to find Special's metatable.
        Lua::Function(L, "MakeHiddenAsCounter", []() -> std::shared_ptr<Counter> { return std::make_shared<Hidden>(); });
        // Each overload returns its own parameter list as text, so a test can see which one ran.
        Lua::Function(L, "Pick",
            [](int) { return std::string("int"); },
            [](const std::string&) { return std::string("string"); },
            [](Counter&) { return std::string("counter"); },
            [](const Point&) { return std::string("point"); },
            [](int, int) { return std::string("int,int"); });
        // Widens before multiplying, so doubling the largest int cannot overflow.
        Lua::Function(L, "Twice", [](int n) { return int64_t(n) * 2; });
        Lua::Function(L, "ToInt", [](int n) { return n; });
        Lua::Function(L, "ToUnsigned", [](uint32_t n) { return n; });
        // The fallback of 100 tells an absent argument from a given one: Optional(1) is 101,
        // Optional(1, 2) is 3.
        Lua::Function(L, "Optional", [](int a, std::optional<int> b) { return int64_t(a) + b.value_or(100); });
        Lua::Function(L, "Count", [](Lua::Variadic args) { return args.count; });
        // The guard is alive when the exception leaves the function, so Tracker::live shows
        // whether C++ unwinding ran before the error reached Lua.
        Lua::Function(L, "Throw", [](const std::string& text) -> int {
            Tracker guard;
            throw std::runtime_error(text);
        });
        // Throws a bare character pointer, which a handler for std::exception alone would miss.
        Lua::Function(L, "ThrowText", []() -> int { throw "plain text"; });
        Lua::Function(L, "Fail", []() -> int { RuntimeError("Index out of range."); });
        // A script's nil arrives as a null shared_ptr, so functions taking one have to expect
        // null.
        Lua::Function(L, "IsNull", [](std::shared_ptr<Counter> c) { return c == nullptr; });
        // Elements must be real strings: a number in the table is refused, not converted, and the
        // error names its position.
        Lua::Function(L, "Join", [](std::vector<std::string> parts) {
            std::string all;
            for (auto& p : parts) all += p;
            return all;
        });
        // A tuple becomes separate Lua results, so select(2, Pair()) picks the string.
        Lua::Function(L, "Pair", []() { return std::make_tuple(1, std::string("two")); });
    }

}

class Binding : public LuaTest
{
protected:
    void SetUp() override
    {
        LuaTest::SetUp();
        RegisterTestBindings(L);
    }
};

TEST_F(Binding, ValuesAreCopiedAndMethodsChangeTheCopyInPlace)
{
    // 1 + 2 = 3, computed on a temporary that has no other owner than Lua.
    EXPECT_EQ(Eval<double>("MakePoint(1, 2):Sum()"), 3.0);
    // Scale works on the copy inside the box, so the later read sees 2 * 3 = 6; a method run on
    // another copy would leave y at 2.
    EXPECT_EQ(Eval<double>("(function() local p = MakePoint(1, 2); p:Scale(3); return p.y end)()"), 6.0);
    EXPECT_EQ(Eval<double>("(function() local p = Point.new(); p.x = 4; return p.x end)()"), 4.0);
    // __eq compares values; a mismatched operand is simply unequal.
    EXPECT_TRUE(Eval<bool>("MakePoint(1, 2) == MakePoint(1, 2)"));
    EXPECT_FALSE(Eval<bool>("MakePoint(1, 2) == MakeCounter(1)"));
    // Seven characters cover just the class name, colon and space; what follows is left out of the
    // comparison.
    EXPECT_EQ(Eval<std::string>("tostring(MakePoint(0, 0)):sub(1, 7)"), "Point: ");
}

TEST_F(Binding, ValueTypesKeepTheirAlignment)
{
    // Repeats the allocation because a single box could land on a multiple of 16 by chance.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Eval<lua_Integer>("Wide.new():Address()") % 16, 0);
}

TEST_F(Binding, ObjectsKeepTheirIdentityAndRealClass)
{
    auto counter = std::make_shared<Counter>(5);
    // Two pushes of the same object must give the same userdata, or raw equality and table keys
    // would treat it as two objects.
    Lua::Push(L, counter);
    Lua::Push(L, counter);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // Takes the top copy off the stack; the pop below removes the other, leaving the stack as it
    // was.
    lua_setglobal(L, "shared");
    lua_pop(L, 1);
    EXPECT_EQ(Eval<int>("shared.count"), 5);
    EXPECT_EQ(Eval<int>("(function() local t = {}; t[shared] = 7; return t[shared] end)()"), 7);
    EXPECT_EQ(Run("shared:Add(3)"), "");
    // The script's Add(3) turned 5 into 8 in the object C++ holds, so the userdata shares it and
    // does not copy it.
    EXPECT_EQ(counter->count, 8);

    // A base pointer to an unregistered class gets its nearest registered class.
    EXPECT_EQ(Eval<std::string>("MakeHiddenAsCounter():Shout()"), "HEY");
    EXPECT_EQ(Eval<std::string>("MakeHiddenAsCounter().kind"), "special");
    EXPECT_EQ(Eval<int>("(function() local c = MakeHiddenAsCounter(); c.count = 2; return c:Add(1) end)()"), 3);
    // Clears the global, since the Lua state outlives this test and would keep the object alive.
    Run("shared = nil");
}

TEST_F(Binding, OverloadsAreChosenByArityAndType)
{
    EXPECT_EQ(Eval<std::string>("Pick(1)"), "int");
    EXPECT_EQ(Eval<std::string>("Pick('x')"), "string");
    EXPECT_EQ(Eval<std::string>("Pick(MakeCounter(1))"), "counter");
    EXPECT_EQ(Eval<std::string>("Pick(MakeHiddenAsCounter())"), "counter");
    EXPECT_EQ(Eval<std::string>("Pick(MakePoint(1, 1))"), "point");
    EXPECT_EQ(Eval<std::string>("Pick(1, 2)"), "int,int");
    // An overload set is strict about the argument count, so Pick(1, 2, 3) fails, whereas a single
    // function ignores extra arguments. Pick(1, 'x') has a valid count but a wrong second type.
    for (const char* bad : {"Pick()", "Pick(nil)", "Pick({})", "Pick(1, 'x')", "Pick(1, 2, 3)", "Pick(true)"})
        EXPECT_NE(ErrorOf(bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
}

TEST_F(Binding, SingleFunctionsNameTheBadArgument)
{
    EXPECT_NE(ErrorOf("Twice('x')").find("bad argument #1 to 'Twice' (number expected, got string)"), std::string::npos);
    // A missing argument is reported as "no value", not as nil.
    EXPECT_NE(ErrorOf("Twice()").find("bad argument #1 to 'Twice' (number expected, got no value)"), std::string::npos);
    EXPECT_NE(ErrorOf("MakePoint(1, {})").find("bad argument #2 to 'MakePoint'"), std::string::npos);
    // Fetching the method with a dot and passing another object makes that object argument #1, so
    // self is type-checked like any other argument.
    EXPECT_NE(ErrorOf("MakePoint(1, 2).Sum(MakeCounter(1))").find("bad argument #1 to 'Sum' (Point expected, got CounterClass)"),
              std::string::npos);
    // Extra arguments are ignored, as Lua functions do.
    EXPECT_EQ(Eval<int>("Twice(2, 'extra')"), 4);
}

TEST_F(Binding, ArgumentConversions)
{
    // Fractions round to nearest with halves away from zero: 2.5 gives 3, -2.5 gives -3, and -1.5
    // becomes -2, which is 4294967294 unsigned. Saturation applies to floats; an integer keeps its
    // low 32 bits, so 0x100000005 gives 5 while 2^64 gives INT32_MAX. 2^31 - 0.5 is within half a
    // step of the limit and must not round over it.
    struct Case
    {
        const char* expression;
        // As wide as a Lua integer, so unsigned results such as 4294967295 compare without turning
        // negative.
        lua_Integer expected;
    };
    // Numbers beyond a signed parameter's range saturate, NaN gives 0; an
    // unsigned parameter takes a negative number's two's complement, as it
    // does a negative integer's, so negative offsets and sizes stay invalid.
    for (auto c : {Case{"ToInt(2.5)", 3}, Case{"ToInt(-2.5)", -3}, Case{"ToInt(2.4)", 2}, Case{"ToInt(7)", 7},
                   Case{"ToInt(1/0)", INT32_MAX}, Case{"ToInt(-1/0)", INT32_MIN}, Case{"ToInt(0/0)", 0},
                   Case{"ToInt(2^31 - 0.5)", INT32_MAX}, Case{"ToInt(-2^63)", INT32_MIN}, Case{"ToInt(2^64)", INT32_MAX},
                   Case{"ToInt(0x100000005)", 5}, Case{"ToUnsigned(-1.5)", 4294967294}, Case{"ToUnsigned(-1)", 4294967295},
                   Case{"ToUnsigned(0/0)", 0}, Case{"ToUnsigned(2^32 - 1)", 4294967295},
                   Case{"Optional(1)", 101}, Case{"Optional(1, nil)", 101},
                   Case{"Optional(1, 2)", 3}, Case{"Count()", 0}, Case{"Count(1, nil, 'x')", 3}})
        EXPECT_EQ(Eval<lua_Integer>(c.expression), c.expected) << c.expression;
    EXPECT_TRUE(Eval<bool>("IsNull(nil)"));
    EXPECT_FALSE(Eval<bool>("IsNull(MakeCounter(1))"));
    EXPECT_EQ(Eval<std::string>("Join({'a', 'b', 'c'})"), "abc");
    EXPECT_NE(ErrorOf("Join({'a', 2})").find("table element 2"), std::string::npos);
    EXPECT_EQ(Eval<std::string>("select(2, Pair())"), "two");
}

TEST_F(Binding, ExceptionsBecomeLuaErrorsAfterCppCleanup)
{
    EXPECT_EQ(ErrorOf("Throw('broken')"), "broken");
    // Zero means the guard inside Throw was destroyed; an error that jumped over the C++ frame
    // would leave it at 1.
    EXPECT_EQ(Tracker::live, 0);
    EXPECT_EQ(ErrorOf("ThrowText()"), "plain text");
    EXPECT_EQ(ErrorOf("Fail()"), "Index out of range.");
    // pcall sees the error as a plain Lua error.
    EXPECT_EQ(Eval<std::string>("select(2, pcall(Throw, 'caught'))"), "caught");
}

TEST_F(Binding, PropertiesAndUnknownKeys)
{
    // A read-only property must refuse the write outright; on a class with script fields it must
    // not fall through and store a field of the same name.
    EXPECT_NE(ErrorOf("MakeCounter(1).kind = 'x'").find("read-only"), std::string::npos);
    EXPECT_NE(ErrorOf("MakePoint(1, 2).z = 1").find("cannot set field 'z'"), std::string::npos);
    EXPECT_NE(ErrorOf("MakePoint(1, 2).x = 'text'").find("number expected"), std::string::npos);
    EXPECT_TRUE(Eval<bool>("MakePoint(1, 2).nothing == nil"));
    // Classes with script fields keep any other key on the object.
    EXPECT_EQ(Eval<std::string>("(function() local c = MakeCounter(1); c.label = 'hi'; return c.label end)()"), "hi");
    // Functions added to a class table at run time reach every instance, derived ones too.
    EXPECT_EQ(Run("function CounterClass:Double() return self.count * 2 end"), "");
    // The method is added after registration, yet a new instance finds it: 21 * 2 = 42.
    EXPECT_EQ(Eval<int>("MakeCounter(21):Double()"), 42);
    // The lookup goes from Special's metatable to its base's class table, where Double was added,
    // and gives 4 * 2 = 8.
    EXPECT_EQ(Eval<int>("(function() local c = MakeHiddenAsCounter(); c.count = 4; return c:Double() end)()"), 8);
}

TEST_F(Binding, ScriptFieldsOfObjects)
{
    auto counter = std::make_shared<Counter>();
    Lua::Push(L, counter);
    lua_setglobal(L, "c");
    // The length operator counts script fields, not bound properties such as count.
    EXPECT_EQ(Eval<int>("#c"), 0);
    EXPECT_EQ(Run("c.a = 1; c._hidden = 2; c.f = function() end; c.a_b = 3; c.gone = nil"), "");
    // The length counts every stored key, nil-valued, hidden and function ones included.
    EXPECT_EQ(Eval<int>("#c"), 5);
    EXPECT_TRUE(Eval<bool>("c.gone == nil and c.never == nil"));
    // debug() leaves out the key with a leading underscore, the function and the nil value; an
    // underscore further in, as in a_b, does not hide a key. The keys are sorted because pairs
    // promises no order.
    EXPECT_EQ(Eval<std::string>("(function() local keys = {}; for k in pairs(c:debug()) do keys[#keys + 1] = k end; "
                                "table.sort(keys); return table.concat(keys, ',') end)()"),
              "a,a_b");
    // C++ reads the very fields the script wrote, and a missing one comes back as a nil reference,
    // not as an error.
    EXPECT_EQ(Lua::Get<int>(counter->GetField(std::string("a"))), 1);
    EXPECT_TRUE(counter->GetField(std::string("missing")).IsNil());
    EXPECT_TRUE(Eval<bool>("c == c"));
    EXPECT_FALSE(Eval<bool>("c == MakeCounter(0)"));
    Run("c = nil");
}

// Every key handler is reachable as a plain function taking any self.
TEST_F(Binding, KeyHandlersCalledWithAnotherSelfRaise)
{
    // The error is matched as a substring, so entries can name just the part that matters to them.
    struct Case
    {
        const char* code;
        const char* error;
    };
    // Handlers are fetched from a valid object's metatable and then called with a foreign self.
    // Integer-key errors name the metamethod, while property errors name the property. Special's
    // handler must refuse a plain Counter: being its base is not enough.
    for (auto c : {
             // Integer keys of a value class and of an object class.
             Case{"getmetatable(Vec3(1, 2, 3)).__index({}, 0)", "bad argument #1 to '__index' (Vec3 expected, got table)"},
             Case{"getmetatable(Vec3(1)).__newindex(nil, 0, 1)", "bad argument #1 to '__newindex' (Vec3 expected, got nil)"},
             Case{"getmetatable(iVec3(1, 2, 3)).__index(Vec3(1), 0)", "(iVec3Class expected, got Vec3)"},
             Case{"getmetatable(MakeHiddenAsCounter()).__index(MakeCounter(1), 0)", "(SpecialClass expected, got CounterClass)"},
             // Unknown keys: script fields of objects, a value class's own handler.
             Case{"getmetatable(MakeCounter(1)).__index({}, 'field')", "(CounterClass expected, got table)"},
             Case{"getmetatable(MakeCounter(1)).__newindex(nil, 'field', 1)", "(CounterClass expected, got nil)"},
             Case{"getmetatable(MakeCounter(1)).__index(MakePoint(1, 2), 'field')", "(CounterClass expected, got Point)"},
             Case{"getmetatable(Label.new()).__index(Vec3(1), 'anything')", "(Label expected, got Vec3)"},
             // Properties.
             Case{"getmetatable(Vec3(1)).__index(MakeCounter(1), 'x')", "bad argument #1 to 'x' (Vec3 expected, got CounterClass)"},
             Case{"getmetatable(MakeCounter(1)).__newindex(Vec3(1), 'count', 1)", "bad argument #1 to 'count'"},
         })
        EXPECT_NE(ErrorOf(c.code).find(c.error), std::string::npos) << c.code << ": " << ErrorOf(c.code);
    // The handlers still answer their own class.
    EXPECT_EQ(Eval<int>("MakeHiddenAsCounter()[2]"), 2);
    EXPECT_EQ(Eval<std::string>("Label.new().s"), "labels");
    // The handler reads the self it is given, not the vector it was fetched from: index 1 of (4,
    // 5, 6) is 5, where the other vector would give 2. Indices start at 0.
    EXPECT_EQ(Eval<float>("getmetatable(Vec3(1, 2, 3)).__index(Vec3(4, 5, 6), 1)"), 5.0f);
}

// A script may call a finaliser by hand; the userdata is then dead for good
// and the object, still alive in C++, gets a new userdata when pushed again.
TEST_F(Binding, UserdataFinalisedByHandIsDeadForGood)
{
    auto counter = std::make_shared<Counter>(5);
    Lua::Push(L, counter);
    lua_setglobal(L, "dead");
    // The second call has to do nothing; releasing the object's share twice would corrupt its
    // reference count.
    EXPECT_EQ(Run("getmetatable(dead).__gc(dead); getmetatable(dead).__gc(dead)"), "");
    // Only the local pointer still owns the object, so the userdata gave up its share at the first
    // call.
    EXPECT_EQ(counter.use_count(), 1);
    // Tries the different ways into the object: properties, methods, script fields, integer keys,
    // length, debug and passing it as an argument. All must notice the dead userdata before
    // touching the object.
    for (const char* use : {"return dead.count", "dead.count = 1", "dead:Add(1)", "return dead.field", "dead.field = 1",
                            "return dead[1]", "return #dead", "dead:debug()", "return IsNull(dead)"})
        EXPECT_NE(ErrorOf(use).find("bad argument #1"), std::string::npos) << use;

    // The binding reuses one userdata per living object, so this push must not find the dead one
    // again.
    Lua::Push(L, counter);
    lua_setglobal(L, "alive");
    EXPECT_FALSE(Eval<bool>("rawequal(dead, alive)"));
    // Count is still 5 because the attempts on the dead userdata changed nothing, hence 5 + 1 = 6.
    EXPECT_EQ(Eval<int>("alive:Add(1)"), 6);
    Run("dead, alive = nil, nil");

    // A value with a destructor is destroyed once: by hand, not again when collected.
    Run("collectgarbage(); collectgarbage()");
    // Taken after full collections, so Labels left over from earlier scripts cannot be destroyed
    // later and shift the count.
    int live = Label::live;
    // The global keeps the finalised userdata reachable after the chunk ends, so the next check
    // can still use it.
    EXPECT_EQ(Run("local l = Label.new(); getmetatable(l).__gc(l); lostLabel = l"), "");
    EXPECT_EQ(Label::live, live);
    EXPECT_NE(ErrorOf("return lostLabel.text").find("bad argument #1 to 'text'"), std::string::npos);
    EXPECT_EQ(Run("lostLabel = nil; collectgarbage(); collectgarbage()"), "");
    // A second destruction by the collector would leave the count one below the baseline.
    EXPECT_EQ(Label::live, live);

    // Values with nothing to destroy have no finaliser to call.
    EXPECT_TRUE(Eval<bool>("getmetatable(MakePoint(1, 2)).__gc == nil and getmetatable(Vec3(1)).__gc == nil"));
}

TEST_F(Binding, BaseClassMustBeRegisteredFirst)
{
    try
    {
        // The failure is a C++ exception at registration time, so a wrong registration order shows
        // before any script runs.
        Lua::Class<OnUnbound>(L, "OnUnboundClass").Base<Unbound>();
        ADD_FAILURE() << "registered on an unregistered base";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("OnUnboundClass: its base class is not registered yet"), std::string::npos)
            << e.what();
    }
    // Removes whatever the aborted registration may have stored under this name, so later tests do
    // not see it.
    Run("OnUnboundClass = nil");
}

TEST(Object, CastAndSelf)
{
    auto special = std::make_shared<Special>();
    std::shared_ptr<Object> object = special;
    // Casting to a base keeps the same object, hence the comparison of raw pointers.
    EXPECT_EQ(object->Cast<Counter>().get(), special.get());
    EXPECT_EQ(object->Cast<Object>(), object->Self());
    // A cast to a class the object does not have gives null and does not throw.
    EXPECT_EQ(std::make_shared<Counter>()->Cast<Special>(), nullptr);
    // An object no shared_ptr owns cannot produce an owning pointer to itself, so even a cast to
    // its own class throws.
    Counter onStack;
    EXPECT_THROW(onStack.Self(), std::bad_weak_ptr);
    EXPECT_THROW(onStack.Cast<Counter>(), std::bad_weak_ptr);
}

TEST_F(LuaTest, CopiesStartWithoutScriptFields)
{
    // Script fields also work on an object that lives on the stack, since storing them needs no
    // owning pointer.
    Counter original;
    original.SetField(std::string("a"), Lua::MakeReference(L, 5));
    Counter copy(original);
    EXPECT_EQ(copy.CountFields(), 0);
    Counter assigned;
    assigned.SetField(std::string("b"), Lua::MakeReference(L, 6));
    // Assignment leaves the target's own fields alone and takes none from the source: b stays, a
    // does not appear.
    assigned = original;
    EXPECT_EQ(Lua::Get<int>(assigned.GetField(std::string("b"))), 6);
    EXPECT_TRUE(assigned.GetField(std::string("a")).IsNil());
    EXPECT_EQ(Lua::Get<int>(original.GetField(std::string("a"))), 5);
}

TEST_F(LuaTest, StackHelpers)
{
    // Sizes are measured from here because the stack need not be empty when the test starts.
    int base = GetLuaStackSize();
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    // Asking for the current size is allowed; the call below then drops the three integers.
    EXPECT_EQ(SetLuaStackSize(base + 3), base + 3);
    EXPECT_EQ(SetLuaStackSize(base), base);
    EXPECT_EQ(GetLuaStackSize(), base);
    // The size can shrink or stay but not grow: there is no value to fill the new slot with, so
    // the call throws.
    EXPECT_THROW(SetLuaStackSize(base + 1), std::runtime_error);

    lua_pushinteger(L, 5);
    // A number is reported as "string" too, so this name cannot tell 5 from '5'.
    EXPECT_EQ(LuaTypeName(-1), "string");
    lua_pushstring(L, "x");
    EXPECT_EQ(LuaTypeName(-1), "string");
    lua_newthread(L);
    // A coroutine has no name here and gives an empty string, the same answer as for an index
    // beyond the top.
    EXPECT_EQ(LuaTypeName(-1), "");
    lua_newtable(L);
    EXPECT_EQ(LuaTypeName(-1), "table");
    EXPECT_TRUE(LuaIsTable(-1));
    lua_pushnil(L);
    EXPECT_EQ(LuaTypeName(-1), "nil");
    // A slot that does not exist is told apart from one holding nil, which gives "nil".
    EXPECT_EQ(LuaTypeName(base + 100), "");
    RestoreLuaStack(base);
}

TEST_F(LuaTest, StateIsMadeOnceWithTheModulePaths)
{
    // Asking again must return the same state, since registered classes and references belong to
    // that one.
    EXPECT_EQ(GetLuaState(), L);
    std::string path = Eval<std::string>("package.path");
    std::string cpath = Eval<std::string>("package.cpath");
    // Just the endings are compared, because the leading folder depends on where the tests run.
    EXPECT_TRUE(path.ends_with("/Source/?.lua")) << path;
    EXPECT_TRUE(cpath.ends_with("/Modules/?.so")) << cpath;
    for (const char* library : {"table", "string", "math", "debug", "coroutine", "utf8", "package", "os", "io"})
        EXPECT_TRUE(Eval<bool>(std::string("type(") + library + ") == 'table'")) << library;
    EXPECT_TRUE(Eval<bool>("bit32 == nil"));
}

TEST_F(LuaTest, CallLuaFunctionReplacesResultsAndReportsErrors)
{
    Run("function Three(a) return a, a + 1, a + 2 end; function Nothing() end; "
        "function Bad() error('went wrong', 0) end; function BadValue() error({}) end");
    // Leaves the function on the stack, from which Pop moves it into the reference.
    LuaGetGlobal("Three");
    LuaFunction three(LuaReference::Pop(L));
    // The stale 99 shows that results are replaced: appending would give four entries, not three.
    std::vector<LuaReference> results{Lua::MakeReference(L, 99)};
    EXPECT_TRUE(CallLuaFunction(three, {Lua::MakeReference(L, 10)}, results));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(Lua::Get<int>(results[2]), 12);

    LuaGetGlobal("Nothing");
    // Reuses the three results from the call above; a function that returns nothing must leave the
    // vector empty.
    EXPECT_TRUE(CallLuaFunction(LuaFunction(LuaReference::Pop(L)), {}, results));
    EXPECT_TRUE(results.empty());

    LuaGetGlobal("Bad");
    LuaFunction bad(LuaReference::Pop(L));
    try
    {
        // Level 0 in the script's error call keeps Lua from adding the chunk position, so the
        // message can start with the bare text.
        CallLuaFunction(bad, {}, results);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // The default handler appends a traceback to the script's text.
        EXPECT_TRUE(std::string(e.what()).starts_with("went wrong\nstack traceback:")) << e.what();
    }
    LuaGetGlobal("BadValue");
    try
    {
        // The script raises a table, which has no text to pass on, so a fixed message takes its
        // place.
        CallLuaFunction(LuaFunction(LuaReference::Pop(L)), {}, results);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unknown Lua error.");
    }
}

TEST_F(LuaTest, DebuggerReceivesPrintedLines)
{
    // The global debuggee is looked up at each send, so the steps below can change it in between:
    // absent, not a table, then a table without print. None of them may raise an error.
    SendToLuaDebugger("ignored without a debugger");
    Run("debuggee = 5");
    SendToLuaDebugger("ignored when not a table");
    Run("debuggee = {}");
    SendToLuaDebugger("ignored without print");
    Run("received = {}; debuggee = { print = function(kind, text) received[#received + 1] = kind .. ':' .. text end }");
    SendToLuaDebugger("hello");
    // A failing debugger must not break the program that prints, so its error is swallowed.
    Run("debuggee.print = function() error('debugger failure') end");
    SendToLuaDebugger("errors are ignored");
    // Exactly one entry: the sends before and after left nothing, and the kind passed along is
    // "log".
    EXPECT_EQ(Eval<std::string>("table.concat(received, ';')"), "log:hello");
    Run("debuggee = nil; received = nil");
}

TEST_F(LuaTest, ReferencesDroppedOnOtherThreadsAreReleasedOnTheLuaThread)
{
    // Allocated by hand so that another thread can be the one to run the destructor.
    auto* reference = new LuaReference(Lua::MakeReference(L, std::string("payload")));
    // Read now because the reference is gone by the time the slot is inspected.
    int slot = reference->RegistryIndex();
    // Joining at once means the deletion has finished before the registry is read, so the two
    // threads never overlap.
    std::thread([reference] { delete reference; }).join();
    // The value must still be there: a Lua state may not be touched from two threads at once, so
    // the destructor has to put the release off.
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING) << "released off the Lua thread";
    lua_pop(L, 1);
    // Called for its side effect: fetching the state on the Lua thread carries out the postponed
    // releases.
    GetLuaState();
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
    // Asks just that the payload is gone, because a freed registry slot need not hold nil.
    EXPECT_NE(lua_type(L, -1), LUA_TSTRING) << "not released on the Lua thread";
    lua_pop(L, 1);
}

// Bound functions must answer any arguments with a result or a Lua error.
// (Only functions without side effects belong in this list.)
TEST_F(Binding, BoundFunctionsSurviveAnyArguments)
{
    // Combines 19 functions, 16 first arguments and 5 endings into 1520 small chunks. Samples are
    // source text, compiled anew for each call, so no call sees a value an earlier one changed.
    // pcall absorbs ordinary Lua errors, which are a valid answer; a crash is what the test is
    // after.
    std::string error = Run(R"(
        local samples = { 'nil', '0', '-1', '2.5', '1e300', '0/0', "'text'", "'\255\254'", '{}', '{1, 2}', 'true',
                          'MakePoint(1, 2)', 'MakeCounter(1)', 'iVec3(1, 2, 3)', 'function() end',
                          'coroutine.create(print)' }
        local names = { 'Split', 'Replace', 'Hex', 'Dec', 'iVec2', 'iVec3', 'iVec4', 'Pick', 'Twice', 'Optional',
                        'Join', 'MakePoint', 'IsNull',
                        'iVec3Class.new', 'Point.new', 'CounterClass.new', 'MakePoint(1,2).Sum',
                        'iVec3(1,2,3).debug', 'MakeCounter(1).debug' }
        for _, name in ipairs(names) do
            for _, a in ipairs(samples) do
                for _, b in ipairs({ '', ', nil', ', 3', ", 'x'", ', iVec2(1, 2)' }) do
                    load('pcall(' .. name .. ', ' .. a .. b .. ')')()
                end
            end
        end
    )");
    EXPECT_EQ(error, "");
}

namespace
{
    // A class of its own for each case below: what a case damages stays
    // damaged, so no other test meets it.
    template <int N>
    struct Victim : Object
    {
        // Starts at 1, so a property read that works is distinguishable from a zeroed object.
        int count = 1;
        int Get() const { return count; }
    };
    // Gives the cases a class with a registered base, needed to tamper with the derived class's
    // record.
    template <int N>
    struct VictimKid : Victim<N>
    {
    };

    template <int N>
    void RegisterVictim(lua_State* L)
    {
        // Each N has its own copy of this flag, because every instantiation of the template is a
        // separate function.
        static bool done = false;
        if (done) return;
        done = true;
        std::string name = "Victim" + std::to_string(N);
        Lua::Class<Victim<N>>(L, name.c_str())
            .template Constructor<>()
            .Field("count", &Victim<N>::count)
            .Method("Get", &Victim<N>::Get)
            .IntegerIndex([](const Victim<N>& v, int i) { return v.count + i; })
            .ScriptFields();
        // Must follow the registration above, which supplies its base.
        Lua::Class<VictimKid<N>>(L, (name + "Kid").c_str()).template Base<Victim<N>>().template Constructor<>();
    }

    // The fold over the comma operator registers the classes in ascending order of N.
    template <int... N>
    void RegisterVictims(lua_State* L, std::integer_sequence<int, N...>)
    {
        (RegisterVictim<N>(L), ...);
    }
}

// The binding's own boxes (properties, key handlers, functions) are out of a
// plain script's reach, and one the debug library swaps for another kind is
// refused, never cast. Each case runs against its own class VictimN.
TEST_F(Binding, HostileScriptsCannotMixUpTheBindingsOwnBoxes)
{
    // There are three kinds of expectation: text that must occur in the error, an empty string for
    // a run without error, and null for no check on the outcome.
    struct Case
    {
        const char* code;
        const char* error; // a part of the error, or null when any outcome but a crash will do
    };
    // In the table Record returns, the cases use r[1] for properties by name, r[3] for the
    // integer-key handler and r[4] for the unknown-key handler. Swapping entries puts a genuine
    // box of the wrong kind, a foreign userdata or a plain value where the lookup expects its own.
    // A new case should take an unused number, as a damaged class is not repaired.
    const Case cases[] = {
        // Plain scripts: class metatables hold nothing but metamethods.
        {"local mt=getmetatable(Vec3(1,2,3)); mt[1].foo=mt[3]; local v=Vec3(1,2,3); v.foo=1", "attempt to index"},
        {"local mt=getmetatable(Vec3(1,2,3)); mt[3]=mt[1].x; local v=Vec3(1,2,3); v[1]=5", "attempt to index"},
        {"for _, v in ipairs({Vec3(1, 2, 3), iVec3(1, 2, 3), MakeCounter(1), MakePoint(1, 2), Victim0.new()}) do "
         "for k in pairs(getmetatable(v)) do assert(type(k) == 'string', k) end end",
         ""},
        // The debug library reaches a class's private record through its handlers.
        {"local r = Record(Victim1.new()); r[1].foo = r[3]; local v = Victim1.new(); v.foo = 1",
         "property expected, got key handler"},
        {"local r = Record(Victim2.new()); r[3] = r[1].count; local v = Victim2.new(); v[1] = 5",
         "key handler expected, got property"},
        {"local r = Record(Victim3.new()); r[4] = r[1].count; return Victim3.new().anything",
         "key handler expected, got property"},
        {"local r = Record(Victim4.new()); r[1].foo = Vec3(1); return Victim4.new().foo",
         "property expected, got Vec3"},
        {"local r = Record(Victim5.new()); r[3] = {}; return Victim5.new()[1]", "key handler expected, got table"},
        {"local r = Record(Victim6.new()); r[1] = 'x'; return Victim6.new().count", "class record expected"},
        {"debug.setupvalue(getmetatable(Victim7.new()).__index, 2, 42); return Victim7.new().count",
         "class record expected"},
        {"debug.setupvalue(getmetatable(Victim8.new()).__newindex, 2, Vec3(1)); Victim8.new().count = 2",
         "class record expected"},
        {"local r = Record(Victim9Kid.new()); r[6] = r; return Victim9Kid.new().missing", "class record expected"},
        // Functions: the upvalue holding the native function swapped for another box.
        {"local r = Record(Victim10.new()); debug.setupvalue(Victim10.Get, 1, r[1].count); "
         "return Victim10.new():Get()",
         "function expected, got property"},
        {"debug.setupvalue(Victim11.Get, 1, Vec3(1)); return Victim11.new():Get()", "function expected, got Vec3"},
        {"debug.setupvalue(Victim12.Get, 1, io.stdout); return Victim12.new():Get()", "function expected, got"},
        {"debug.setupvalue(Victim13.Get, 1, select(2, debug.getupvalue(MakePoint, 1))); "
         "return Victim13.new():Get()",
         nullptr},
        // An owned box finalised by hand is dead; its finaliser ignores anything else.
        {"local r = Record(Victim14.new()); local box = r[1].count; getmetatable(box).__gc(box); "
         "getmetatable(box).__gc(box); getmetatable(box).__gc(io.stdout); getmetatable(box).__gc(Vec3(1)); "
         "local v = Victim14.new(); v.count = 5; assert(v.count == 5)",
         nullptr},
        {"local r = Record(Victim15.new()); local f = r[3]; getmetatable(f).__gc(f); return Victim15.new()[1]",
         nullptr},
    };
    // Makes Victim0 to Victim15 with their Kid classes; a case with a higher number needs a larger
    // count here.
    RegisterVictims(L, std::make_integer_sequence<int, 16>());
    // Fetches the second upvalue of the __index handler, which holds the class record. It is a
    // global because each case runs as a chunk of its own and could not see a local.
    ASSERT_EQ(Run("function Record(v) return select(2, debug.getupvalue(getmetatable(v).__index, 2)) end"), "");
    for (const Case& c : cases)
    {
        std::string error = Run(c.code);
        // The empty string is tested first, since searching for it would succeed in any error
        // text.
        if (c.error && !*c.error) EXPECT_EQ(error, "") << c.code;
        else if (c.error) EXPECT_NE(error.find(c.error), std::string::npos) << c.code << ": " << error;
    }
    // Collects now so that the finalisers of damaged and hand-finalised boxes run within this
    // test, where a crash would point at its cause.
    EXPECT_EQ(Run("Record = nil; collectgarbage(); collectgarbage()"), "");
    // Nothing a case did reached the classes everyone uses.
    EXPECT_EQ(Eval<float>("Vec3(1, 2, 3)[1] + Vec3(4, 5, 6).z"), 8.0f);
    EXPECT_EQ(Eval<int>("MakeCounter(3):Add(1)"), 4);
}
