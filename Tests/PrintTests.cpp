/*
 * Checks how text and errors leave the engine, from C++ and from Lua: printing, runtime errors,
 * asserts, message boxes and line input. Printed text goes to event listeners first, and if none
 * stops it, on to the standard streams and a script debugger. Tests therefore register listeners,
 * run an action with both streams captured, then compare what was heard, written and shown. The
 * event queue, the recorded boxes and the Lua globals outlive a single step, so tests empty them
 * around their checks; leftovers would spoil the counts that follow.
 */
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Events.h"
#include "Core/Print.h"
#include "Core/String.h"
#include "Core/Table.h"
#include "Core/Thread.h"
#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Scripting/TableLua.h"

using namespace Veltrane;
using VeltraneTest::DrainEvents;
using VeltraneTest::Listen;
using VeltraneTest::LuaTest;

namespace
{
    struct Printed
    {
        std::string out, err;
    };

    // Runs the action with both streams redirected and returns what each received. GoogleTest
    // allows one capture per stream at a time, so calls must not nest. An exception leaving the
    // action would leave the capture open, which is why callers catch inside it.
    Printed Capture(const std::function<void()>& action)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        action();
        Printed p;
        p.err = testing::internal::GetCapturedStderr();
        p.out = testing::internal::GetCapturedStdout();
        return p;
    }

    // A plain object to give Assert something that is not null.
    struct PrintedObject : Object
    {
    };
}

TEST(Print, RoutesEveryLineToStandardOutputAndErrorLinesToStandardErrorToo)
{
    struct Case
    {
        const char16_t* text;
        bool newline;
        const char* out;
        bool toError;
    };
    // A line counts as an error when it starts with "error:" in any letter case. Leading blanks or
    // a missing colon make it ordinary text. The percent signs must come out unchanged, which
    // shows that the text is never used as a format string.
    const Case cases[] = {
        {u"Loading model Models/a.mdl", true, "Loading model Models/a.mdl\n", false},
        {u"Error: Failed to load", true, "Error: Failed to load\n", true},
        {u"ERROR: capitals count too", true, "ERROR: capitals count too\n", true},
        {u"eRRoR:no blank", false, "eRRoR:no blank", true},
        {u"  Error: indented", true, "  Error: indented\n", false},
        {u"Error", true, "Error\n", false},
        {u"100% done %s %d %n %%", true, "100% done %s %d %n %%\n", false},
        {u"no line feed", false, "no line feed", false},
        {u"caf\u00e9 \u4e2d\u6587 \U0001F600", true, "caf\u00e9 \u4e2d\u6587 \U0001F600\n", false},
        {u"", true, "\n", false},
    };
    for (const auto& c : cases)
    {
        Printed p = Capture([&] { Print(WString(c.text), c.newline); });
        EXPECT_EQ(p.out, c.out);
        // Standard error gets an exact copy, line feed included, or nothing at all.
        EXPECT_EQ(p.err, c.toError ? c.out : "") << c.out;
    }
    // Each print above also queued an event; they are removed so that later tests start with an
    // empty queue.
    DrainEvents();
}

