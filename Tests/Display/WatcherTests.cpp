/*
 * Makes real changes in a temporary folder and compares the events a file system watcher reports
 * with the expected ones. Watch creates a watcher and attaches a listener that appends to the
 * fixture's list; Poll empties that list, updates one watcher and returns what its listener
 * received. A change therefore has to be finished on disk before the poll meant to see it. One
 * test leaves the polling to the watcher's timer instead, and the last creates its watcher from a
 * script.
 */
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "Window/Display.h"
#include "Window/Events.h"
#include "FileTestSupport.h"
#include "Files/FileSystemWatcher.h"
#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

using namespace Veltrane;
namespace fs = std::filesystem;

namespace watchertests
{
    // The parts of an event that the tests compare. The source is left out, so two watchers'
    // reports can be told apart only by polling them one at a time.
    struct Reported
    {
        int id;
        int data;
        std::string text;
        bool operator==(const Reported&) const = default;
    };

    // Lets GoogleTest print readable values when a comparison fails; it is found through the
    // namespace of Reported, so the two must stay together.
    std::ostream& operator<<(std::ostream& out, const Reported& s)
    {
        return out << "{" << s.id << ", " << s.data << ", " << s.text << "}";
    }
}
using watchertests::Reported;

// A temporary folder under watch; the tests poll the watcher themselves,
// apart from the one that waits for its timer. Watchers make their timer on
// the engine's hidden window, so these tests share the display.
class WatcherTests : public ::testing::Test
{
protected:
    VeltraneTest::TempFolder folder;
    // Shared by the listeners of all watchers made through Watch, in the order the events were
    // delivered.
    std::vector<Reported> seen;
    std::vector<VeltraneTest::ListenerHandle> listeners;

    // An empty sub watches the temporary folder itself. A null result is passed on without a
    // listener, so tests can check for failure. The one listener made with id 0 receives
    // creations, changes, renames and deletions alike.
    std::shared_ptr<FileSystemWatcher> Watch(bool recursive, const std::string& sub = {})
    {
        auto watcher = CreateFileSystemWatcher(WString(sub.empty() ? folder.Path() : folder / sub), recursive);
        if (watcher)
            listeners.push_back(VeltraneTest::Listen(EventId(0), watcher, [this](const Event& e, std::shared_ptr<Object>) {
                seen.push_back({e.id, e.data, e.text.ToUtf8()});
                return true;
            }));
        return watcher;
    }
    void TearDown() override
    {
        // The callbacks write into this fixture, so their handles go before the remaining events
        // are handled.
        listeners.clear();
        VeltraneTest::DrainEvents();
    }

    // The events of one poll, leaving out the changes of files' contents
    // (how many of those a write makes is up to the system).
    std::vector<Reported> Poll(const std::shared_ptr<FileSystemWatcher>& watcher, bool withChanges = false)
    {
        // Drops whatever an earlier poll, a timer tick or another watcher left behind. The
        // listeners must run within Update itself, because the list is read right after it.
        seen.clear();
        watcher->Update();
        std::vector<Reported> result;
        for (const Reported& s : seen)
            if (withChanges || s.id != EVENT_FILECHANGE) result.push_back(s);
        return result;
    }
    std::string P(const std::string& name) const { return folder / name; }
};

TEST_F(WatcherTests, CreateChangeRenameAndDeleteAreReported)
{
    auto watcher = Watch(true);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->path, WString(folder.Path()));
    EXPECT_TRUE(Poll(watcher).empty());

    fs::path a = folder / "a.txt";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the poll.
    std::ofstream(a) << "";
    EXPECT_EQ(Poll(watcher), (std::vector<Reported>{{EVENT_FILECREATE, 0, P("a.txt")}}));

    std::ofstream(a, std::ios::app) << "more";
    std::vector<Reported> changes = Poll(watcher, true);
    ASSERT_FALSE(changes.empty());
    // The number of change events is not fixed, so each one is compared instead of the whole list.
    for (const Reported& s : changes) EXPECT_EQ(s, (Reported{EVENT_FILECHANGE, 0, P("a.txt")}));

    fs::rename(a, folder / "b.txt");
    std::string renamed = P("b.txt");
    // A rename puts the new path and the old one into a single text with no separator, and data
    // holds the length of the new path, which is where to split. With /tmp/d/b.txt and
    // /tmp/d/a.txt, data is 12 and the old path starts at offset 12.
    EXPECT_EQ(Poll(watcher), (std::vector<Reported>{{41, static_cast<int>(renamed.size()), renamed + P("a.txt")}}));

    fs::remove(folder / "b.txt");
    EXPECT_EQ(Poll(watcher), (std::vector<Reported>{{EVENT_FILEDELETE, 0, P("b.txt")}}));

    // The events are queued too, with the watcher as their source.
    std::ofstream(folder / "c.txt") << "";
    watcher->Update();
    std::vector<Reported> queued;
    while (PeekEvent())
    {
        Event e = WaitEvent();
        if (e.source == watcher) queued.push_back({e.id, e.data, e.text.ToUtf8()});
    }
    // Poll does not take events off the queue, so those of the earlier steps come first and only
    // the last one belongs to c.txt.
    EXPECT_EQ(queued.back(), (Reported{EVENT_FILECREATE, 0, P("c.txt")}));
}

