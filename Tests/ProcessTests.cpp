/*
 * Starts a helper program as a child process and checks what the process object and its input,
 * output and error streams report while the child runs, after Wait and after Close. The usual path
 * is CreateProcess, input through writestream, Wait for the exit code, then reading readstream and
 * errorstream. Tests that could hang put a Watchdog on the child's process id. The last tests
 * check how a command line text is split into arguments, and use the same process object from a
 * Lua script.
 */
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "Files/Buffer.h"
#include "Files/PipeStream.h"
#include "Files/Process.h"
#include "LuaTestSupport.h"
#include "Platform/Process.h"

using namespace Veltrane;
using VeltraneTest::ErrorText;

namespace processtests
{
    const WString ChildHelper(VELTRANE_CHILD_HELPER);

    std::string ReadAll(const std::shared_ptr<PipeStream>& stream)
    {
        std::string text(stream->GetSize() - stream->GetPosition(), '\0');
        stream->Read(text.data(), text.size());
        return text;
    }

    // Kills the child when the test has not finished with it in time, so a
    // hang shows up as a failure instead of a stuck test run.
    class Watchdog
    {
    public:
        // Polls every 20 ms instead of sleeping for the whole limit, so that the join in the
        // destructor is short. Only the destructor sets done, so the limit covers the object's
        // whole scope, not just a call to Wait.
        Watchdog(int64_t pid, std::chrono::seconds limit)
            : thread([this, pid, limit] {
                  auto end = std::chrono::steady_clock::now() + limit;
                  while (!done && std::chrono::steady_clock::now() < end)
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  if (!done)
                  {
                      // Set before the kill, because the kill is what lets a stalled Wait return,
                      // and Fired is asked right after that.
                      fired = true;
                      kill(static_cast<pid_t>(pid), SIGKILL);
                  }
              })
        {
        }
        ~Watchdog()
        {
            done = true;
            thread.join();
        }
        bool Fired() const { return fired; }

    private:
        // Declared before the thread: members are initialised in declaration order, and the thread
        // reads done as soon as it starts.
        std::atomic<bool> done{false}, fired{false};
        std::thread thread;
    };
}
using namespace processtests;

TEST(ProcessTests, ProgramsThatCannotStartGiveNull)
{
    VeltraneTest::TempFolder folder;
    folder.Write("not-a-program.txt", "text");
    EXPECT_EQ(CreateProcess(folder.W("missing")), nullptr);
    EXPECT_EQ(CreateProcess(folder.W()), nullptr);                       // a folder
    EXPECT_EQ(CreateProcess(folder.W("not-a-program.txt")), nullptr);    // not executable
    EXPECT_EQ(CreateProcess(WString()), nullptr);
    // No search in $PATH: a bare name is a path in the working folder.
    EXPECT_EQ(CreateProcess(WString("true")), nullptr);
}

TEST(ProcessTests, OutputSizeAndLineAfterWait)
{
    // The crlf case has 5 + 2 = 7 bytes yet gives the same line: ReadLine drops the line end but
    // also consumes it, so Eof holds right after. In the plain case the end of the data ends the
    // line.
    struct Case
    {
        const char* arguments;
        uint64_t size;
    } cases[] = {{"letters", 5}, {"letters crlf", 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        auto process = CreateProcess(ChildHelper, WString(c.arguments));
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(process->path, ChildHelper);
        EXPECT_EQ(process->Wait(), 0);
        EXPECT_EQ(process->GetStatus(), PROCESS_FINISHED);
        EXPECT_EQ(process->readstream->GetSize(), c.size);
        EXPECT_EQ(process->readstream->ReadLine(), "abcde");
        EXPECT_TRUE(process->readstream->Eof());
        EXPECT_EQ(process->errorstream->GetSize(), 0u);
    }
}

TEST(ProcessTests, ExitCodesAndStandardError)
{
    auto process = CreateProcess(ChildHelper, WString("exit 7"));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->Wait(), 7);
    EXPECT_EQ(process->Wait(), 7); // the code stays readable until Close
    // Close hands out the code once and then forgets it, so the later Close and Wait both give 0.
    EXPECT_EQ(process->Close(), 7);
    EXPECT_EQ(process->Close(), 0);
    EXPECT_EQ(process->Wait(), 0);

    auto errors = CreateProcess(ChildHelper, WString("stderr"));
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors->Wait(), 0);
    EXPECT_EQ(ReadAll(errors->errorstream), "oops");
    EXPECT_EQ(errors->readstream->GetSize(), 0u);
}

