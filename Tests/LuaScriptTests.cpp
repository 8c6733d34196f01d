#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <zip.h>

#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Core/Table.h"
#include "Files/FileSystem.h"
#include "Files/Package.h"
#include "Files/PathText.h"
#include "Scripting/LuaErrors.h"
#include "Scripting/RunScript.h"

using namespace Veltrane;
namespace fs = std::filesystem;

namespace
{
    // Lua cuts chunk names longer than 44 characters in its messages, and a
    // cut name opens no editor: script folders stay short.
    std::string MakeShortFolder()
    {
        // mkdtemp overwrites the six X's in place, so the pattern must be writable. A script's
        // path is then like /tmp/vl-abcdef/main.lua, 23 characters.
        std::string pattern = "/tmp/vl-XXXXXX";
        if (!mkdtemp(pattern.data())) return {};
        return pattern;
    }

    // A folder a death test's case shares with its child: the case runs
    // again in the child, which finds the parent's folder in its
    // environment instead of making a new one.
    std::string SharedFolder(const std::string& tag)
    {
        std::string variable = "VELTRANE_TEST_SCRIPT_FOLDER_" + tag;
        // A "threadsafe" death test starts the program afresh for the child, which inherits the
        // environment and so returns here with the parent's path.
        if (const char* given = std::getenv(variable.c_str())) return given;
        std::string folder = MakeShortFolder();
        setenv(variable.c_str(), folder.c_str(), 1);
        return folder;
    }