TEST(Print, EveryOverloadPrintsItsValueAsText)
{
    struct Case
    {
        std::function<void()> print;
        const char* out;
    };
    // Each call is wrapped in a function so that it runs inside the capture. Floating-point values
    // keep six significant digits, so 1234567.0 becomes 1.23457e+06.
    const Case cases[] = {
        {[] { Print(42); }, "42\n"},
        {[] { Print(-7, false); }, "-7"},
        {[] { Print(1.5f); }, "1.5\n"},
        {[] { Print(0.1); }, "0.1\n"},
        {[] { Print(1234567.0); }, "1.23457e+06\n"},
        {[] { Print(true); }, "true\n"},
        {[] { Print(false, false); }, "false"},
        {[] { Print(std::string("standard")); }, "standard\n"},
        {[] { Print(String("narrow")); }, "narrow\n"},
        {[] { Print("literal", false); }, "literal"},
        {[] { Print(u"units"); }, "units\n"},
        {[] { Print(L"wide \u00e9"); }, "wide \u00e9\n"},
        // Bytes that are not UTF-8 still print, one character per byte.
        {[] { Print(std::string("caf\xe9")); }, "caf\u00e9\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Capture(c.print).out, c.out);
    DrainEvents();
}

TEST(Print, SendsAnEventFirstAndAStoppingListenerSilencesEveryOutput)
{
    DrainEvents();
    std::vector<std::string> seen;
    bool stop = true;
    // Listeners are called newest first. Registered in the order older, stopper, newer, they run
    // in reverse, so the stopper can hide an event from the older one but not from the newer one.
    auto older = Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        seen.push_back("older " + Core::Utf16ToUtf8(event.text));
        return true;
    });
    auto stopper = Listen(EVENT_PRINT, nullptr, [&](const Event&, std::shared_ptr<Object>) { return !stop; });
    auto newer = Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        seen.push_back("newer " + Core::Utf16ToUtf8(event.text));
        EXPECT_EQ(event.source, nullptr);
        EXPECT_EQ(event.data, 0);
        return true;
    });

    // The text starts with "Error:", so without the stopper it would reach both streams; both
    // checks below therefore carry weight.
    Printed silenced = Capture([] { Print("Error: hidden"); });
    EXPECT_EQ(silenced.out, "");
    EXPECT_EQ(silenced.err, "");
    EXPECT_EQ(seen, std::vector<std::string>{"newer Error: hidden"});
    // A stopped event does not enter the queue either.
    EXPECT_FALSE(PeekEvent());

    stop = false;
    seen.clear();
    Printed shown = Capture([] { Print("shown", false); });
    EXPECT_EQ(shown.out, "shown");
    // With the stopper letting events through, both recording listeners hear the text, the newer
    // one first.
    EXPECT_EQ(seen, (std::vector<std::string>{"newer shown", "older shown"}));
    // Confirms that an event is waiting before WaitEvent is called for it.
    ASSERT_TRUE(PeekEvent());
    Event queued = WaitEvent();
    EXPECT_EQ(queued.id, EVENT_PRINT);
    EXPECT_EQ(queued.text, WString("shown")) << "the event carries the text without the line feed";
}

using PrintScriptTest = LuaTest;

TEST_F(PrintScriptTest, FeedsAScriptDebuggerWithoutDisturbingTheCaller)
{
    // The debugger hook is a global table named debuggee whose print function takes a kind and a
    // text. This one joins the two with a bar, so one string can be compared later.
    ASSERT_EQ(Run("logged = {}; debuggee = { print = function(kind, text) logged[#logged + 1] = kind .. '|' .. text end }"), "");
    Capture([] {
        Print(WString(u"first caf\u00e9"));
        Print("second", false);
    });
    // Both prints arrive with the kind "log" and without a line feed, whether or not one was asked
    // for.
    EXPECT_EQ(Eval<std::string>("table.concat(logged, ';')"), "log|first caf\u00e9;log|second");

    // A debugger that fails is ignored, and the stack stays as it was.
    ASSERT_EQ(Run("debuggee.print = function() error('debugger broke') end"), "");
    // The height is taken after the failing hook is installed, so a difference afterwards can only
    // come from the print itself.
    int before = lua_gettop(L);
    Printed p = Capture([] { Print("still printed"); });
    EXPECT_EQ(p.out, "still printed\n");
    EXPECT_EQ(lua_gettop(L), before);

    // With no debuggee global there is no hook to call, and printing must still work.
    ASSERT_EQ(Run("debuggee = nil"), "");
    // Prints while a Lua function is running. Getting 'ok' back shows that the print left the
    // running call's stack intact.
    p = Capture([&] { EXPECT_EQ(Eval<std::string>("(function() Print('from a script', false) return 'ok' end)()"), "ok"); });
    EXPECT_EQ(p.out, "from a script");
    DrainEvents();
}

