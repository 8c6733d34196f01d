/*
 * Tests the system services through their C++ functions and their Lua bindings: clock and sleep,
 * UUIDs, memory use, shell commands, starting programs, file and folder pickers, and the debugger
 * check. DialogRecorder stands in for the program runner: it keeps the command line it was given
 * and returns a set answer, so picker tests need no desktop. RunFile is tested with small shell
 * scripts that write down how they were called.
 */
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Files/PathText.h"
#include "Core/Time.h"
#include "Files/SystemServices.h"
#include "Platform/System.h"

using namespace Veltrane;
using VeltraneTest::ScopedEnvironment;
using VeltraneTest::ScopedWorkingFolder;
using VeltraneTest::TempFolder;

namespace systests
{
    std::string Utf8(const WString& text) { return text.ToUtf8(); }

    double MillisecondsOf(const std::function<void()>& work)
    {
        auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Stands in for the picker program: records its command line and answers.
    struct DialogRecorder
    {
        // The runner is set as a plain function pointer with no object behind it, so the record
        // and the reply are static. Two recorders alive at once would share them, and the end of
        // either would take the hook away from both.
        static inline std::vector<std::string> arguments;
        static inline std::string answer;
        static inline int status = 0;

        static int Run(const std::vector<std::string>& args, std::string& output)
        {
            arguments = args;
            output = answer;
            return status;
        }

        // Clearing the arguments keeps a test from matching a command line left by an earlier
        // recorder.
        DialogRecorder(std::string reply, int exitCode = 0)
        {
            arguments.clear();
            answer = std::move(reply);
            status = exitCode;
            Core::SetDialogRunner(&Run);
        }
        ~DialogRecorder() { Core::SetDialogRunner(nullptr); }
    };

    // Waits (up to a few seconds) for a file a child process writes.
    bool WaitForFile(const std::string& path)
    {
        // 500 tries of 10 ms make about five seconds. An empty file counts as not yet written,
        // since a shell creates it before writing to it.
        for (int i = 0; i < 500; ++i)
        {
            if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
}
using systests::Utf8;

TEST(Time, SleepWaitsAtLeastTheTime)
{
    double slept = systests::MillisecondsOf([] { Sleep(50); });
    EXPECT_GE(slept, 50.0);
    EXPECT_LT(slept, 1000.0);
    for (int ms : {0, -5, -1000000})
        EXPECT_LT(systests::MillisecondsOf([ms] { Sleep(ms); }), 50.0) << ms;
}

TEST(Time, MillisecsCountsMilliseconds)
{
    uint64_t first = Millisecs();
    Sleep(100);
    uint64_t second = Millisecs();
    EXPECT_GE(second - first, 99u); // whole milliseconds, rounded
    EXPECT_LT(second - first, 1000u);

    // Every thread reads the one clock.
    uint64_t fromThread = 0;
    std::thread([&] { fromThread = Millisecs(); }).join();
    EXPECT_GE(fromThread, second);
    EXPECT_LT(fromThread - second, 1000u);
}

TEST(SystemServices, UuidsAreNewEachTime)
{
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
    {
        String id = Uuid();
        ASSERT_EQ(id.size(), 36u);
        ASSERT_TRUE(std::regex_match(std::string(id), form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 1000 shows that no id came twice.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(SystemServices, MemoryUsageFollowsTouchedMemory)
{
    uint64_t before = GetMemoryUsage();
    EXPECT_GT(before, 0u);
    // Filling with 1 writes to every page, so the 64 MiB are touched and not just reserved. Half
    // of that, 32 MiB, must show up as growth, which leaves room for memory given back meanwhile.
    std::vector<char> block(64 << 20, 1);
    uint64_t during = GetMemoryUsage();
    EXPECT_GE(during, before + (32u << 20)) << static_cast<int>(block[12345]);
}

TEST(SystemServices, CommandReturnsTheExitStatus)
{
    TempFolder temp;
    // Commands inherit the working folder, so the relative made.txt lands in the temporary folder.
    ScopedWorkingFolder cd(temp.Path());
    EXPECT_EQ(Command(WString(u"exit 3")), 3);
    EXPECT_EQ(Command(WString(u"true && exit 7")), 7);
    EXPECT_EQ(Command(WString(u"printf 'x' > made.txt")), 0); // a shell command line
    EXPECT_EQ(temp.Read("made.txt"), "x");
    // 127 is the shell's own status for a command it can't find; the redirect hides its message.
    EXPECT_EQ(Command(WString(u"no-such-program-here 2>/dev/null")), 127);
}

TEST(Dialogs, FilterTextBecomesNamesAndPatterns)
{
    auto pairs = Core::ParseFileFilter(WString(u"Images:png,jpg;Models:mdl"));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(Utf8(pairs[0].first), "Images");
    EXPECT_EQ(Utf8(pairs[0].second), "*.png;*.jpg");
    EXPECT_EQ(Utf8(pairs[1].first), "Models");
    EXPECT_EQ(Utf8(pairs[1].second), "*.mdl");

    pairs = Core::ParseFileFilter(WString(u"All Files:*"));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(Utf8(pairs[0].second), "*.*");
    // Text without a colon still gives one pair, with the bare pattern *. for want of an
    // extension.
    pairs = Core::ParseFileFilter(WString(u"Plain"));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(Utf8(pairs[0].second), "*.");
    EXPECT_TRUE(Core::ParseFileFilter(WString()).empty());
}

TEST(Dialogs, SavedNamesGetTheFilterExtension)
{
    struct Case
    {
        const char* path;
        const char* filter;
        // Zero-based: 1 in the fifth case picks Models and adds its first extension, mdl. An index
        // past the end, like 3 with one filter, leaves the path as it is.
        int selected;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/u/shot", "Images:png,jpg", 0, "/home/u/shot.png"},
        {"/home/u/shot.jpg", "Images:png,jpg", 0, "/home/u/shot.jpg"},
        {"/home/u/shot", "All Files:*", 0, "/home/u/shot"},
        {"/home/my.docs/shot", "Images:png", 0, "/home/my.docs/shot"}, // any dot counts
        {"/home/u/shot", "Images:png;Models:mdl,obj", 1, "/home/u/shot.mdl"},
        {"/home/u/shot", "Images:png", 3, "/home/u/shot"},
        {"/home/u/shot", "Images:", 0, "/home/u/shot"},
        {"/home/u/shot", "Images", 0, "/home/u/shot"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(Core::AppendFilterExtension(WString(c.path), WString(c.filter), c.selected)), c.expected)
            << c.path << " " << c.filter;
}

TEST(Dialogs, RequestFileRunsThePickerWithArguments)
{
    TempFolder temp;
    ScopedWorkingFolder cd(temp.Path());
    {
        // The newline the picker prints after the path must be gone before an extension is added:
        // filter 1 turns the answer into /home/u/shot.mdl.
        systests::DialogRecorder picker("/home/u/shot\n");
        WString chosen = RequestFile(WString(u"Save Image"), WString(u"pics/last.png"), WString(u"Images:png,jpg;Models:mdl"), 1, true);
        EXPECT_EQ(Utf8(chosen), "/home/u/shot.mdl");
        EXPECT_EQ(Core::GetSelectedFilter(), 1);
        // The chosen filter is listed first, so Models comes before Images, and a relative path
        // with a folder in it is completed from the working folder. The patterns are joined by
        // spaces, not by the semicolons of ParseFileFilter.
        const std::vector<std::string> expected = {
            "zenity", "--file-selection", "--title=Save Image", "--save", "--confirm-overwrite",
            "--filename=" + temp.Path() + "/pics/last.png",
            "--file-filter=Models | *.mdl", "--file-filter=Images | *.png *.jpg"};
        EXPECT_EQ(picker.arguments, expected);
    }
    {
        // Open mode returns the path unchanged; a bare file name stays bare.
        systests::DialogRecorder picker("/home/u/noext\n");
        EXPECT_EQ(Utf8(RequestFile(WString(u"Open File"), WString(u"name.txt"))), "/home/u/noext");
        const std::vector<std::string> expected = {"zenity", "--file-selection", "--title=Open File", "--filename=name.txt",
                                                   "--file-filter=All Files | *"};
        EXPECT_EQ(picker.arguments, expected);
    }
    {
        // Status 1 with no output stands for a dialog closed without a choice.
        systests::DialogRecorder cancelled("", 1);
        EXPECT_EQ(Utf8(RequestFile()), "");
    }
    {
        systests::DialogRecorder missing("", -1); // no picker installed
        EXPECT_EQ(Utf8(RequestDir()), "");
    }
}

TEST(Dialogs, RequestDirStartsAtTheGivenFolder)
{
    systests::DialogRecorder picker("/data/maps/chosen\n");
    // The backslash in the start folder is expected to reach the picker as a slash.
    EXPECT_EQ(Utf8(RequestDir(WString(u"Pick"), WString(u"/data\\maps"))), "/data/maps/chosen");
    const std::vector<std::string> expected = {"zenity", "--file-selection", "--directory", "--title=Pick",
                                               "--filename=/data/maps"};
    EXPECT_EQ(picker.arguments, expected);
}

TEST(SystemServices, RunFileStartsProgramsWithArgumentsInTheirFolder)
{
    TempFolder temp;
    // The script writes to a temporary name and renames it at the end, so the wait below can't see
    // a half-written out.txt. Its first line is the working folder, then one bracketed line for
    // each argument.
    std::string script = temp.Write("bin dir/tool.sh", "#!/bin/sh\n"
                                                        "out=\"$PWD/out.txt.tmp\"\n"
                                                        "pwd > \"$out\"\n"
                                                        "for a in \"$@\"; do echo \"[$a]\" >> \"$out\"; done\n"
                                                        "mv \"$out\" \"$PWD/out.txt\"\n");
    // The kernel needs the execute bit to start a script by its #! line.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    // The quotes keep two three together as one argument, while ;touch stays plain text. A shell
    // would have run touch and made the file gotcha, which is checked for below.
    EXPECT_TRUE(RunFile(WString(script), WString(u"one \"two three\" ;touch gotcha")));
    ASSERT_TRUE(systests::WaitForFile(temp / "bin dir/out.txt"));
    EXPECT_EQ(temp.Read("bin dir/out.txt"), temp / "bin dir" + "\n[one]\n[two three]\n[;touch]\n[gotcha]\n");
    EXPECT_FALSE(temp.Exists("bin dir/gotcha"));

    EXPECT_FALSE(RunFile(temp.W("missing.sh")));
    EXPECT_FALSE(RunFile(WString(u"no-such-program-anywhere")));
    EXPECT_FALSE(OpenDir(temp.W("missing")));
    EXPECT_FALSE(OpenDir(WString(u"/..")));
}

TEST(SystemServices, DesktopOpenerMissingMeansFailure)
{
    TempFolder temp;
    temp.Write("doc.txt", "text");
    // PATH then names just a folder that was never created, so a search finds no program there.
    ScopedEnvironment path("PATH", temp / "empty-bin"); // no xdg-open to be found
    EXPECT_FALSE(OpenDir(temp.W()));
    EXPECT_FALSE(OpenDir(temp.W("doc.txt")));
    EXPECT_FALSE(RunFile(temp.W("doc.txt")));
}

using SystemScriptTest = VeltraneTest::LuaTest;

TEST_F(SystemScriptTest, SystemGlobals)
{
    EXPECT_EQ(Eval<int>("#Uuid()"), 36);
    EXPECT_TRUE(std::regex_match(Eval<std::string>("Uuid()"),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_TRUE(Eval<bool>("Uuid() ~= Uuid()"));
    EXPECT_TRUE(Eval<bool>("math.type(Millisecs()) == 'integer'"));
    EXPECT_LE(Eval<double>("CurrentTime() - Millisecs()"), 1.0);
    EXPECT_GE(Eval<double>("Millisecs() - CurrentTime()"), 0.0) << "both read the same clock";
    EXPECT_GT(Eval<double>("GetMemoryUsage()"), 0);
    EXPECT_TRUE(Eval<bool>("math.type(GetMemoryUsage()) == 'integer'"));
    EXPECT_EQ(Run("local t = Millisecs(); Sleep(20); assert(Millisecs() - t >= 19)"), "");
    EXPECT_EQ(Run("local t = Millisecs(); Sleep(50); local d = Millisecs() - t; assert(d >= 45, d)"), "");
    EXPECT_EQ(Run("local d = GetDisplays(); assert(type(d) == 'table'); for i, v in ipairs(d) do assert(v ~= nil) end"),
              "");
    // Nothing is attached, so the request passes without a signal.
    EXPECT_EQ(Run("DebugBreak()"), "");

    // The exit status comes back; the output lands in a stream, and a
    // second argument that is no stream counts as none.
    EXPECT_EQ(Run(R"(
        local s = CreateBufferStream()
        assert(Command('printf hello; exit 3', s) == 3, 'status')
        local text = s:ReadString()
        assert(text == 'hello', text)
        assert(Command('printf hello; exit 4', 5) == 4, 'a number is no stream')
        assert(Command('exit 0') == 0)
    )"), "");

    systests::DialogRecorder picker("/x/y\n");
    // With an empty start path there is no --filename argument, so the filter lands at index 5,
    // after the title, --save and --confirm-overwrite.
    EXPECT_EQ(Eval<std::string>("RequestFile('T', '', 'Images:png;Models:mdl', 1, true)"), "/x/y.png");
    EXPECT_EQ(picker.arguments[5], "--file-filter=Images | *.png"); // 1 in scripts is the first filter
    EXPECT_EQ(Eval<std::string>("RequestFile('T', '', 'Images:png;Models:mdl', 2, true)"), "/x/y.mdl");
    EXPECT_EQ(picker.arguments[5], "--file-filter=Models | *.mdl");
    EXPECT_EQ(Eval<std::string>("RequestFile()"), "/x/y");
    const std::vector<std::string> openFile = {"zenity", "--file-selection", "--title=Open File",
                                               "--file-filter=All Files | *"};
    EXPECT_EQ(picker.arguments, openFile);
    EXPECT_EQ(Eval<std::string>("RequestDir()"), "/x/y");
    EXPECT_EQ(picker.arguments[3], "--title=Open Folder");
}

TEST_F(SystemScriptTest, PickersCancelledOrMissingGiveEmptyText)
{
    {
        systests::DialogRecorder cancelled("", 1);
        // The suggested a.txt and /tmp must not come back as if they had been chosen.
        EXPECT_EQ(Eval<std::string>("RequestFile('T', 'a.txt', 'Text:txt', 1)"), "");
        EXPECT_EQ(Eval<std::string>("RequestDir('T', '/tmp')"), "");
    }
    // The real runner, with no picker program to be found.
    TempFolder temp;
    ScopedEnvironment path("PATH", temp / "empty-bin");
    Core::SetDialogRunner(nullptr);
    EXPECT_EQ(Eval<std::string>("RequestFile()"), "");
    EXPECT_EQ(Eval<std::string>("RequestDir()"), "");
}

TEST(SystemServices, ABreakpointWaitsForATracer)
{
    struct Case
    {
        const char* status;
        long tracer;
    };
    // The number is taken from the line that begins with TracerPid:, so NotTracerPid: 5 gives 0. A
    // missing line or empty text also gives 0, and the last line needs no newline, as the 77
    // shows.
    const Case cases[] = {
        {"Name:\tveltrane\nState:\tR (running)\nTracerPid:\t0\nUid:\t1000\n", 0},
        {"Name:\tveltrane\nTracerPid:\t4321\nUid:\t1000\n", 4321},
        {"TracerPid:\t77", 77},
        {"Name:\tveltrane\nUid:\t1000\n", 0},
        {"", 0},
        {"NotTracerPid:\t5\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform::TracerPid(c.status), c.tracer) << c.status;
    // This process has no tracer (unless a debugger runs the tests), so
    // the request returns instead of ending it with the signal.
    DebugBreak();
}

TEST(SystemScriptDeathTest, InputReadsTheFirstLineOfStandardInput)
{
    // The threadsafe style runs the test program afresh for the child instead of going on from a
    // bare fork, so other threads' locks can't be left held. The child writes a file, rewinds it
    // and makes it descriptor 0 before Lua reads. Its verdict travels as the exit status, since a
    // failed expectation in the child would not reach the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process whose standard input is a file.
    EXPECT_EXIT(
        {
            FILE* typed = std::tmpfile();
            std::fputs("first line\nsecond line\n", typed);
            std::rewind(typed);
            dup2(fileno(typed), 0);
            lua_State* L = GetLuaState();
            bool ok = luaL_dostring(L, "return Input('Name? ')") == LUA_OK && lua_isstring(L, -1) &&
                      std::string(lua_tostring(L, -1)) == "first line";
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SystemScriptTest, RunFilePassesItsParameterTextAsArguments)
{
    TempFolder temp;
    // The first line is the argument count, which tells no arguments from one empty one: an empty
    // parameter text must give 0, not 1 and a pair of brackets.
    std::string recorder = temp.Write("recorder.sh", "#!/bin/sh\n"
                                                    "out=\"$PWD/args.txt\"\n"
                                                    "echo \"$#\" > \"$out.tmp\"\n"
                                                    "for a in \"$@\"; do echo \"[$a]\" >> \"$out.tmp\"; done\n"
                                                    "mv \"$out.tmp\" \"$out\"\n");
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    struct Case
    {
        std::string call;
        std::string recorded;
    };
    const Case cases[] = {
        {"RunFile('" + recorder + "', 'a \"b c\"')", "2\n[a]\n[b c]\n"},
        {"RunFile('" + recorder + "')", "0\n"},
        {"RunFile('" + recorder + "', '')", "0\n"},
    };
    for (const Case& c : cases)
    {
        // The last case's file must go first, or the wait would end at once and the old record
        // would be read as this case's.
        std::filesystem::remove(temp / "args.txt");
        EXPECT_TRUE(Eval<bool>(c.call)) << c.call;
        ASSERT_TRUE(systests::WaitForFile(temp / "args.txt")) << c.call;
        EXPECT_EQ(temp.Read("args.txt"), c.recorded) << c.call;
    }
    EXPECT_FALSE(Eval<bool>("RunFile('" + temp / "missing.sh" + "')"));
}