TEST(ProcessTests, InputIsEchoedOnceItIsClosed)
{
    auto process = CreateProcess(ChildHelper, WString("echo"));
    ASSERT_NE(process, nullptr);
    Watchdog watchdog(process->GetHandle(), std::chrono::seconds(30));
    process->writestream->WriteLine("hello child");
    process->writestream->WriteString("second", false);
    // Has to come before Wait. The child ends when its input does, so with the pipe still open
    // each side would wait for the other until the watchdog steps in.
    process->writestream->Close();
    EXPECT_EQ(process->Wait(), 0);
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(process->readstream->ReadLine(), "hello child");
    EXPECT_EQ(process->readstream->ReadLine(), "second");
    // Writing after the pipe was closed writes nothing.
    EXPECT_EQ(process->writestream->Write("x", 1), 0u);
}

TEST(ProcessTests, ReadsNeverWaitForASilentChild)
{
    auto process = CreateProcess(ChildHelper, WString("sleep"));
    ASSERT_NE(process, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(process->GetStatus(), PROCESS_RUNNING);
    EXPECT_GT(process->GetHandle(), 0);
    // With nothing sent, reads give 0 or empty text at once. Eof is true although the child still
    // runs: it means no data at the moment, not the end of the output.
    EXPECT_EQ(process->readstream->ReadInt(), 0);
    EXPECT_EQ(process->readstream->ReadLine(), "");
    EXPECT_TRUE(process->readstream->Eof());
    EXPECT_EQ(process->errorstream->ReadString(), "");

    // A running child is ended; Close reports 0 for it.
    EXPECT_EQ(process->Close(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(process->GetStatus(), PROCESS_FINISHED);
    EXPECT_EQ(process->GetHandle(), -1);
    EXPECT_EQ(process->Wait(), 0);
    EXPECT_EQ(process->writestream->Write("x", 1), 0u);
}

TEST(ProcessTests, WaitDrainsAChildThatWritesMoreThanAPipeHolds)
{
    // 1 MiB, far beyond the 64 KiB a Linux pipe holds by default. Standard error gets a quarter of
    // it, 262144 bytes, so draining just one of the two pipes could leave the child blocked on the
    // other.
    constexpr uint64_t size = 1048576;
    auto process = CreateProcess(ChildHelper, WString("flood " + std::to_string(size)));
    ASSERT_NE(process, nullptr);
    Watchdog watchdog(process->GetHandle(), std::chrono::seconds(30));
    EXPECT_EQ(process->Wait(), 0);
    EXPECT_FALSE(watchdog.Fired()) << "Wait stalled on a full pipe";
    ASSERT_EQ(process->readstream->GetSize(), size);
    EXPECT_EQ(process->errorstream->GetSize(), size / 4);
    std::string text = ReadAll(process->readstream);
    bool pattern = true;
    // Checks 256 samples, one every 4099 bytes. The letters start again at a in each block of
    // 65536 bytes: at i = 65584 the offset is 48, and 48 % 26 = 22 is a w.
    for (uint64_t i = 0; i < size && pattern; i += 4099) pattern = text[i] == static_cast<char>('a' + i % 65536 % 26);
    EXPECT_TRUE(pattern);
}

TEST(ProcessTests, OutputStaysReadableAfterClose)
{
    auto process = CreateProcess(ChildHelper, WString("letters"));
    ASSERT_NE(process, nullptr);
    auto output = process->readstream;
    // Gives the child about 5 seconds to end by itself, because Close would end it, perhaps before
    // it has written its letters. Wait is not used, so the output cannot depend on Wait having
    // drained the pipe.
    for (int i = 0; i < 500 && process->GetStatus() == PROCESS_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(process->Close(), 0); // the child's own exit code
    EXPECT_EQ(output->pipe, -1);
    process.reset();
    EXPECT_EQ(output->ReadLine(), "abcde");
}

TEST(ProcessTests, StreamsRefuseWhatTheirDirectionDoesNotAllow)
{
    auto process = CreateProcess(ChildHelper, WString("exit 0"));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(ErrorText([&] { process->readstream->Write("x", 1); }), "Stream does not have write permission.");
    // Once the child has ended, nobody holds the reading end of its input pipe. A write then
    // raises SIGPIPE, whose default action ends the writing process.
    process->Wait();
    // The child is gone: the write fails instead of ending our process.
    EXPECT_EQ(process->writestream->Write("x", 1), 0u);
    EXPECT_EQ(process->writestream->GetSize(), 0u);
}

TEST(ProcessTests, ArgumentsAreSplitWithoutAShell)
{
    // The helper prints one argument per line in brackets. The text $(echo no);ls is cut at its
    // blank into two plain arguments, and the star is not expanded to file names.
    auto process = CreateProcess(ChildHelper, WString(R"(args  plain "two words" a\"b "c""d" $(echo no);ls *)"));
    ASSERT_NE(process, nullptr);
    process->Wait();
    EXPECT_EQ(ReadAll(process->readstream), "[plain]\n[two words]\n[a\"b]\n[c\"d]\n[$(echo]\n[no);ls]\n[*]\n");
}

// One splitting serves CreateProcess arguments and RunFile parameters.
TEST(ProcessTests, CommandLineSplitting)
{
    using List = std::vector<std::string>;
    // A run of n backslashes before a quote gives n / 2 backslashes, and an odd n makes the quote
    // literal: three of them leave one backslash and a literal quote. Quoted text joins its
    // neighbours in one argument. An empty pair of quotes gives one empty argument, while blank
    // text gives none.
    struct Case
    {
        const char* text;
        List arguments;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"a\nb\r\nc d", {"a\nb\r\nc", "d"}}, // only blanks and tabs separate
        {"\"two\nlines\"", {"two\nlines"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"("")", {""}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"(-g "/p/file.lua":12 "/base dir")", {"-g", "/p/file.lua:12", "/base dir"}},
        {R"(a\\b)", {R"(a\\b)"}},           // backslashes without a quote are literal
        {R"(a\"b)", {R"(a"b)"}},            // an odd run makes the quote literal
        {R"(a\\"b c")", {R"(a\b c)"}},      // an even run halves and the quote groups
        {R"("a\\" b)", {R"(a\)", "b"}},     // ... or ends the group
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(trail\)", {R"(trail\)"}},
        {R"("a""b")", {R"(a"b)"}},          // two quotes inside quotes give one
        {R"("say ""hi""")", {R"(say "hi")"}},
        {R"("open to the end)", {"open to the end"}},
        {"$(rm -rf x); `y` | z", {"$(rm", "-rf", "x);", "`y`", "|", "z"}}, // no shell reads these
        {"\xC3\xA9t\xC3\xA9 \"\xE2\x82\xAC x\"", {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform::SplitCommandLine(c.text), c.arguments) << c.text;
}

class ProcessLuaTests : public VeltraneTest::LuaTest
{
};

TEST_F(ProcessLuaTests, ScriptsRunChildrenAndReadTheirStreams)
{
    lua_pushstring(L, ChildHelper.ToUtf8().c_str());
    lua_setglobal(L, "childHelper");
    // Run gives the error text, so an empty result means that the asserts held. The script leaves
    // line and size global because the checks below read them.
    EXPECT_EQ(Run(R"(
        local p = CreateProcess(childHelper, "echo")
        assert(p:GetStatus() == PROCESS_RUNNING)
        p.writestream:WriteLine("from lua")
        p.writestream:Close()
        assert(p:Wait() == 0)
        assert(p:GetStatus() == PROCESS_FINISHED)
        line = p.readstream:ReadLine()
        size = p.errorstream:GetSize()
        assert(CreateProcess(childHelper .. "-missing") == nil)
    )"), "");
    EXPECT_EQ(Eval<std::string>("line"), "from lua");
    EXPECT_EQ(Eval<int>("size"), 0);
    EXPECT_EQ(Eval<int>("PROCESS_FINISHED"), 1);
    EXPECT_NE(ErrorOf("local p = CreateProcess(childHelper, 'sleep'); p.readstream = nil"), "");
    // The script above stopped while p still held its sleeping child. A full collection lets Lua
    // finalise that object now.
    Run("collectgarbage()");
}