TEST_F(PrintScriptTest, ScriptPrintTakesEachValueKindInItsOwnForm)
{
    DrainEvents();
    std::vector<std::string> texts;
    auto listener = Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        texts.push_back(Core::Utf16ToUtf8(event.text));
        return true;
    });
    struct Case
    {
        const char* call;
        std::string text; // the EVENT_PRINT text
        std::string out;  // what reaches standard output
    };
    // The optional boolean changes more than the line feed: it also picks the number form. At six
    // digits 0.1234565 lies almost on a rounding border; its single-precision value falls just
    // above and gives 0.123457, its double-precision value just below and gives 0.123456. Whole
    // numbers are shortened too, so 16777217 prints as 1.67772e+07.
    const Case cases[] = {
        {"Print(true)", "true", "true\n"},
        {"Print(false, false)", "false", "false"},
        {"Print(0.1234565)", "0.123457", "0.123457\n"},        // single precision
        {"Print(0.1234565, true)", "0.123456", "0.123456\n"},  // double precision
        {"Print(0.1234565, false)", "0.123456", "0.123456"},
        {"Print(1)", "1", "1\n"},
        {"Print(16777217)", "1.67772e+07", "1.67772e+07\n"},
        {"Print('x', false)", "x", "x"},
        {"Print('caf\\u{e9}')", "caf\u00e9", "caf\u00e9\n"},
        {"Print(nil)", "nil", "nil\n"},
        {"Print(nil, false)", "nil", "nil"},
        {"Print(Vec2(1, 2))", Vec2(1, 2).ToString().ToUtf8(), Vec2(1, 2).ToString().ToUtf8() + "\n"},
        {"Print(Vec3(1, 2, 3))", Vec3(1, 2, 3).ToString().ToUtf8(), Vec3(1, 2, 3).ToString().ToUtf8() + "\n"},
        {"Print(Vec3(1, 2, 3), false)", Vec3(1, 2, 3).ToString().ToUtf8(), Vec3(1, 2, 3).ToString().ToUtf8()},
        {"Print(Vec4(1, 2, 3, 4))", Vec4(1, 2, 3, 4).ToString().ToUtf8(), Vec4(1, 2, 3, 4).ToString().ToUtf8() + "\n"},
        {"Print(Mat4())", Mat4().ToString().ToUtf8(), Mat4().ToString().ToUtf8() + "\n"},
    };
    for (const Case& c : cases)
    {
        texts.clear();
        // Run returns an empty string on success, so a Lua error would show up here as its
        // message.
        Printed p = Capture([&] { EXPECT_EQ(Run(c.call), "") << c.call; });
        // Exactly one event per call, carrying the text without the line feed that the output may
        // have.
        EXPECT_EQ(texts, std::vector<std::string>{c.text}) << c.call;
        EXPECT_EQ(p.out, c.out) << c.call;
    }

    // A shared table prints its text form.
    quorvell::table table;
    table["name"] = "crate";
    // Taken from the C++ table before the script runs, as the text to expect from the shared one.
    std::string tableText = static_cast<std::string>(table);
    // The wrapper hands Lua the engine's own table type. A plain Lua table such as {} has no print
    // form and is refused further down.
    Lua::Push(L, quorvell::tablewrapper{table});
    lua_setglobal(L, "shared");
    texts.clear();
    Capture([&] { EXPECT_EQ(Run("Print(shared); shared = nil"), ""); });
    EXPECT_EQ(texts, std::vector<std::string>{tableText});

    // No value, or a flag that is no boolean, matches no form.
    texts.clear();
    // The flag must be a real boolean: neither 2 nor 'yes' is converted. A refused call raises a
    // Lua error.
    for (const char* call : {"Print()", "Print(1, 2)", "Print({})", "Print(true, 'yes')"})
        EXPECT_NE(ErrorOf(call).find(Lua::NoMatchingOverload), std::string::npos) << call;
    // The refused calls were turned down before they could send an event.
    EXPECT_TRUE(texts.empty());
    DrainEvents();
}

// ---------------------------------------------------------------------------
// Runtime errors and asserts
// ---------------------------------------------------------------------------