    void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string ReadText(const std::string& path)
    {
        // A file that cannot be opened reads as "", which RecordedArguments relies on when the
        // recorder never ran.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The editor stand-in: writes each argument in brackets on its own
    // line to "args.txt" beside itself.
    std::string WriteRecorder(const std::string& folder)
    {
        std::string path = folder + "/rec.sh";
        // The arguments go to args.tmp and are renamed to args.txt once complete, because
        // RecordedArguments takes the mere existence of args.txt as its sign to read.
        WriteText(path, "#!/bin/sh\n"
                        "out=\"$(dirname \"$0\")/args\"\n"
                        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out.tmp\"\n"
                        "mv \"$out.tmp\" \"$out.txt\"\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // What the recorder received, waiting for it to run; empty when it did
    // not run within the time.
    std::string RecordedArguments(const std::string& folder, std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        std::string path = folder + "/args.txt";
        auto end = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(path) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string text = ReadText(path);
        // Makes the next call wait for a new run instead of reading these arguments again.
        fs::remove(path);
        return text;
    }

    std::string Arguments(const std::vector<std::string>& arguments)
    {
        std::string text;
        // Follows the recorder's format, so an argument split at a space would show as two
        // bracketed lines. An empty list gives "", the same as no run at all.
        for (const std::string& argument : arguments) text += "[" + argument + "]\n";
        return text;
    }

    // A compiled chunk of the code, as string.dump makes it.
    std::string Compiled(lua_State* L, const std::string& code)
    {
        std::string bytes;
        luaL_loadstring(L, code.c_str());
        // lua_dump may hand over the chunk in several pieces, so the writer appends; its 0 means
        // go on. The last argument, 0, keeps the debug information.
        lua_dump(
            L,
            [](lua_State*, const void* p, size_t size, void* out) {
                static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
                return 0;
            },
            &bytes, 0);
        lua_pop(L, 1);
        return bytes;
    }

    void SetAge(const std::string& path, int seconds)
    {
        // Decides which of two files is newer without sleeping: age 100 is older than age 10.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    }

    // Runs the script in the folder as the process's only work: a failure
    // ends it inside RunScript, so status 7 means RunScript came back.
    // Standard output joins standard error, where the death test looks.
    [[noreturn]] void RunInFolder(const std::string& folder, const char* script)
    {
        // The death tests expect status 1, so a failed chdir (3) and a script that came back (7)
        // both fail the case.
        if (chdir(folder.c_str()) != 0) std::_Exit(3);
        dup2(2, 1);
        RunScript(WString(script));
        std::exit(7);
    }

    // The folder holds the editor stand-in, named by its settings file.
    std::string ScriptFolderWithRecorder(const std::string& tag)
    {
        std::string folder = SharedFolder(tag);
        // Parent and child both come through here and write the same content. The path goes into
        // the JSON unescaped, so it must hold no quotes or backslashes.
        WriteText(folder + "/Veltrane.json",
                  R"({"project": {"luaErrorCommand": ")" + WriteRecorder(folder) + R"("}})");
        return folder;
    }

    void RemoveSharedFolder(const std::string& tag, const std::string& folder)
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        // Otherwise a repeat of the case in the same process would get the deleted folder's path
        // from SharedFolder.
        unsetenv(("VELTRANE_TEST_SCRIPT_FOLDER_" + tag).c_str());
    }

    testing::Matcher<const std::string&> InOrder(std::vector<std::string> parts)
    {
        return testing::Truly([parts](const std::string& output) {
            size_t at = 0;
            for (const std::string& part : parts)
            {
                // Each search starts after the last match, so "a" then "b" fits "a x b" but not "b
                // a"; other text may stand between.
                at = output.find(part, at);
                if (at == std::string::npos) return false;
                at += part.size();
            }
            return true;
        });
    }

    // A short temporary folder as the working folder of the case.
    class ScriptFolder : public VeltraneTest::LuaTest
    {
    protected:
        std::string folder;
        fs::path previous;

        void SetUp() override
        {
            LuaTest::SetUp();
            folder = MakeShortFolder();
            ASSERT_FALSE(folder.empty());
            previous = fs::current_path();
            fs::current_path(folder);
        }
        void TearDown() override
        {
            // Comes before the removal, so that the process does not stay in a deleted working
            // folder.
            fs::current_path(previous);
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            VeltraneTest::TakeRecordedBoxes();
            VeltraneTest::DrainEvents();
            LuaTest::TearDown();
        }

        std::string Path(const std::string& name) const { return folder + "/" + name; }
    };

    void MakeZip(const std::string& path, const std::string& name, const std::string& data)
    {
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_TRUE(archive);
        // The 0 leaves the bytes with the caller. libzip reads them in zip_close, so `data` must
        // live until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
        ASSERT_EQ(zip_close(archive), 0);
    }
}

TEST_F(ScriptFolder, RunScriptResolvesTheFileAndItsCompiledTwin)
{
    // The three return values are there for the stack check in the loop below.
    auto script = [](const char* name) { return std::string("ran = '") + name + "'; return 1, 2, 3"; };
    WriteText(Path("Cap.lua"), script("Cap"));
    WriteText(Path("src.lua"), script("src source"));
    WriteText(Path("src.luac"), Compiled(L, script("src compiled")));
    // The compiled twin is 90 seconds newer than its source and should run; the "old" pair has the
    // ages swapped, so there the source should run.
    SetAge(Path("src.lua"), 100);
    SetAge(Path("src.luac"), 10);
    WriteText(Path("old.lua"), script("old source"));
    WriteText(Path("old.luac"), Compiled(L, script("old compiled")));
    SetAge(Path("old.lua"), 10);
    SetAge(Path("old.luac"), 100);
    // A newer twin that only a mounted package holds.
    WriteText(Path("pk.lua"), script("pk source"));
    SetAge(Path("pk.lua"), 1000);
    MakeZip(Path("pak.zip"), "pk.luac", Compiled(L, script("pk compiled")));
    auto package = LoadPackage(WString(Path("pak.zip")), LOAD_QUIET);
    ASSERT_TRUE(package);
    ASSERT_EQ(FileType(WString("pk.luac")), 1);
    // Shows that the packaged twin is visible and newer than its source. Without that, the pk.lua
    // case could pass because the twin was never seen, not because it was passed over.
    ASSERT_GT(FileTime(WString("pk.luac")), FileTime(WString("pk.lua")));

    struct Case
    {
        const char* path;
        bool result;
        const char* ran; // "" when nothing ran
        std::string printed;
    };
    // The printed name shows which file was picked: "cap.LUA" reports the spelling on disk,
    // Cap.lua, and "src.lua" reports src.luac. The packaged twin runs when it is named outright.
    const Case cases[] = {
        {"cap.LUA", true, "Cap", "Running script \"Cap.lua\"\n"},
        {"nope.lua", false, "", "Error: Failed to read file \"nope.lua\".\n"},
        {"src.lua", true, "src compiled", "Running script \"src.luac\"\n"},
        {"old.lua", true, "old source", "Running script \"old.lua\"\n"},
        {"pk.lua", true, "pk source", "Running script \"pk.lua\"\n"},
        {"pk.luac", true, "pk compiled", "Running script \"pk.luac\"\n"},
        {"https://example.com/web.lua", false, "", "Error: Failed to read file \"https://example.com/web.lua\".\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(Run("ran = ''"), "");
        int top = GetLuaStackSize();
        testing::internal::CaptureStdout();
        bool result = RunScript(WString(c.path));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(Eval<std::string>("ran"), c.ran);
        EXPECT_EQ(GetLuaStackSize(), top) << "the script's results are dropped";
    }

    // Every call runs the script again.
    WriteText(Path("twice.lua"), "count = (count or 0) + 1");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(RunScript(WString("twice.lua")));
    EXPECT_TRUE(RunScript(WString("twice.lua")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Eval<int>("count"), 2);
    ASSERT_EQ(Run("ran = nil; count = nil"), "");
}

TEST(LuaScriptDeathTest, OtherExtensionsAreRefusedWithoutMakingTheState)
{
    // The fresh process this style gives the child holds no Lua state left by an earlier test,
    // which the last condition depends on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            bool result = RunScript(WString("a.txt"));
            std::string printed = testing::internal::GetCapturedStdout();
            std::exit(!result && printed.empty() && !Core::ExistingLuaState() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(ScriptFolder, ImportRunsEachFileOnceUnderAnySpelling)
{
    WriteText(Path("b.lua"), "bcount = (bcount or 0) + 1");
    // The file imports itself while still running, so import must note it before running it;
    // noting it afterwards would recurse without end.
    WriteText(Path("self.lua"), "selfcount = (selfcount or 0) + 1; import('self.lua')");
    testing::internal::CaptureStdout();
    for (const char* spelling : {"b.lua", "./b.lua", "B.LUA"}) EXPECT_TRUE(import(WString(spelling))) << spelling;
    EXPECT_TRUE(Eval<bool>("import('" + folder + "/b.lua')"));
    EXPECT_EQ(Run("import('self.lua')"), "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Eval<int>("bcount"), 1);
    EXPECT_EQ(Eval<int>("selfcount"), 1);

    testing::internal::CaptureStdout();
    // pcall gives false and then the message, and select(2, ...) keeps the message: a failed
    // import raises a Lua error.
    std::string error = Eval<std::string>("select(2, pcall(import, 'nope.lua'))");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "Failed to import file \"nope.lua\".");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Eval<int>("select('#', RunScript('b.lua'))"), 0) << "RunScript gives scripts nothing back";
    testing::internal::GetCapturedStdout();
    // The RunScript call above ran b.lua again although it was already imported, so the count goes
    // from 1 to 2.
    EXPECT_EQ(Eval<int>("bcount"), 2);
    ASSERT_EQ(Run("bcount = nil; selfcount = nil"), "");
}

TEST(LuaScriptDeathTest, ASyntaxErrorOpensTheEditorAtItsLineAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string folder = ScriptFolderWithRecorder("syntax");
    WriteText(folder + "/main.lua", "x = 1\ny = 2\nz = = 3\n");
    std::string name = "[string \"" + folder + "/main.lua\"]:3:";
    EXPECT_EXIT(RunInFolder(folder, "main.lua"), testing::ExitedWithCode(1),
                InOrder({"\nsol: syntax error: " + name, "\nError: Sol: syntax error: " + name + " unexpected symbol"}));
    EXPECT_EQ(RecordedArguments(folder), Arguments({"-g", folder + "/main.lua:3", AppDir().ToUtf8()}));
    RemoveSharedFolder("syntax", folder);
}

TEST(LuaScriptDeathTest, ARuntimeErrorOpensTheEditorAtItsLineAndPrintsTheLastTracebackLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string folder = ScriptFolderWithRecorder("runtime");
    WriteText(folder + "/main.lua", "local a = 1\nerror('boom')\n");
    std::string name = "[string \"" + folder + "/main.lua\"]";
    // The line after "Error: " repeats the traceback's last line without its tab, not the message
    // with "boom".
    EXPECT_EXIT(RunInFolder(folder, "main.lua"), testing::ExitedWithCode(1),
                InOrder({"sol: runtime error: " + name + ":2: boom\nstack traceback:\n",
                         "\t" + name + ":2: in main chunk\nError: " + name + ":2: in main chunk\n"}));
    EXPECT_EQ(RecordedArguments(folder), Arguments({"-g", folder + "/main.lua:2", AppDir().ToUtf8()}));
    RemoveSharedFolder("runtime", folder);
}

TEST(LuaScriptDeathTest, ASourceFileHoldingACompiledChunkIsASyntaxError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string folder = ScriptFolderWithRecorder("binary");
    {
        // A bare state compiles the chunk and is closed before the death test. The .lua name is
        // the point: under it the bytes are loaded as text and refused, while src.luac in the case
        // above runs.
        lua_State* L = luaL_newstate();
        WriteText(folder + "/bin.lua", Compiled(L, "ran = true"));
        lua_close(L);
    }
    EXPECT_EXIT(RunInFolder(folder, "bin.lua"), testing::ExitedWithCode(1),
                InOrder({"Error: Sol: syntax error: attempt to load a binary chunk (mode is 't')"}));
    RemoveSharedFolder("binary", folder);
}

TEST_F(ScriptFolder, ReportLuaErrorFindsFileAndLineAndPassesThemAsWholeArguments)
{
    Core::GameEngine* engine = Core::GameEngine::Get();
    quorvell::table saved = engine->settings;
    std::string recorder = WriteRecorder(folder);
    std::string appDir = AppDir().ToUtf8();
    // The files must exist, as the "a missing file" case starts no editor, but they can be empty:
    // the error comes in as text.
    for (const char* name : {"a.lua", "a b $(touch p).lua", "$CurrentLine.lua"}) WriteText(Path(name), "");
    const std::string sol3 = "[sol3] An error occurred and has been passed to an error handler: ";
    ASSERT_EQ(sol3.size(), 66u);

    struct Case
    {
        const char* name;
        std::string text;
        std::string command;
        std::string arguments; // "" when no editor starts
        std::string error;
    };
    const std::string a = "[string \"" + Path("a.lua") + "\"]";
    // Without a line number the editor gets ":0". A text with a traceback reports its last line,
    // "[C]: in ?"; the others report the text itself, with "sol:" turned into "Sol:". A path with
    // spaces and $(...) must arrive as one argument, and $CurrentLine in a name must stay as it
    // stands.
    const Case cases[] = {
        {"a drive-letter chunk names no file here", "sol: syntax error: [string \"C:\\game\\main.lua\"]:3: unexpected symbol",
         recorder, "", "Error: Sol: syntax error: [string \"C:\\game\\main.lua\"]:3: unexpected symbol"},
        {"an empty command", "sol: runtime error: " + a + ":5: bad", "", "", "Error: Sol: runtime error: " + a + ":5: bad"},
        {"a missing file", "[string \"" + Path("gone.lua") + "\"]:1: x", recorder, "",
         "Error: [string \"" + Path("gone.lua") + "\"]:1: x"},
        {"no line after the name", a + " went wrong", recorder, Arguments({"-g", Path("a.lua") + ":0", appDir}),
         "Error: " + a + " went wrong"},
        {"the handler's prefix", sol3 + "sol: runtime error: " + a + ":4: bad\nstack traceback:\n\t[C]: in ?", recorder,
         Arguments({"-g", Path("a.lua") + ":4", appDir}), "Error: [C]: in ?"},
        {"a name a shell would run", "[string \"" + Path("a b $(touch p).lua") + "\"]:1: x", recorder,
         Arguments({"-g", Path("a b $(touch p).lua") + ":1", appDir}), "Error: [string \"" + Path("a b $(touch p).lua") + "\"]:1: x"},
        {"a placeholder in the name", "[string \"" + Path("$CurrentLine.lua") + "\"]:7: x", recorder,
         Arguments({"-g", Path("$CurrentLine.lua") + ":7", appDir}), "Error: [string \"" + Path("$CurrentLine.lua") + "\"]:7: x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine->settings["luaErrorCommand"] = c.command;
        testing::internal::CaptureStdout();
        ReportLuaError(String(c.text));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, c.text + "\n" + c.error + "\n");
        // Where no editor is expected the wait runs to its end, so it is short; otherwise it stops
        // as soon as args.txt appears.
        auto wait = c.arguments.empty() ? std::chrono::milliseconds(300) : std::chrono::milliseconds(10000);
        EXPECT_EQ(RecordedArguments(folder, wait), c.arguments);
    }
    engine->settings = saved;
    // Had a shell expanded $(touch p), a file p would now exist.
    EXPECT_FALSE(fs::exists(Path("p")));
    EXPECT_FALSE(fs::exists(fs::current_path() / "p"));

    // The line is the number after the quoted name, whatever colons the name holds.
    struct Place
    {
        const char* text;
        const char* file;
        int line;
    };
    for (const Place& p : {Place{"[string \"C:\\game\\main.lua\"]:3: x", "C:\\game\\main.lua", 3},
                           Place{"sol: runtime error: [string \"/g/m.lua\"]:12: x", "/g/m.lua", 12},
                           Place{"only: one colon", "", 0}, Place{"no colon at all", "", 0},
                           Place{"[string \"/g/m.lua\"]: 5", "/g/m.lua", 0}, Place{"[string /g/m.lua]:5:", "", 0}})
    {
        Core::LuaErrorPlace place = Core::ParseLuaError(String(p.text));
        EXPECT_EQ(place.file, String(p.file)) << p.text;
        EXPECT_EQ(place.line, p.line) << p.text;
    }
}
