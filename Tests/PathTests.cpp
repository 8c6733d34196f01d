/*
 * Checks path splitting, resolving and special folder lookup, first through the C++ functions and
 * then through the Lua globals that expose the same behaviour. Pure text rules run from tables of
 * input and expected output. Tests that depend on the working folder or environment variables
 * build a TempFolder first and declare the scoped override after it, so the override is destroyed
 * before the folder it points into.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Files/PathText.h"
#include "Platform/Paths.h"

using namespace Veltrane;
using VeltraneTest::ScopedEnvironment;
using VeltraneTest::ScopedWorkingFolder;
using VeltraneTest::TempFolder;

namespace pathtests
{
    // Converts to UTF-8 std::string so that expectations compare with plain literals and failures
    // print readable text.
    std::string N(const WString& text) { return text.ToUtf8(); }
    WString W(const std::string& text) { return WString(text); }
}
using pathtests::N;
using pathtests::W;

// Each row goes through the wide and the narrow overloads, except StripAll, which is checked in
// wide form only. The two forms must agree on everything but ExtractExt: for "maps.old/file" the
// wide one gives "" and the narrow one "old/file", although StripExt leaves that path whole in
// both.
TEST(PathText, SplitsNamesFoldersAndExtensions)
{
    struct Case
    {
        const char* path;
        const char* stripDir;
        const char* stripExt;
        const char* stripAll;
        const char* extractDir;
        const char* extractExt;
        const char* narrowExt; // the narrow form does not look for separators after the dot
    };
    // Only the last dot counts, so "b.tar.gz" splits into "b.tar" and "gz", and ".profile" is all
    // extension with an empty stem. ExtractDir turns backslashes into slashes, while StripExt
    // keeps them as given. The folder of "/x" is "/", not empty, which keeps it distinct from a
    // bare name.
    const Case cases[] = {
        {"maps.old/file", "file", "maps.old/file", "file", "maps.old", "", "old/file"},
        {"maps.old\\file", "file", "maps.old\\file", "file", "maps.old", "", "old\\file"},
        {"/a/b.tar.gz", "b.tar.gz", "/a/b.tar", "b.tar", "/a", "gz", "gz"},
        {"C:/a/b.tar.gz", "b.tar.gz", "C:/a/b.tar", "b.tar", "C:/a", "gz", "gz"},
        {"a\\b\\c.txt", "c.txt", "a\\b\\c", "c", "a/b", "txt", "txt"},
        {"name", "name", "name", "name", "", "", ""},
        {".profile", ".profile", "", "", "", "profile", "profile"},
        {"a/b/", "", "a/b/", "", "a/b", "", ""},
        {"/x", "x", "/x", "x", "/", "", ""},
        {"http://host/dir/m.mdl", "m.mdl", "http://host/dir/m", "m", "http://host/dir", "mdl", "mdl"},
        {"", "", "", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(N(StripDir(W(c.path))), c.stripDir);
        EXPECT_EQ(N(StripExt(W(c.path))), c.stripExt);
        EXPECT_EQ(N(StripAll(W(c.path))), c.stripAll);
        EXPECT_EQ(N(ExtractDir(W(c.path))), c.extractDir);
        EXPECT_EQ(N(ExtractExt(W(c.path))), c.extractExt);
        EXPECT_EQ(std::string(ExtractExt(String(c.path))), c.narrowExt);
        EXPECT_EQ(std::string(StripDir(String(c.path))), c.stripDir);
        EXPECT_EQ(std::string(StripExt(String(c.path))), c.stripExt);
        EXPECT_EQ(std::string(ExtractDir(String(c.path))), c.extractDir);
    }
}

TEST(PathText, FixPathAndWebPaths)
{
    // At most one trailing separator is removed, so "a//" becomes "a/". A lone "/" survives, but
    // "C:/" gets no such exception.
    const std::pair<const char*, const char*> fixes[] = {
        {"/a/", "/a"}, {"/", "/"}, {"a//", "a/"}, {"a\\b\\", "a/b"}, {"C:/", "C:"}, {"", ""}, {"x", "x"},
    };
    for (const auto& [in, out] : fixes) EXPECT_EQ(N(FixPath(W(in))), out) << in;

    // The scheme match is case-sensitive, needs the full "://", and covers http, https and ftp but
    // not file.
    EXPECT_TRUE(IsUrl(W("http://host/a")));
    EXPECT_TRUE(IsUrl(W("https://host")));
    EXPECT_TRUE(IsUrl(W("ftp://host/x")));
    EXPECT_FALSE(IsUrl(W("HTTP://host")));
    EXPECT_FALSE(IsUrl(W("file://host")));
    EXPECT_FALSE(IsUrl(W("http:/host")));
}

TEST(PathText, RealPathOfAbsolutePaths)
{
    // An empty segment counts as a level: in "/a//../b" the ".." removes the empty one between the
    // slashes, which leaves "/a/b". Climbing exactly to the root gives "/", but one step further
    // empties the whole result, so the "b" in "/a/../../b" is not appended afterwards.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/../c/./d", "/a/c/d"},
        {"\\a\\b\\..\\c\\.\\d", "/a/c/d"},
        {"/a/", "/a"},
        {"/a//b", "/a//b"},          // a doubled separator inside stays
        {"/a//../b", "/a/b"},
        {"/", "/"},
        {"/.", "/"},
        {"/..", ""},                 // climbing above the root
        {"/a/../../b", ""},
        {"/a/..", "/"},
        {"http://host/../x", "http://host/../x"}, // web paths are left alone
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(N(RealPath(W(in))), out) << in;
}

TEST(PathText, RealPathOfRelativePathsUsesTheWorkingFolder)
{
    TempFolder temp;
    std::filesystem::create_directories(temp / "g");
    ScopedWorkingFolder cd(temp / "g");
    const std::string g = temp / "g";
    // Relative names are joined to the working folder before dots are resolved. "../g/./y/" climbs
    // to the temp folder, re-enters g, skips the dot and loses its trailing separator, giving g +
    // "/y".
    const std::pair<const char*, std::string> cases[] = {
        {"./x", g + "/x"},
        {"tex/a.dds", g + "/tex/a.dds"},
        {"tex\\a.dds", g + "/tex/a.dds"},
        {"", g},
        {".", g},
        {"..", temp.Path()},
        {"../g/./y/", g + "/y"},
        {"C:/a", g + "/C:/a"}, // no drives here: just a relative name
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(N(RealPath(W(in))), out) << in;
}

// A web folder is remembered apart from the process's own folder and serves as the base for
// relative names. A path starting with "/" is not joined to it.
TEST(PathText, WebWorkingFolder)
{
    TempFolder temp;
    ScopedWorkingFolder cd(temp.Path());

    EXPECT_TRUE(ChangeDir(W("http://host/dir")));
    EXPECT_EQ(N(CurrentDir()), "http://host/dir");
    EXPECT_EQ(N(RealPath(W("tex/a.dds"))), "http://host/dir/tex/a.dds");
    EXPECT_EQ(N(RealPath(W("../x"))), "http://host/x");
    EXPECT_EQ(N(RealPath(W("../../../../x"))), ""); // would eat the scheme
    EXPECT_EQ(N(RealPath(W("/abs"))), "/abs");
    EXPECT_EQ(std::filesystem::current_path().string(), temp.Path()); // the process's folder stayed

    // Changing to a folder on disk must end the web folder, or CurrentDir would go on returning
    // the address.
    EXPECT_TRUE(ChangeDir(temp.W()));
    EXPECT_EQ(N(CurrentDir()), temp.Path());
}

TEST(PathText, ChangeDirFailures)
{
    TempFolder temp;
    ScopedWorkingFolder cd(temp.Path());
    EXPECT_FALSE(ChangeDir(W("missing")));
    EXPECT_FALSE(ChangeDir(W("/..")));
    // Neither failed call may move the working folder; "/.." fails here just as RealPath resolves
    // it to an empty path.
    EXPECT_EQ(N(CurrentDir()), temp.Path());
    std::filesystem::create_directories(temp / "Sub");
    EXPECT_TRUE(ChangeDir(W("Sub")));
    EXPECT_EQ(N(CurrentDir()), temp / "Sub");
}

TEST(PathText, RelativePath)
{
    TempFolder temp;
    ScopedWorkingFolder cd(temp.Path());
    struct Case
    {
        std::string path, base, expected;
    };
    // Both arguments are resolved before comparing: "/a/b/../c" becomes "/a/c" and "/a/./" becomes
    // "/a", leaving "c". The match is by characters, not whole segments, so "/foo" also cuts
    // "/foobar/x". The remainder keeps its own case, and a path outside the base comes back whole.
    const Case cases[] = {
        {"/foobar/x", "/foo", "bar/x"}, // a plain text prefix
        {"/foo/x", "/foo", "x"},
        {"/Foo/X", "/foo", "X"},        // compared ignoring case
        {"/other/x", "/foo", "/other/x"},
        {"/foo", "/foo", ""},
        {"/a/b/../c", "/a/./", "c"},
        {temp / "a/b", "", "a/b"},      // empty base: the working folder
        {"a/b", "", "a/b"},
        {"a/b", temp.Path(), "a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(N(RelativePath(W(c.path), W(c.base))), c.expected) << c.path << " in " << c.base;
}

TEST(PathText, LostWorkingFolderWarnsAndGivesEmptyPaths)
{
    TempFolder temp;
    std::filesystem::create_directories(temp / "gone");
    ScopedWorkingFolder cd(temp / "gone");
    // Removing the folder while the process is inside it makes the system's lookup of the current
    // folder fail. RealPath must then give an empty path, not "/x", which would name something
    // under the root.
    std::filesystem::remove(temp / "gone");

    testing::internal::CaptureStdout();
    WString folder = CurrentDir();
    WString real = RealPath(W("x"));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(N(folder), "");
    EXPECT_EQ(N(real), "");
    EXPECT_NE(printed.find("Warning: Failed to get current directory. Check directory permissions."), std::string::npos);
}

TEST(PathText, AppPathIsTheRunningExecutable)
{
    // On Linux this link leads to the running binary, which gives an expected value independent of
    // the code under test.
    std::string exe = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(N(AppPath()), exe);
    EXPECT_EQ(N(AppDir()), std::filesystem::path(exe).parent_path().string());
}

TEST(SpecialFolders, FollowXdgUserDirectories)
{
    TempFolder temp;
    ScopedEnvironment home("HOME", temp.Path());
    ScopedEnvironment config("XDG_CONFIG_HOME", temp / "config");
    ScopedEnvironment data("XDG_DATA_HOME", temp / "data/share");

    // Without a user-dirs file: the usual names under the home folder.
    EXPECT_EQ(N(GetPath(PATH_DESKTOP)), temp / "Desktop");
    EXPECT_EQ(N(GetPath(PATH_DOCUMENTS)), temp / "Documents");

    // Written after the first lookups, so the next calls must read the file again instead of
    // reusing an earlier answer. One entry uses $HOME and the other an absolute path; "/" binds
    // tighter than "+", so the folder path is joined before the closing quote is added.
    temp.Write("config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                        "XDG_DOCUMENTS_DIR=\"" + temp / "Mes documents" + "\"\n");
    EXPECT_EQ(N(GetPath(PATH_DESKTOP)), temp / "Schreibtisch");
    EXPECT_EQ(N(GetPath(PATH_DOCUMENTS)), temp / "Mes documents");

    // The data folder is made when missing.
    EXPECT_FALSE(temp.Exists("data"));
    // Both levels are missing, so the parent "data" has to be created as well.
    EXPECT_EQ(N(GetPath(PATH_PROGRAMDATA)), temp / "data/share");
    EXPECT_TRUE(std::filesystem::is_directory(temp / "data/share"));

    // Kinds just outside the valid range 0 to 2 give an empty path.
    EXPECT_EQ(N(GetPath(3)), "");
    EXPECT_EQ(N(GetPath(-1)), "");
}

TEST(SpecialFolders, DataFolderDefaultsUnderHome)
{
    TempFolder temp;
    ScopedEnvironment home("HOME", temp.Path());
    ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(N(GetPath(PATH_PROGRAMDATA)), temp / ".local/share");
    EXPECT_TRUE(std::filesystem::is_directory(temp / ".local/share"));
}

TEST(SpecialFolders, UserDirsFileParsing)
{
    const std::string home = "/home/u";
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // Blanks around the entry are allowed, a trailing slash is dropped and an escaped quote is
    // unescaped. $HOME counts only when a slash or the end of the value follows, so "$HOMEdesk" is
    // refused, and the key must match in full. With no usable entry the result is empty.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "/home/u/Desktop"},
        {"  XDG_DESKTOP_DIR=\"/srv/desk/\"  ", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/My\\\"Desk\"", "/home/u/My\"Desk"},
        {"#XDG_DESKTOP_DIR=\"/x\"", ""},
        {"XDG_DESKTOP_DIR=\"relative\"", ""},          // neither absolute nor under $HOME
        {"XDG_DESKTOP_DIR=\"$HOMEdesk\"", ""},
        {"XDG_DESKTOP_DIR=/unquoted", ""},
        {"XDG_DESKTOP_DIRX=\"/x\"", ""},
        {"XDG_DESKTOP_DIR=\"/a\"\nXDG_DESKTOP_DIR=\"/b\"", "/b"}, // the last one wins
        {"XDG_DESKTOP_DIR=\"$HOME\"", "/home/u"},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform::ParseUserDirs(c.text, "XDG_DESKTOP_DIR", home), c.expected) << c.text;
}

using PathScriptTest = VeltraneTest::LuaTest;

TEST_F(PathScriptTest, PathGlobals)
{
    // Scripts get the wide rule; the narrow one would return "b/c" here.
    EXPECT_EQ(Eval<std::string>("ExtractExt('a.b/c')"), "");
    EXPECT_EQ(Eval<std::string>("ExtractExt('a/b.lua')"), "lua");
    EXPECT_EQ(Eval<std::string>("ExtractExt('noext')"), "");
    EXPECT_EQ(Eval<std::string>("StripExt('a/b.lua')"), "a/b");
    // Four backslashes in the C++ literal become two in the Lua source and one in the actual
    // string.
    EXPECT_EQ(Eval<std::string>("StripDir('a\\\\b.lua')"), "b.lua");
    EXPECT_EQ(Eval<std::string>("StripAll('/x/y.tar.gz')"), "y.tar");
    EXPECT_EQ(Eval<std::string>("ExtractDir('a\\\\b\\\\c')"), "a/b");
    EXPECT_EQ(Eval<std::string>("RealPath('/a/b/../c')"), "/a/c");
    EXPECT_EQ(Eval<std::string>("RelativePath('/foo/bar', '/foo')"), "bar");
    // Leaving out the base must equal passing an empty one.
    EXPECT_EQ(Eval<std::string>("RelativePath(CurrentDir() .. '/q')"), Eval<std::string>("RelativePath(CurrentDir() .. '/q', '')"));
    EXPECT_EQ(Eval<int>("PATH_DESKTOP"), 0);
    EXPECT_EQ(Eval<int>("PATH_DOCUMENTS"), 1);
    EXPECT_EQ(Eval<int>("PATH_PROGRAMDATA"), 2);
    EXPECT_EQ(Eval<std::string>("GetPath(3)"), "");
    // The kind is rounded half away from zero.
    for (const char* kind : {"0.5", "1.4", "1.0"})
        EXPECT_EQ(Eval<std::string>(std::string("GetPath(") + kind + ")"), N(GetPath(PATH_DOCUMENTS))) << kind;
    // 2.5 rounds to 3, one past the last kind, and 1e300 is far beyond what an int can hold; both
    // give an empty path.
    EXPECT_EQ(Eval<std::string>("GetPath(2.5)"), "");
    EXPECT_EQ(Eval<std::string>("GetPath(1e300)"), "");
    EXPECT_EQ(Eval<std::string>("AppPath()"), N(AppPath()));
    EXPECT_EQ(Eval<std::string>("AppDir()"), N(AppDir()));
}