TEST(RuntimeErrorDeathTest, AStoppedErrorEventEndsTheProcessWithCodeOneAndNothingPrinted)
{
    // The threadsafe style starts the test program afresh for the child instead of carrying on
    // from a bare fork, which matters in a process that may already run other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the redirected output, the box function and the
    // listener that stays registered never touch this one. The flush comes before the redirection,
    // so older buffered text cannot land in the stream being checked. The pattern ^$ then demands
    // that nothing was written there.
    EXPECT_EXIT(
        {
            // Standard output goes where the death test looks, and a box would say so.
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            Core::SetMessageBoxFunction([](const WString&, const WString&, Platform::MessageBoxButtons, bool) {
                // If a box were shown, this line would land in the checked stream and break the
                // match with empty output.
                Print("a box was shown");
                return 0;
            });
            ListenEvent(EVENT_ERROR, nullptr, [](const Event&, std::shared_ptr<Object>) { return false; });
            RuntimeError("nobody may see this");
        },
        testing::ExitedWithCode(1), "^$");
}

TEST(RuntimeError, PrintsShowsTheBoxAndThrowsTheNarrowText)
{
    DrainEvents();
    // Throws away boxes recorded by earlier tests, so the count below belongs to this error alone.
    VeltraneTest::TakeRecordedBoxes();
    std::vector<WString> errors;
    auto listener = Listen(EVENT_ERROR, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        errors.push_back(event.text);
        return true;
    });
    // Holds one character that fits in a single byte and one that does not, so the narrow and the
    // full text can be told apart.
    const WString message(u"Bad value caf\u00e9 \u4e2d");
    std::string thrown;
    Printed p = Capture([&] {
        try
        {
            RuntimeError(message);
        }
        catch (const std::runtime_error& e)
        {
            thrown = e.what();
        }
    });
    // In the exception text the accented letter becomes the single byte E9 and the Chinese
    // character a question mark. The stream, the event and the box keep the full text.
    EXPECT_EQ(thrown, "Bad value caf\xe9 ?");
    EXPECT_EQ(p.out, "Bad value caf\u00e9 \u4e2d\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], message);

    auto boxes = VeltraneTest::TakeRecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, message);
    EXPECT_EQ(boxes[0].title, WString("Runtime Error"));
    EXPECT_TRUE(boxes[0].warning);
    EXPECT_EQ(boxes[0].buttons, Platform::MessageBoxButtons::Ok);

    // The queue holds the print event as well as the error event, so it is read to the end and one
    // match is enough.
    bool queued = false;
    while (PeekEvent()) queued |= WaitEvent().id == EVENT_ERROR;
    EXPECT_TRUE(queued);
}

TEST(RuntimeError, AssertRaisesOnlyOnAFalseConditionOrANullObject)
{
    // Returns the text of the runtime error an action raised, or a fixed marker if it raised none,
    // so both outcomes can be compared as strings.
    auto messageOf = [](const std::function<void()>& action) -> std::string {
        try
        {
            action();
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "(nothing raised)";
    };
    Capture([&] {
        EXPECT_EQ(messageOf([] { Assert(false); }), "Assert failed.");
        EXPECT_EQ(messageOf([] { Assert(false, "Index out of range."); }), "Index out of range.");
        EXPECT_EQ(messageOf([] { Assert(std::shared_ptr<Object>()); }), "Assert failed.");
        EXPECT_EQ(messageOf([] { Assert(true); }), "(nothing raised)");
        EXPECT_EQ(messageOf([] { Assert(std::make_shared<PrintedObject>()); }), "(nothing raised)");
    });
    // One box for each of the three failing asserts; the two that pass show none.
    EXPECT_EQ(VeltraneTest::TakeRecordedBoxes().size(), 3u);
    DrainEvents();
}

TEST(RuntimeError, RaisedOnAWorkerItThrowsThereAndIsReportedOnTheMainThread)
{
    DrainEvents();
    VeltraneTest::TakeRecordedBoxes();
    std::vector<std::string> reported;
    // Called on the main thread alone, as the check inside confirms, so the list needs no lock.
    auto listener = Listen(EVENT_ERROR, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        EXPECT_TRUE(Core::IsMainThread());
        reported.push_back(Core::Utf16ToUtf8(event.text));
        return true;
    });
    std::string caught;
    auto worker = CreateThread(
        [&caught] {
            try
            {
                // Throws at once on the worker, so the code after it does not run there, but the
                // report waits for the main thread.
                RuntimeError("raised on a worker");
            }
            catch (const std::runtime_error& e)
            {
                caught = e.what();
            }
            // Escaping the thread's work, an exception is reported the same
            // way instead of ending the process.
            throw std::logic_error("escaped the work");
        },
        true);
    // Once the worker has finished, its text can be read without a race, and both reports are
    // already waiting.
    worker->Wait();
    EXPECT_EQ(caught, "raised on a worker");
    EXPECT_TRUE(reported.empty()) << "reported before the main thread took it";

    // Looking for an event is what makes the main thread take up the waiting reports, so the
    // capture goes around this call.
    Printed p = Capture([] { PeekEvent(); });
    // Reports come in the order they were raised, the caught error before the one that escaped.
    EXPECT_EQ(reported, (std::vector<std::string>{"raised on a worker", "escaped the work"}));
    EXPECT_EQ(p.out, "raised on a worker\nescaped the work\n");
    // One box for each report, the escaped exception included.
    EXPECT_EQ(VeltraneTest::TakeRecordedBoxes().size(), 2u);
    DrainEvents();
}

