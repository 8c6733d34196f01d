/*
 * Runs the engine's web file access against a real HTTP server on the loopback address, started as
 * a Python child process for each test. The server hands out one temporary folder, and its error
 * stream doubles as a request log, which is how a test distinguishes a download from a cache hit.
 * A second temporary folder serves as the user's cache and a third receives explicit downloads.
 * The tests cover caching, address preparation, progress and cancelling, refused paths, the cache
 * location, and the same download made through file copying and Lua.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Print.h"
#include "FileTestSupport.h"
#include "Files/FileSystem.h"
#include "Files/PipeStream.h"
#include "Files/Process.h"
#include "Files/Stream.h"
#include "Files/WebPaths.h"
#include "LuaTestSupport.h"
#include "Platform/Process.h"

using namespace Veltrane;

namespace webtests
{
    // A loopback HTTP server serving one folder. Each request is logged on
    // its standard error as "REQUEST <request line>", so a test can tell
    // whether a read went to the network. Paths under "/nolength/" are
    // served without a Content-Length header.
    const char* ServerScript = R"(
import http.server, sys
root = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)
    def do_GET(self):
        if self.path.startswith('/nolength/'):
            try:
                data = open(self.translate_path(self.path[len('/nolength'):]), 'rb').read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.end_headers()
            self.wfile.write(data)
            return
        super().do_GET()
    def log_message(self, format, *args):
        sys.stderr.write('REQUEST ' + self.requestline + '\n')
        sys.stderr.flush()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

    // The result is GetSize() characters long whatever Read delivers, so a short read would show
    // up as trailing zero characters. Reading starts at the stream's current position.
    std::string ReadAll(const std::shared_ptr<Stream>& stream)
    {
        std::string text(stream->GetSize(), '\0');
        stream->Read(text.data(), text.size());
        return text;
    }
}
using namespace webtests;

// Set-up must finish before Url or TakeRequests is used, since the first needs the port and the
// second the running process.
class WebTests : public ::testing::Test
    {
    protected:
        VeltraneTest::TempFolder site, cache, local;
        // Declared after the folders and so destroyed before them: the override ends while the
        // cache folder object still exists.
        std::optional<VeltraneTest::ScopedEnvironment> cacheHome;
        std::shared_ptr<Process> server;
        std::string base; // "http://127.0.0.1:port"
        std::string requests;

        void SetUp() override
        {
            // An empty cache of its own makes the first read in each test go to the network and
            // keeps the user's real cache out of it.
            cacheHome.emplace("XDG_CACHE_HOME", cache.Path());
            std::string python = Platform::FindProgram("python3");
            if (python.empty()) GTEST_SKIP() << "python3 is needed for the loopback server";
            std::string script = local.Write("server.py", ServerScript);
            // The site folder becomes sys.argv[1] in the script, and -u turns off Python's output
            // buffering.
            server = CreateProcess(WString(python), WString("-u " + script + " " + site.Path()));
            ASSERT_NE(server, nullptr);
            std::string port;
            // The server binds port 0, letting the system choose a free port, and prints the
            // number once it is listening. The loop waits for that line for about ten seconds at
            // most (1000 waits of 10 ms), and stops early with the server's error text if the
            // process has ended.
            for (int i = 0; i < 1000 && port.empty(); ++i)
            {
                port = server->readstream->ReadLine();
                if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ASSERT_EQ(server->GetStatus(), PROCESS_RUNNING) << ReadAll(server->errorstream);
            }
            ASSERT_FALSE(port.empty()) << "the server did not start";
            base = "http://127.0.0.1:" + port;
        }
        void TearDown() override
        {
            // The pointer is null when set-up skipped the test for want of Python, because
            // teardown runs even then.
            if (server) server->Close();
        }

        WString Url(const std::string& path) const { return WString(base + path); }

        // The request lines the server has logged since the last call.
        std::vector<std::string> TakeRequests()
        {
            std::vector<std::string> lines;
            for (;;)
            {
                // An empty line means nothing more is waiting. The handler logs a request while
                // starting its response, before the headers go out, so the line is already written
                // when a download returns. Reading consumes it, and each call sees only newer
                // requests.
                std::string line = server->errorstream->ReadLine();
                if (line.empty()) break;
                if (line.starts_with("REQUEST ")) lines.push_back(line.substr(8));
            }
            return lines;
        }

        // Every file below the cache folder, as paths relative to it.
        std::vector<std::string> CachedFiles() const
        {
            std::vector<std::string> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.Path()))
                if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), cache.Path()).string());
            return files;
        }
};

TEST_F(WebTests, FirstReadDownloadsLaterReadsUseTheCache)
{
    site.Write("models/crate.txt", "first");
    auto stream = ReadFile(Url("/models/crate.txt"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->path, Url("/models/crate.txt")); // the web path, not the cache path
    EXPECT_EQ(ReadAll(stream), "first");
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{"GET /models/crate.txt HTTP/1.1"});
    std::string host = base.substr(7);
    EXPECT_EQ(cache.Read("Veltrane/WebCache/http/" + host + "/models/crate.txt"), "first");

    // The server's copy changes; the cache keeps answering without a request.
    site.Write("models/crate.txt", "second");
    stream = ReadFile(Url("/models/crate.txt"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "first");
    EXPECT_EQ(FileType(Url("/models/crate.txt")), 1);
    EXPECT_EQ(FileSize(Url("/models/crate.txt")), 0u); // only FileType and ReadFile reach the cache
    EXPECT_TRUE(TakeRequests().empty());

    // LOAD_UNMANAGED fetches it again and replaces the cached copy.
    stream = ReadFile(Url("/models/crate.txt"), 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "second");
    EXPECT_EQ(TakeRequests().size(), 1u);
    stream = ReadFile(Url("/models/crate.txt"));
    EXPECT_EQ(ReadAll(stream), "second");
}

TEST_F(WebTests, FileTypeDownloadsAndMissingFilesAreZero)
{
    site.Write("a.txt", "A");
    EXPECT_EQ(FileType(Url("/a.txt")), 1);
    EXPECT_EQ(TakeRequests().size(), 1u);
    EXPECT_EQ(FileType(Url("/a.txt")), 1);
    EXPECT_TRUE(TakeRequests().empty());

    // A missing file is 0 and leaves no file behind; its folders are made all the same.
    EXPECT_EQ(FileType(Url("/deep/missing.txt")), 0);
    EXPECT_EQ(ReadFile(Url("/deep/missing.txt")), nullptr);
    std::string host = base.substr(7);
    EXPECT_TRUE(cache.Exists("Veltrane/WebCache/http/" + host + "/deep"));
    // Only files are listed, so the empty "deep" folder does not appear here.
    EXPECT_EQ(CachedFiles(), std::vector<std::string>{"Veltrane/WebCache/http/" + host + "/a.txt"});
}

TEST_F(WebTests, AddressesAreSentWithSpacesPlusesAndBackslashesPrepared)
{
    site.Write("dir/a b+c.txt", "spaced");
    site.Write("dir/file.txt", "slashed");
    EXPECT_TRUE(DownloadFile(Url("/dir/a b+c.txt"), local.W("spaced.txt")));
    EXPECT_TRUE(DownloadFile(Url("/dir\\file.txt"), local.W("slashed.txt")));
    // The backslash goes out as two slashes; Python's handler ignores the empty path part between
    // them and still finds dir/file.txt. A literal plus is sent as %2B and a space as %20.
    EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"GET /dir/a%20b%2Bc.txt HTTP/1.1", "GET /dir//file.txt HTTP/1.1"}));
    EXPECT_EQ(local.Read("spaced.txt"), "spaced");
    EXPECT_EQ(local.Read("slashed.txt"), "slashed");
    // A backslash separates folders in the cache too.
    auto stream = ReadFile(Url("/dir\\file.txt"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "slashed");
    EXPECT_TRUE(cache.Exists("Veltrane/WebCache/http/" + base.substr(7) + "/dir/file.txt"));
}

namespace webtests
{
    std::vector<float> progressSeen;
    int progressAnswersLeft = 0;

    // The counter is compared before it is decremented: 0 refuses the first report, while 3
    // accepts three and refuses the fourth.
    bool CountProgress(float fraction, std::shared_ptr<Object> extra)
    {
        progressSeen.push_back(fraction);
        EXPECT_NE(extra, nullptr);
        return progressAnswersLeft-- > 0;
    }
}

TEST_F(WebTests, ProgressIsReportedAndCanCancel)
{
    // 3 << 20 is 3145728 bytes, enough for the transfer to arrive in several pieces and be
    // reported more than once.
    std::string big(3 << 20, 'x');
    site.Write("big.bin", big);
    auto extra = std::make_shared<Object>();

    progressSeen.clear();
    // Over a thousand million acceptances, so neither this download nor the unsized one below,
    // which does not reset the counter, is refused.
    progressAnswersLeft = 1 << 30;
    ASSERT_TRUE(DownloadFile(Url("/big.bin"), local.W("big.bin"), &CountProgress, extra));
    ASSERT_FALSE(progressSeen.empty());
    for (float f : progressSeen)
    {
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }
    EXPECT_FLOAT_EQ(progressSeen.back(), 1.0f);
    EXPECT_EQ(std::filesystem::file_size(local / "big.bin"), big.size());

    // Without a size from the server every fraction is 0.
    progressSeen.clear();
    // The server strips "/nolength" and sends the same big.bin; with no Content-Length, the
    // closing connection marks the end of the body.
    ASSERT_TRUE(DownloadFile(Url("/nolength/big.bin"), local.W("unsized.bin"), &CountProgress, extra));
    ASSERT_FALSE(progressSeen.empty());
    for (float f : progressSeen) EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(std::filesystem::file_size(local / "unsized.bin"), big.size());

    // Refusing the first report cancels: false, and no file, not even a partial one.
    progressSeen.clear();
    progressAnswersLeft = 0;
    EXPECT_FALSE(DownloadFile(Url("/big.bin"), local.W("cancelled.bin"), &CountProgress, extra));
    EXPECT_EQ(progressSeen.size(), 1u);
    // Cancelling a replacement keeps the old copy.
    local.Write("kept.bin", "old");
    // Three accepted reports let the transfer get under way before the fourth stops it, so the old
    // copy has to survive a partly received replacement.
    progressAnswersLeft = 3;
    EXPECT_FALSE(DownloadFile(Url("/nolength/big.bin"), local.W("kept.bin"), &CountProgress, extra));
    EXPECT_EQ(local.Read("kept.bin"), "old");
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort. The full listing would also reveal a
    // leftover temporary file under any name; server.py is there because set-up writes the script
    // into this folder.
    for (const auto& entry : std::filesystem::directory_iterator(local.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "kept.bin", "server.py", "unsized.bin"}));
}

TEST_F(WebTests, AddressesThatWouldLeaveTheCacheAreRefusedBeforeAnythingIsWritten)
{
    // The file really exists at the site's root, so a null result is not simply the server lacking
    // it.
    site.Write("escape.txt", "x");
    // Besides parent steps, these cover a "." part, an empty part, a missing file name and
    // backslashes acting as separators. Joined unchecked, the first would climb from http/<host>
    // to WebCache/escape.txt, outside its host's folder.
    const char* paths[] = {
        "/../../escape.txt", "/a/../../../escape.txt", "/./escape.txt", "//escape.txt", "/dir/", "/..\\..\\escape.txt",
    };
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadFile(Url(path)), nullptr);
        EXPECT_EQ(FileType(Url(path)), 0);
        EXPECT_EQ(Core::WebCachePath(Url(path)), WString());
    }
    // The host becomes a folder name as well, so an empty host and ".." are turned down like bad
    // path parts.
    EXPECT_EQ(Core::WebCachePath(WString("http:///etc/passwd")), WString());
    EXPECT_EQ(Core::WebCachePath(WString("https://..")), WString());
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(cache.Path()));

    // Schemes are cached apart; anything else is no web path.
    EXPECT_EQ(Core::WebCachePath(WString("https://host/x.txt")), WString(cache.Path() + "/Veltrane/WebCache/https/host/x.txt"));
    // The query stays in the file name, so addresses differing only in their query get separate
    // cache entries.
    EXPECT_EQ(Core::WebCachePath(WString("ftp://host/d/x?q=1")), WString(cache.Path() + "/Veltrane/WebCache/ftp/host/d/x?q=1"));
    EXPECT_EQ(Core::WebCachePath(WString("file:///x.txt")), WString());
}

TEST_F(WebTests, TheCacheFollowsTheUsersCacheFolder)
{
    VeltraneTest::ScopedEnvironment noCache("XDG_CACHE_HOME", std::nullopt);
    VeltraneTest::ScopedEnvironment home("HOME", local.Path());
    EXPECT_EQ(Core::WebCachePath(WString("http://host/a.txt")), WString(local.Path() + "/.cache/Veltrane/WebCache/http/host/a.txt"));
    // A relative XDG_CACHE_HOME counts as unset, as the XDG convention requires; otherwise the
    // cache would move with the working directory. The result is again .cache under HOME.
    VeltraneTest::ScopedEnvironment relative("XDG_CACHE_HOME", std::string("relative/cache"));
    EXPECT_EQ(Core::WebCachePath(WString("http://host/a.txt")), WString(local.Path() + "/.cache/Veltrane/WebCache/http/host/a.txt"));
}

TEST_F(WebTests, CopyFileAndScriptsDownload)
{
    site.Write("data.json", "{}");
    EXPECT_TRUE(CopyFile(Url("/data.json"), local.W("copy.json")));
    EXPECT_EQ(local.Read("copy.json"), "{}");
    EXPECT_FALSE(CopyFile(Url("/none.json"), local.W("none.json")));
    EXPECT_FALSE(local.Exists("none.json"));

    lua_State* L = GetLuaState();
    // The / binds tighter than +, so the folder and "lua.json" are joined into one path before the
    // script text is put together.
    std::string code = "return DownloadFile('" + base + "/data.json', '" + local / "lua.json" + "')";
    ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
    EXPECT_TRUE(lua_toboolean(L, -1));
    // Removes the one returned value, leaving the shared Lua stack as it was found.
    lua_pop(L, 1);
    EXPECT_EQ(local.Read("lua.json"), "{}");
}