TEST_F(WatcherTests, ATimerPollsTheWatcher)
{
    auto watcher = Watch(true);
    ASSERT_NE(watcher, nullptr);
    if (GetDisplays().empty()) GTEST_SKIP() << "timers need a display";
    std::ofstream(folder / "ticked.txt") << "";
    auto start = std::chrono::steady_clock::now();
    // The five seconds only keep a silent watcher from hanging the test; the real limit is the two
    // seconds checked below.
    while (seen.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    {
        // Ticks arrive while events are waited for.
        if (PeekEvent()) WaitEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (Reported{EVENT_FILECREATE, 0, P("ticked.txt")}));
    EXPECT_LT(waited, std::chrono::seconds(2)); // within a tick or so
}

TEST_F(WatcherTests, SubfoldersAreWatchedOnlyWhenRecursive)
{
    fs::create_directories(folder / "sub");
    auto deep = Watch(true);
    auto flat = Watch(false);
    ASSERT_NE(deep, nullptr);
    ASSERT_NE(flat, nullptr);
    EXPECT_FALSE(flat->recursive);

    std::ofstream(folder / "sub/x.txt") << "x";
    // Writing the x also changes the file's contents, but Poll filters those events out, which
    // leaves the creation alone.
    EXPECT_EQ(Poll(deep), (std::vector<Reported>{{EVENT_FILECREATE, 0, P("sub/x.txt")}}));
    EXPECT_TRUE(Poll(flat).empty());

    // Folders made later are watched as well; a renamed folder keeps its watch.
    fs::create_directories(folder / "new");
    // The new folder lies directly in the watched one, so even the flat watcher reports it.
    EXPECT_EQ(Poll(flat), (std::vector<Reported>{{EVENT_FILECREATE, 0, P("new")}}));
    EXPECT_EQ(Poll(deep), (std::vector<Reported>{{EVENT_FILECREATE, 0, P("new")}}));
    std::ofstream(folder / "new/y.txt") << "y";
    EXPECT_EQ(Poll(deep), (std::vector<Reported>{{EVENT_FILECREATE, 0, P("new/y.txt")}}));
    fs::rename(folder / "new", folder / "renamed");
    // Uses up the events of the rename itself, so the next poll holds only the deletion. That one
    // must carry the folder's new name, although the watch began under the old one.
    Poll(deep);
    fs::remove(folder / "renamed/y.txt");
    EXPECT_EQ(Poll(deep), (std::vector<Reported>{{EVENT_FILEDELETE, 0, P("renamed/y.txt")}}));
}

TEST_F(WatcherTests, MovesInAndOutAreCreationsAndDeletions)
{
    fs::create_directories(folder / "watched");
    fs::create_directories(folder / "outside");
    // Only one of the two sibling folders is watched, so a rename between them crosses the border
    // of the watch and has just one visible end.
    auto watcher = Watch(true, "watched");
    ASSERT_NE(watcher, nullptr);
    std::ofstream(folder / "outside/in.txt") << "";
    fs::rename(folder / "outside/in.txt", folder / "watched/in.txt");
    EXPECT_EQ(Poll(watcher), (std::vector<Reported>{{EVENT_FILECREATE, 0, P("watched/in.txt")}}));
    fs::rename(folder / "watched/in.txt", folder / "outside/out.txt");
    EXPECT_EQ(Poll(watcher), (std::vector<Reported>{{EVENT_FILEDELETE, 0, P("watched/in.txt")}}));
}

TEST_F(WatcherTests, MissingFoldersAndFilesGiveNull)
{
    EXPECT_EQ(Watch(true, "missing"), nullptr);
    folder.Write("file.txt", "not a folder");
    EXPECT_EQ(Watch(true, "file.txt"), nullptr);
    // Called directly, since Watch would put the temporary folder in front of the address.
    EXPECT_EQ(CreateFileSystemWatcher(WString("http://host/folder")), nullptr);
}

TEST_F(WatcherTests, ScriptsWatchFolders)
{
    lua_State* L = GetLuaState();
    std::string code = "local w = CreateFileSystemWatcher('" + folder.Path() + "', false)\n"
                       "w.tag = 'mine'\n"
                       "assert(w.tag == 'mine')\n"
                       "assert(CreateFileSystemWatcher('" + folder.Path() + "/missing') == nil)\n"
                       "assert(FileSystemWatcherClass ~= nil)\n"
                       "return w";
    // A successful run leaves the returned watcher on top of the stack, a failed one its error
    // message.
    ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
    // The shared pointer is taken before the pop, so the watcher stays alive without its stack
    // slot.
    auto watcher = Lua::ToShared<FileSystemWatcher>(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(watcher, nullptr);
    EXPECT_FALSE(watcher->recursive);
}