TEST(RuntimeError, AnErrorRaisedWhileOneIsReportedIsPrintedNotReportedAgain)
{
    DrainEvents();
    VeltraneTest::TakeRecordedBoxes();
    std::vector<std::string> reported;
    // An error listener that raises an error of its own, and a print
    // listener that throws: each would report again, and so recurse.
    auto failing = Listen(EVENT_ERROR, nullptr, [&](const Event& event, std::shared_ptr<Object>) -> bool {
        reported.push_back(Core::Utf16ToUtf8(event.text));
        // Raised while "first" is being reported, so it is printed but starts no report of its
        // own. Otherwise this listener would be called again without end.
        RuntimeError("again");
    });
    auto throwing = Listen(EVENT_PRINT, nullptr, [](const Event& event, std::shared_ptr<Object>) {
        // Throws for one text only, so the lines printed about the failures themselves pass
        // through.
        if (event.text == WString("first")) throw std::logic_error("print listener broke");
        return true;
    });
    std::string thrown;
    Printed p = Capture([&] {
        try
        {
            RuntimeError("first");
        }
        catch (const std::runtime_error& e)
        {
            thrown = e.what();
        }
    });
    EXPECT_EQ(thrown, "first") << "the caller gets the error it raised";
    EXPECT_EQ(reported, std::vector<std::string>{"first"});
    // The order follows the steps of the report: the error event goes out and its listener fails
    // with "again", then printing "first" makes the print listener fail, and last "first" itself
    // is written.
    EXPECT_EQ(p.out, "again\nprint listener broke\nfirst\n");
    // Error reports reach standard error too, although none of these lines starts with "Error:".
    EXPECT_EQ(p.err, "again\nprint listener broke\nfirst\n");
    auto boxes = VeltraneTest::TakeRecordedBoxes();
    // The nested error and the failing print listener show no boxes of their own.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, WString("first"));
    throwing.reset();

    // What another thread raised meanwhile is no part of this report: it is
    // reported in full when the main thread takes it, during the report.
    reported.clear();
    auto worker = CreateThread(
        [] {
            try
            {
                RuntimeError("from a worker");
            }
            catch (const std::runtime_error&)
            {
            }
        },
        true);
    // Waiting here guarantees that the worker's error is queued before the main thread raises its
    // own.
    worker->Wait();
    Capture([] { EXPECT_THROW(RuntimeError("first"), std::runtime_error); });
    // The worker's error comes first because the main thread takes it while its own report is
    // under way.
    EXPECT_EQ(reported, (std::vector<std::string>{"from a worker", "first"}));
    // Both errors get their box, unlike the nested "again" that the listener still raises for
    // each.
    EXPECT_EQ(VeltraneTest::TakeRecordedBoxes().size(), 2u);
    DrainEvents();
}

TEST_F(PrintScriptTest, AFailingErrorOrPrintListenerDoesNotMakeTheReportRecurse)
{
    // Registrations are never removed: each listener is disarmed afterwards.
    for (const char* id : {"EVENT_ERROR", "EVENT_PRINT"})
    {
        SCOPED_TRACE(id);
        DrainEvents();
        VeltraneTest::TakeRecordedBoxes();
        // The listener acts only while armed holds its own event name. The one left over from the
        // first round therefore stays quiet in the second, and calls counts a single listener.
        ASSERT_EQ(Run(std::string("armed = '") + id + "' calls = 0 ListenEvent(" + id +
                      ", nil, function() if armed == '" + id + "' then calls = calls + 1 error('again') end end)"),
                  "");
        std::string message;
        Printed p = Capture([&] { message = ErrorOf("RuntimeError('first')"); });
        // Disarmed before the checks, so that whatever they print or raise cannot wake the
        // listener.
        ASSERT_EQ(Run("armed = false"), "");
        EXPECT_NE(message.find("first"), std::string::npos);
        // A single call shows that printing the listener's own failure did not call it again.
        EXPECT_EQ(Eval<int>("calls"), 1);
        EXPECT_NE(p.out.find("again"), std::string::npos);
        EXPECT_NE(p.err.find("again"), std::string::npos);
        EXPECT_NE(p.out.find("first\n"), std::string::npos);
        auto boxes = VeltraneTest::TakeRecordedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, WString("first"));
    }
    ASSERT_EQ(Run("armed = nil calls = nil"), "");
    DrainEvents();
}

// One print to a listener that raises, beside one that prints what it
// sees: the failure is reported once per print, and what listeners print
// goes out without an event of its own (else the echo would echo itself).
TEST_F(PrintScriptTest, AFailingPrintListenerBesideOneThatPrintsIsReportedOncePerPrint)
{
    DrainEvents();
    VeltraneTest::TakeRecordedBoxes();
    std::vector<std::string> errors;
    // Listens only to prove that nothing arrives: a script listener that fails is not reported as
    // a runtime error.
    auto errorListener = Listen(EVENT_ERROR, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        errors.push_back(Core::Utf16ToUtf8(event.text));
        return true;
    });
    // Registrations are never removed: the listeners are disarmed afterwards.
    ASSERT_EQ(Run("armed = true raised = 0 echoed = 0 "
                  "ListenEvent(EVENT_PRINT, nil, function() "
                  "  if armed then raised = raised + 1 error('print listener broke') end end) "
                  "ListenEvent(EVENT_PRINT, nil, function(e) "
                  "  if armed then echoed = echoed + 1 Print('echo: ' .. e.text) end end)"),
              "");
    // Two prints, so that a failure reported only the first time, or more than once per print,
    // would show in the counts.
    Printed p = Capture([] {
        Print("hello");
        Print("again");
    });
    ASSERT_EQ(Run("armed = false"), "");
    // Two calls for two prints: neither the echoed lines nor the printed failures came back to the
    // listeners, and a failure in one listener did not keep the other from running.
    EXPECT_EQ(Eval<int>("raised"), 2);
    EXPECT_EQ(Eval<int>("echoed"), 2);
    // Script errors, not misuse of the engine: no EVENT_ERROR, no box.
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(VeltraneTest::TakeRecordedBoxes().empty());
    // Counts occurrences instead of comparing whole lines, because Lua puts the place of the error
    // in front of its message.
    size_t lines = 0;
    for (size_t at = p.out.find("print listener broke"); at != std::string::npos;
         at = p.out.find("print listener broke", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << p.out;
    for (const char* line : {"echo: hello\n", "hello\n", "echo: again\n", "again\n"})
        EXPECT_NE(p.out.find(line), std::string::npos) << line;
    ASSERT_EQ(Run("armed = nil raised = nil echoed = nil"), "");
    DrainEvents();
}

TEST_F(PrintScriptTest, ScriptRuntimeErrorsAndAssertsBecomeLuaErrors)
{
    // The capture just keeps the reports out of the test log; the checks look at the Lua error
    // each call ends in.
    Capture([&] {
        // Searches for the text instead of comparing it whole, so that what Lua adds around the
        // message does not matter.
        EXPECT_NE(ErrorOf("RuntimeError('from a script')").find("from a script"), std::string::npos);
        EXPECT_NE(ErrorOf("Assert(false)").find("Assert failed."), std::string::npos);
        EXPECT_NE(ErrorOf("Assert(nil, 'no object')").find("no object"), std::string::npos);
        EXPECT_EQ(Run("Assert(true); Assert(Event ~= nil)"), "");
    });
    // The failing calls above left boxes behind, which the next test must not count.
    VeltraneTest::TakeRecordedBoxes();
    DrainEvents();
}

// ---------------------------------------------------------------------------
// Message boxes and console input
// ---------------------------------------------------------------------------

TEST_F(PrintScriptTest, MessageBoxesPassTheirRequestAndMapTheAnswer)
{
    VeltraneTest::TakeRecordedBoxes();
    using Buttons = Platform::MessageBoxButtons;

    Notify("Saved.", "Editor");
    // The answer stays set until it is changed, so it serves both questions that follow.
    VeltraneTest::SetBoxAnswer(1);
    EXPECT_TRUE(Confirm("Overwrite?", "", true));
    EXPECT_EQ(Proceed("Save changes?", "Quit"), 1);
    // Proceed passes on three answers, 1, 0 and -1, where Confirm in C++ gives a boolean.
    VeltraneTest::SetBoxAnswer(-1);
    EXPECT_EQ(Proceed("Save changes?"), -1);
    EXPECT_EQ(Eval<int>("Proceed('Save changes?', 'Quit', true)"), -1);
    VeltraneTest::SetBoxAnswer(0);
    EXPECT_FALSE(Confirm("Overwrite?"));
    EXPECT_EQ(Proceed("Save changes?"), 0);
    EXPECT_EQ(Eval<int>("Confirm('Overwrite?')"), 0) << "0, a true value in Lua, so scripts compare with 1";
    VeltraneTest::SetBoxAnswer(1);
    EXPECT_EQ(Eval<int>("Confirm('Overwrite?')"), 1);
    // Tells the integer 1 from the float 1.0, which an ordinary comparison in Lua treats as equal.
    EXPECT_TRUE(Eval<bool>("math.type(Confirm('Overwrite?')) == 'integer'"));
    Run("Notify('a')");

    auto boxes = VeltraneTest::TakeRecordedBoxes();
    // The eleven boxes are stored in call order, those opened by scripts among them: the first
    // Notify is 0, Confirm with its warning 1, the scripted Proceed 4 and the last Notify 10.
    ASSERT_EQ(boxes.size(), 11u);
    EXPECT_EQ(boxes[10].text, WString("a"));
    EXPECT_TRUE(boxes[10].title.empty());
    EXPECT_EQ(boxes[10].buttons, Buttons::Ok);
    EXPECT_FALSE(boxes[10].warning);
    EXPECT_EQ(boxes[0].text, WString("Saved."));
    EXPECT_EQ(boxes[0].title, WString("Editor"));
    EXPECT_EQ(boxes[0].buttons, Buttons::Ok);
    EXPECT_FALSE(boxes[0].warning);
    EXPECT_EQ(boxes[1].buttons, Buttons::OkCancel);
    EXPECT_TRUE(boxes[1].warning);
    EXPECT_EQ(boxes[2].buttons, Buttons::YesNoCancel);
    EXPECT_EQ(boxes[4].title, WString("Quit"));
    // The third argument of the scripted Proceed sets the warning, just as it does for Confirm in
    // C++.
    EXPECT_TRUE(boxes[4].warning);
    EXPECT_TRUE(boxes[3].title.empty());
}

TEST(Input, ReadsOneLineAfterThePrompt)
{
    std::istringstream typed("first line\nsecond \u00e9\n");
    // Input reads from std::cin, so its buffer is swapped for prepared text and the old one kept
    // for later.
    auto* previous = std::cin.rdbuf(typed.rdbuf());
    Printed p = Capture([] {
        // Without a prompt nothing is printed, which is why the captured output below holds the
        // one prompt alone.
        EXPECT_EQ(Input(), WString("first line"));
        EXPECT_EQ(Input("Name?"), WString(u"second \u00e9"));
        EXPECT_EQ(Input(), WString()) << "the end of input gives an empty line";
    });
    // Put back before the function returns; otherwise std::cin would point to the buffer of a
    // destroyed stream.
    std::cin.rdbuf(previous);
    std::cin.clear();
    EXPECT_EQ(p.out, "Name?\n");
    DrainEvents();
}
