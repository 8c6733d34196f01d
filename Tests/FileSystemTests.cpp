/*
 * Exercises the engine's file functions against real files in temporary folders: types, sizes,
 * times, look-ups ignoring case, listings, deletion, streams, copies and the Lua globals. A
 * typical test fills a TempFolder, may enter it with ScopedWorkingFolder, calls the engine and
 * then checks the disk through the temp object or std::filesystem. Declaration order matters,
 * because the working folder object is destroyed before the TempFolder and so leaves the folder
 * before it is removed. Packages, web handlers and the folder status source are process-wide
 * settings, so a test that replaces one has to put it back for the tests that follow.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Files/BufferStream.h"
#include "Files/FileLookup.h"
#include "Files/FileSystem.h"
#include "Files/FolderNames.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Platform/FileSystem.h"

using namespace Veltrane;
using VeltraneTest::ErrorText;
using VeltraneTest::ScopedWorkingFolder;
using VeltraneTest::TempFolder;

namespace fstests
{
    std::string U8(const WString& text) { return text.ToUtf8(); }
    WString WS(const std::string& text) { return WString(text); }

    // Turns engine names into plain strings, so that a whole listing can be compared, order and
    // repeats included, with one vector.
    std::vector<std::string> Names(const std::vector<WString>& list)
    {
        std::vector<std::string> names;
        for (const WString& name : list) names.push_back(name.ToUtf8());
        return names;
    }

    // A package that answers from a fixed list of entries: "a/b.txt" makes
    // the folder "a" and the file "a/b.txt".
    class FakePackage : public Core::PackageSource
    {
    public:
        // Keys are paths relative to the package, written with '/' and in lower case, because the
        // look-ups below compare them exactly. The value is the entry's size in bytes. Folders
        // exist only as prefixes of keys, so an empty folder cannot be expressed.
        FakePackage(std::string path, std::map<std::string, uint64_t> files) : path(std::move(path)), files(std::move(files)) {}

        WString GetPackagePath() const override { return WString(path); }
        int FileType(const WString& name) override
        {
            // FileType is the one method that records what it was asked, so a test can prove that
            // a package was left alone by checking that this list is empty.
            asked.push_back(name.ToUtf8());
            std::string n = name.ToUtf8();
            if (files.count(n)) return 1;
            // A folder is recognised by an entry that starts with its name and a slash. The slash
            // matters: "on" must not match "only/inner.bin", while "only" must. The empty name
            // stands for the package's root and matches as soon as there is one entry.
            for (const auto& [file, size] : files)
                if (n.empty() || file.rfind(n + "/", 0) == 0) return 2;
            return 0;
        }
        uint64_t FileSize(const WString& name) override
        {
            auto found = files.find(name.ToUtf8());
            return found == files.end() ? 0 : found->second;
        }
        std::vector<WString> LoadDir(const WString& name) override
        {
            // The root gets an empty prefix instead of "/", since keys have no leading slash.
            std::string prefix = name.empty() ? "" : name.ToUtf8() + "/";
            // The set merges entries that share a subfolder: "shared/packed.txt" and
            // "shared/disk.txt" both give "shared" at the root, which is then listed once.
            std::set<std::string> found;
            // Cuts out the one path component after the prefix. For the root, "only/inner.bin" has
            // its slash at 4 and gives "only". For the prefix "shared/" (7 characters),
            // "shared/packed.txt" has no further slash, so find returns npos; npos - 7 is still
            // far larger than the rest, and substr stops at the end with "packed.txt".
            for (const auto& [file, size] : files)
                if (file.rfind(prefix, 0) == 0) found.insert(file.substr(prefix.size(), file.find('/', prefix.size()) - prefix.size()));
            return std::vector<WString>(found.begin(), found.end());
        }
        std::shared_ptr<Stream> ReadFile(const WString& name) override
        {
            auto found = files.find(name.ToUtf8());
            if (found == files.end()) return nullptr;
            auto stream = CreateBufferStream();
            // The content is made up from the size alone: an entry of size 4 reads as "pppp". A
            // test can therefore tell from the bytes which entry it got.
            stream->WriteString(String(std::string(found->second, 'p')), false);
            // Writing left the position at the end, so without this a caller reading straight away
            // would find nothing left.
            stream->Seek(0);
            stream->readpermission = false; // the file layer grants reading
            return stream;
        }

        std::string path;
        std::map<std::string, uint64_t> files;
        std::vector<std::string> asked;
    };

    // Held at namespace scope because the provider lambda captures nothing. It returns a copy of
    // the list, whose shared pointers still refer to the same package objects.
    Core::PackageList livePackages;

    // Installs packages for one test.
    class ScopedPackages
    {
    public:
        // There is one list and one provider, so these objects must not be nested: an inner one
        // would replace the outer list and leave no packages at all when it ends.
        explicit ScopedPackages(Core::PackageList list)
        {
            livePackages = std::move(list);
            Core::SetPackageProvider([] { return livePackages; });
        }
        ~ScopedPackages()
        {
            // The provider is taken away before the list is cleared, and clearing drops this
            // list's references to the packages.
            Core::SetPackageProvider(nullptr);
            livePackages.clear();
        }
    };
}
using fstests::U8;
using fstests::Names;
using fstests::WS;

TEST(FileSystem, TypesSizesAndTimes)
{
    TempFolder temp;
    temp.Write("f.bin", std::string(1234, 'x'));
    std::filesystem::create_directories(temp / "dir");
    // utimensat takes the access time first and the modification time second. The two differ here
    // so that the FileTime check below fails if the wrong one is reported.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (temp / "f.bin").c_str(), times, 0), 0);

    EXPECT_EQ(FileType(temp.W("f.bin")), 1);
    EXPECT_EQ(FileType(temp.W("dir")), 2);
    // A trailing separator does not hide a folder.
    EXPECT_EQ(FileType(temp.W("dir/")), 2);
    EXPECT_EQ(FileType(temp.W("missing")), 0);
    EXPECT_EQ(FileType(WS("")), 0);
    EXPECT_EQ(FileSize(temp.W("f.bin")), 1234u);
    EXPECT_EQ(FileSize(temp.W("dir")), 0u);
    EXPECT_EQ(FileSize(temp.W("missing")), 0u);
    EXPECT_EQ(FileTime(temp.W("f.bin")), 1234567890);
    EXPECT_EQ(FileTime(temp.W("missing")), 0);

    // From here on the paths are relative, which checks that they are resolved against the working
    // folder, with backslashes accepted as separators.
    ScopedWorkingFolder cd(temp.Path());
    EXPECT_EQ(FileType(WS("f.bin")), 1);
    EXPECT_EQ(FileType(WS("dir\\..\\f.bin")), 1);
    EXPECT_EQ(FileSize(WS("./f.bin")), 1234u);
}

TEST(FileSystem, PathsWrittenInAnotherCaseAreFound)
{
    TempFolder temp;
    temp.Write("Models/Merc_LoRes.mdl", "model");
    ScopedWorkingFolder cd(temp.Path());

    EXPECT_EQ(FileType(WS("models/merc_lores.MDL")), 1);
    EXPECT_EQ(FileType(WS("MODELS")), 2);
    EXPECT_EQ(FileSize(WS("models/MERC_LORES.mdl")), 5u);
    // The folder is found ignoring case, but its entries are reported in the case stored on disk.
    EXPECT_EQ(Names(LoadDir(WS("models"))), std::vector<std::string>{"Merc_LoRes.mdl"});
    EXPECT_EQ(U8(CasedPath(WS("models/merc_lores.mdl"))), "Models/Merc_LoRes.mdl");
    EXPECT_EQ(U8(CasedPath(temp.W("MODELS/merc_lores.mdl"))), temp / "Models/Merc_LoRes.mdl");
    EXPECT_EQ(FileType(WS("models/other.mdl")), 0);
    // Writing functions take the path as written.
    EXPECT_FALSE(DeleteFile(WS("models/merc_lores.mdl")));
    EXPECT_TRUE(temp.Exists("Models/Merc_LoRes.mdl"));
}

TEST(FileSystem, ExactNameWinsOverOtherCases)
{
    TempFolder temp;
    // The two contents differ in length, 5 and 6 bytes, so the size alone tells which file was
    // picked.
    temp.Write("Tex.dds", "upper");
    temp.Write("tex.dds", "lower!");
    ScopedWorkingFolder cd(temp.Path());

    EXPECT_EQ(FileSize(WS("tex.dds")), 6u);
    EXPECT_EQ(FileSize(WS("Tex.dds")), 5u);
    EXPECT_EQ(U8(CasedPath(WS("tex.dds"))), "tex.dds");
    // No exact match exists, so code order decides: 'T' is 84 and 't' is 116, which puts "Tex.dds"
    // first.
    EXPECT_EQ(U8(CasedPath(WS("TEX.DDS"))), "Tex.dds"); // else the first in listing order
    EXPECT_EQ(FileSize(WS("TEX.DDS")), 5u);
}

namespace fstests
{
    // A file system that stamps times in whole seconds, as older ones do.
    bool CoarseStatus(const std::string& path, Platform::FileStatus& status)
    {
        if (!Platform::GetFileStatus(path, status)) return false;
        // Rounds a nanosecond count down to its second: 5,700,000,000 becomes 5,000,000,000. Two
        // changes within one second then carry the same stamp, which is the case the look-ups must
        // survive. The other fields stay as the platform reported them.
        status.changed -= status.changed % 1000000000;
        return true;
    }
}

TEST(FileSystem, LookupsIgnoringCaseSeeEveryChangeToTheFolder)
{
    // Each change is looked up in another case right after it is made: at
    // once (within one tick of the file system's clock, where the folder's
    // change time may not tell the changes apart; more so with time stamps
    // in whole seconds) and after a pause (the folder's names are kept by
    // then, and each change must drop them).
    struct Variant
    {
        bool coarse;
        int pauseMs;
    };
    // The first round allows no time between steps, the second waits 120 ms before each change so
    // that the folder's names can be kept, and the third repeats the first with coarse stamps.
    for (auto [coarse, pauseMs] : {Variant{false, 0}, Variant{false, 120}, Variant{true, 0}})
    {
        // Set on every round, since the source is process-wide and the last round needs a
        // different one; nullptr selects the default.
        Core::SetFolderStatusSource(coarse ? &fstests::CoarseStatus : nullptr);
        TempFolder temp;
        auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs)); };
        auto type = [&](const std::string& name) { return FileType(temp.W("look/" + name)); };
        auto text = [&](const std::string& name) {
            auto stream = ReadFile(temp.W("look/" + name));
            // A missing file gives a text of its own, so a failed look-up is not mistaken for an
            // empty file.
            if (!stream) return std::string("(none)");
            std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
            if (!bytes.empty()) stream->Read(bytes.data(), bytes.size());
            return bytes;
        };
        const std::string look = temp / "look";
        std::string context = std::string(coarse ? "whole seconds, " : "") + "pausing " + std::to_string(pauseMs) + " ms";

        temp.Write("look/Alpha.txt", "alpha");
        pause();
        EXPECT_EQ(type("ALPHA.txt"), 1) << context;
        // Asking for the name before it exists matters: the next step creates it, and a remembered
        // "not there" would then be wrong.
        EXPECT_EQ(type("beta.TXT"), 0) << context;
        pause();
        temp.Write("look/BETA.txt", "beta");
        EXPECT_EQ(type("beta.TXT"), 1) << context << ": a file made right after a look-up";
        pause();
        std::filesystem::rename(look + "/BETA.txt", look + "/Gamma.txt");
        EXPECT_EQ(type("beta.TXT"), 0) << context << ": renamed";
        EXPECT_EQ(type("GAMMA.TXT"), 1) << context << ": renamed";
        pause();
        std::filesystem::remove(look + "/Alpha.txt");
        EXPECT_EQ(type("ALPHA.txt"), 0) << context << ": removed";
        pause();
        temp.Write("look/alpha.txt", "lower");
        EXPECT_EQ(text("ALPHA.txt"), "lower") << context;
        pause();
        // Now "alpha.txt" and "ALPHA.TXT" both exist and neither equals the name asked for,
        // "Alpha.txt". 'A' (65) comes before 'a' (97), so the upper-case file is the expected
        // answer.
        temp.Write("look/ALPHA.TXT", "upper");
        EXPECT_EQ(text("Alpha.txt"), "upper") << context << ": of two, the least in code order";
        pause();
        temp.Write("look/Sub/Inner.txt", "inner");
        EXPECT_EQ(text("SUB/inner.TXT"), "inner") << context << ": a new folder";
        pause();
        // Making this file changes the time stamp of "Sub" but not that of "look", so each folder
        // on the path has to be checked for itself.
        temp.Write("look/Sub/Second.txt", "second");
        EXPECT_EQ(text("sub/SECOND.txt"), "second") << context << ": a file made in a subfolder";
        pause();
        // Another folder put in the place of the one whose names were seen.
        std::filesystem::rename(look, temp / "gone");
        // Write makes the folder "look" again, so the path is the same but the directory behind it
        // is new. "Gamma.txt" moved away with the old one and must no longer be found.
        temp.Write("look/Delta.txt", "delta");
        EXPECT_EQ(type("gamma.txt"), 0) << context << ": the folder replaced";
        EXPECT_EQ(text("DELTA.TXT"), "delta") << context << ": the folder replaced";
    }
    // Puts the default source back, as the last round left the coarse one installed.
    Core::SetFolderStatusSource(nullptr);
}

TEST(FileSystem, LookupsIgnoringCaseFromSeveralThreadsWhileTheFolderChanges)
{
    TempFolder temp;
    temp.Write("busy/Steady.txt", "steady");
    std::atomic<bool> stop{false};
    // The readers only count wrong answers; the expectation is checked once on the main thread
    // after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop)
                if (FileType(temp.W("BUSY/steady.TXT")) != 1) ++wrong;
        });
    // Each change drops the folder's kept names while the readers use them.
    for (int i = 0; i < 200; ++i)
    {
        // Seven names are used in turn, so from the eighth round on a name returns that was
        // created, looked up and removed before. An outdated answer for it would show up here.
        std::string name = "busy/Churn" + std::to_string(i % 7) + ".txt";
        temp.Write(name, "x");
        // Only the part below the temporary folder is put in upper case, as in "BUSY/CHURN3.TXT".
        // That never equals the stored name, so the exact path cannot answer.
        EXPECT_EQ(FileType(temp.W(U8(WS(name).Upper()))), 1) << name;
        std::filesystem::remove(temp / name);
    }
    // Must come before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
}

TEST(FileSystem, CasedPath)
{
    TempFolder temp;
    temp.Write("Alpha/Beta/Gamma.TXT");
    ScopedWorkingFolder cd(temp.Path());

    // Each pair is the path given and the result expected. Components take their stored case and
    // backslashes become slashes, while "." and ".." are kept instead of being resolved. A
    // trailing separator is dropped, except that the root stays "/". A web address passes through
    // unchanged.
    const std::pair<const char*, std::string> cases[] = {
        {"alpha/beta/gamma.txt", "Alpha/Beta/Gamma.TXT"},
        {"alpha\\BETA\\gamma.txt", "Alpha/Beta/Gamma.TXT"},
        {"./alpha/../ALPHA/beta", "./Alpha/../Alpha/Beta"},
        {"alpha/beta/", "Alpha/Beta"},
        {"alpha/missing/gamma.txt", ""},  // empty as soon as a component is missing
        {"nothing", ""},
        {"", ""},
        {"http://Host/A.txt", "http://Host/A.txt"},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(U8(CasedPath(WS(in))), out) << in;
    EXPECT_EQ(U8(CasedPath(WS(temp / "ALPHA/beta"))), temp / "Alpha/Beta");
}

TEST(FileSystem, LoadDirSortsIgnoringCaseThenByCode)
{
    TempFolder temp;
    for (const char* name : {"b", "B", "a", "C", "c2", "_x", "Z", "10", "9"}) temp.Write(std::string("list/") + name);
    std::filesystem::create_directories(temp / "list/sub");

    // "10" precedes "9" because characters are compared, not numbers. "_x" before "a" shows that
    // letters are compared in lower case: '_' is 95 and 'a' is 97, whereas 'A' is 65 and would
    // have come first. "B" and "b" are equal ignoring case, so their codes, 66 and 98, decide.
    const std::vector<std::string> expected = {"10", "9", "_x", "a", "B", "b", "C", "c2", "sub", "Z"};
    EXPECT_EQ(Names(LoadDir(temp.W("list"))), expected);
    // The second argument leaves packages out; with none installed, both calls must agree.
    EXPECT_EQ(Names(LoadDir(temp.W("list/"), false)), expected);
    EXPECT_TRUE(LoadDir(temp.W("missing")).empty());
    EXPECT_TRUE(LoadDir(temp.W("list/a")).empty()); // a file is no folder

    ScopedWorkingFolder cd(temp / "list");
    EXPECT_EQ(Names(LoadDir(WS(""))), expected); // the working folder
}

TEST(FileSystem, NamesThatAreNotUtf8AreSkippedWithAnError)
{
    TempFolder temp;
    temp.Write("ok.txt");
    // The byte 0xFF occurs in no valid UTF-8 text, so this name cannot be turned into engine text.
    // The file system has to accept such a name for the test to work.
    temp.Write("bad\xff.txt");
    testing::internal::CaptureStdout();
    std::vector<WString> names = LoadDir(temp.W());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Names(names), std::vector<std::string>{"ok.txt"});
    EXPECT_NE(printed.find("Error: "), std::string::npos);
    // The message must name the folder, so that a user can find the file that was skipped.
    EXPECT_NE(printed.find(temp.Path()), std::string::npos);
}

TEST(FileSystem, CreateDirRecursiveAndNot)
{
    TempFolder temp;
    EXPECT_FALSE(CreateDir(temp.W("x/y/z")));
    // A refused call must leave nothing behind, not even the first of the missing parents.
    EXPECT_FALSE(temp.Exists("x"));
    EXPECT_TRUE(CreateDir(temp.W("a/b/c"), true));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b/c"));
    EXPECT_TRUE(CreateDir(temp.W("a/b/c"), true)); // already there
    // An existing folder counts as success without recursion too, so callers need not check first.
    EXPECT_TRUE(CreateDir(temp.W("a/b/c")));
    EXPECT_TRUE(CreateDir(temp.W("a\\b\\d\\")));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b/d"));

    temp.Write("file");
    EXPECT_FALSE(CreateDir(temp.W("file/sub"), true)); // a file is in the way

    // A folder that matches only ignoring case is another folder.
    EXPECT_TRUE(CreateDir(temp.W("A/B"), true));
    // Since "a/b" already exists, a CreateDir that matched ignoring case would report success and
    // make nothing; looking for "A/B" itself shows the difference.
    EXPECT_TRUE(std::filesystem::is_directory(temp / "A/B"));

    ScopedWorkingFolder cd(temp.Path());
    EXPECT_TRUE(CreateDir(WS("rel/one/two"), true));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "rel/one/two"));
}

TEST(FileSystem, DeleteDir)
{
    TempFolder temp;
    temp.Write("tree/a.txt", "a");
    temp.Write("tree/sub/b.txt", "b");
    // A dot file two levels down: if the recursive delete passed over hidden names, this folder
    // would not become empty and the whole removal would fail.
    temp.Write("tree/sub/deeper/.hidden", "c");
    std::filesystem::create_directories(temp / "tree/empty");

    // Without recursion a folder with contents stays as it is.
    EXPECT_FALSE(DeleteDir(temp.W("tree")));
    EXPECT_EQ(temp.Read("tree/sub/b.txt"), "b");
    EXPECT_TRUE(DeleteDir(temp.W("tree/empty")));
    EXPECT_FALSE(temp.Exists("tree/empty"));

    EXPECT_TRUE(DeleteDir(temp.W("tree"), true));
    EXPECT_FALSE(temp.Exists("tree"));
    // The tree is gone by now, and deleting a missing folder is reported as failure even with
    // recursion.
    EXPECT_FALSE(DeleteDir(temp.W("tree"), true));
}

TEST(FileSystem, RecursiveDeleteRemovesLinksWithoutFollowingThem)
{
    TempFolder temp;
    temp.Write("keep/precious.txt", "data");
    temp.Write("tree/own.txt");
    std::filesystem::create_directory_symlink(temp / "keep", temp / "tree/link");
    std::filesystem::create_symlink(temp / "keep/precious.txt", temp / "tree/filelink");
    // A link whose target does not exist still occupies an entry. It has to be removed as a link,
    // or "tree" would not be empty and could not be deleted.
    std::filesystem::create_symlink(temp / "nowhere", temp / "tree/dangling");

    EXPECT_TRUE(DeleteDir(temp.W("tree"), true));
    EXPECT_FALSE(temp.Exists("tree"));
    // The target's content is the real check: following either of the other two links would have
    // destroyed it.
    EXPECT_EQ(temp.Read("keep/precious.txt"), "data");
}

TEST(FileSystem, DeleteAndRenameFiles)
{
    TempFolder temp;
    temp.Write("a.txt", "A");
    temp.Write("b.txt", "B");
    std::filesystem::create_directories(temp / "into");

    // Renaming never replaces an existing file.
    EXPECT_FALSE(RenameFile(temp.W("a.txt"), temp.W("b.txt")));
    EXPECT_EQ(temp.Read("a.txt"), "A");
    EXPECT_EQ(temp.Read("b.txt"), "B");

    EXPECT_TRUE(RenameFile(temp.W("a.txt"), temp.W("into/c.txt")));
    EXPECT_EQ(temp.Read("into/c.txt"), "A");
    EXPECT_FALSE(temp.Exists("a.txt"));
    // The source was moved away just above, so this covers renaming a missing file.
    EXPECT_FALSE(RenameFile(temp.W("a.txt"), temp.W("d.txt")));

    ScopedWorkingFolder cd(temp.Path());
    EXPECT_TRUE(RenameFile(WS("into\\c.txt"), WS("./c.txt")));
    EXPECT_TRUE(DeleteFile(WS("c.txt")));
    EXPECT_FALSE(DeleteFile(WS("c.txt")));
    EXPECT_FALSE(DeleteFile(WS("into"))); // a folder is no file
    EXPECT_FALSE(DeleteFile(WS("/../b.txt")));
    EXPECT_TRUE(temp.Exists("into"));
}

TEST(FileSystem, HiddenFilesAreDotFiles)
{
    TempFolder temp;
    temp.Write(".hidden");
    temp.Write("shown");
    std::filesystem::create_directories(temp / ".dir");

    EXPECT_TRUE(FileHidden(temp.W(".hidden")));
    EXPECT_TRUE(FileHidden(temp.W(".dir/")));
    EXPECT_FALSE(HideFile(temp.W(".hidden"))); // dot files: no attribute to change
    EXPECT_FALSE(ShowFile(temp.W(".hidden")));
    EXPECT_FALSE(FileHidden(temp.W("shown")));
    EXPECT_FALSE(ShowFile(temp.W("shown")));
    EXPECT_FALSE(HideFile(temp.W("shown")));
    // A leading dot is not enough to be hidden: ".missing" does not exist, so it must give false
    // like the plain name.
    for (const char* missing : {"missing", ".missing"})
    {
        EXPECT_FALSE(FileHidden(temp.W(missing)));
        EXPECT_FALSE(HideFile(temp.W(missing)));
        EXPECT_FALSE(ShowFile(temp.W(missing)));
    }
    EXPECT_TRUE(temp.Exists(".hidden") && temp.Exists("shown"));
}

TEST(FileSystem, FindFileIndexesTheWorkingFolder)
{
    TempFolder temp;
    temp.Write("a/dup.txt", "first");
    temp.Write("b/Dup.TXT", "second");
    temp.Write("b/deep/only.png");
    temp.Write("top.txt");
    // The link points back to the folder being indexed, so a walk that followed it would meet the
    // same tree again at every level.
    std::filesystem::create_directory_symlink(temp.Path(), temp / "b/loop"); // must not recurse for ever
    ScopedWorkingFolder cd(temp.Path());

    // A name in two folders: the one met later in the sorted, depth-first walk.
    EXPECT_EQ(U8(FindFile(WS("DUP.txt"))), temp / "b/Dup.TXT");
    EXPECT_EQ(U8(FindFile(WS("only.png"))), temp / "b/deep/only.png");
    EXPECT_EQ(U8(FindFile(WS("top.txt"))), temp / "top.txt");
    EXPECT_EQ(U8(FindFile(WS("nothing.txt"))), "");

    // The index is kept per working folder: removed files are filtered out,
    // new ones wait for another folder.
    std::filesystem::remove(temp / "top.txt");
    temp.Write("late.txt");
    EXPECT_EQ(U8(FindFile(WS("top.txt"))), "");
    EXPECT_EQ(U8(FindFile(WS("late.txt"))), "");

    ScopedWorkingFolder other(temp / "a");
    // The index is built anew for this working folder and covers only what lies below it, so the
    // copy in "b" that won before is out of reach.
    EXPECT_EQ(U8(FindFile(WS("dup.txt"))), temp / "a/dup.txt");
}

TEST(FileSystem, PackagesAnswerAfterTheDisk)
{
    TempFolder temp;
    temp.Write("game/shared/disk.txt", "on disk");
    // The package file must really exist, although its content is never read here, because its
    // time stamp is what FileTime gives for the entries inside.
    temp.Write("game/data.zip");
    auto package = std::make_shared<fstests::FakePackage>(
        temp / "game/data.zip",
        std::map<std::string, uint64_t>{{"shared/packed.txt", 77}, {"shared/disk.txt", 5}, {"only/inner.bin", 3}});
    // Lists the same entry name with size 9 and stands first in the list. A size of 3 below
    // therefore proves that the package was chosen by its folder, not by its place in the list.
    auto elsewhere = std::make_shared<fstests::FakePackage>(temp / "other/x.zip", std::map<std::string, uint64_t>{{"only/inner.bin", 9}});
    fstests::ScopedPackages live({elsewhere, package});
    struct timespec times[2] = {{0, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (temp / "game/data.zip").c_str(), times, 0), 0);

    EXPECT_EQ(FileType(temp.W("game/only")), 2);
    EXPECT_EQ(FileType(temp.W("game/only"), false), 0);
    // FakePackage compares names exactly, so this succeeds only because the name reaches it in
    // lower case.
    EXPECT_EQ(FileType(temp.W("game/Only/Inner.bin")), 1); // package names are lower case
    EXPECT_EQ(FileSize(temp.W("game/only/inner.bin")), 3u);
    EXPECT_EQ(FileSize(temp.W("game/only/inner.bin"), false), 0u);
    EXPECT_EQ(FileTime(temp.W("game/only/inner.bin")), 1500000000); // the package file's time
    // The file on disk holds 7 bytes and the package entry of the same name 5, so the number tells
    // which one answered.
    EXPECT_EQ(FileSize(temp.W("game/shared/disk.txt")), 7u);       // the disk comes first
    // A package is only asked about paths inside its folder.
    EXPECT_TRUE(elsewhere->asked.empty());

    // Shared names are listed once per place.
    EXPECT_EQ(Names(LoadDir(temp.W("game/shared"))), (std::vector<std::string>{"disk.txt", "disk.txt", "packed.txt"}));
    // Without packages the second "disk.txt" and "packed.txt" disappear; the first listing held
    // "disk.txt" twice, once from the disk and once from the package.
    EXPECT_EQ(Names(LoadDir(temp.W("game/shared"), false)), std::vector<std::string>{"disk.txt"});
    EXPECT_EQ(Names(LoadDir(temp.W("game"))), (std::vector<std::string>{"data.zip", "only", "shared", "shared"}));

    ScopedWorkingFolder cd(temp / "game");
    EXPECT_EQ(FileType(WS("only/inner.bin")), 1);
    EXPECT_EQ(U8(CasedPath(WS("ONLY/inner.bin"))), "only/inner.bin");
}

namespace fstests
{
    // Reads the whole stream wherever its position was, and leaves it at the end. An empty stream
    // is not read at all.
    std::string ReadAll(const std::shared_ptr<Stream>& stream)
    {
        std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
        stream->Seek(0);
        if (!bytes.empty()) stream->Read(bytes.data(), bytes.size());
        return bytes;
    }

    // Collects the calls in the order they arrive. It outlives each test, so a test using it must
    // clear it first.
    std::vector<std::string> webCalls;
    std::shared_ptr<Stream> FakeWebRead(const WString& url, int flags)
    {
        webCalls.push_back(std::string(url.ToUtf8()) + " " + std::to_string(flags));
        // Returning nothing makes ReadFile fail just as it does without a handler, so only the
        // recorded call shows that the handler ran.
        return nullptr;
    }
    bool FakeDownload(const WString& url, const WString& destination)
    {
        webCalls.push_back("download " + std::string(url.ToUtf8()) + " " + std::string(destination.ToUtf8()));
        // Reports success without creating a file; the test looks at the arguments passed on, not
        // at the disk.
        return true;
    }
}

TEST(FileStreams, ReadFileFromDiskAndPackages)
{
    TempFolder temp;
    temp.Write("game/Data/Level.json", "{\"a\":1}");
    temp.Write("game/pack.zip");
    auto package = std::make_shared<fstests::FakePackage>(temp / "game/pack.zip", std::map<std::string, uint64_t>{{"inner/entry.bin", 4}});
    fstests::ScopedPackages live({package});
    ScopedWorkingFolder cd(temp / "game");

    auto stream = ReadFile(WS("Data/Level.json"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(U8(stream->path), "Data/Level.json"); // the path as given
    EXPECT_TRUE(stream->readpermission);
    EXPECT_FALSE(stream->writepermission);
    EXPECT_EQ(stream->lastoperation, 1);
    EXPECT_EQ(stream->GetSize(), 7u);
    EXPECT_EQ(fstests::ReadAll(stream), "{\"a\":1}");

    auto cased = ReadFile(WS("data\\level.JSON")); // another case, other separators
    ASSERT_TRUE(cased);
    EXPECT_EQ(fstests::ReadAll(cased), "{\"a\":1}");

    auto entry = ReadFile(WS("inner/entry.bin"));
    ASSERT_TRUE(entry);
    // FakePackage hands out its stream with reading switched off, so this shows that ReadFile
    // itself switches it on.
    EXPECT_TRUE(entry->readpermission);
    EXPECT_EQ(fstests::ReadAll(entry), "pppp");
    EXPECT_FALSE(ReadFile(WS("inner/entry.bin"), 0x20000)); // packages skipped

    EXPECT_FALSE(ReadFile(WS("missing.txt")));
    EXPECT_FALSE(ReadFile(WS("Data"))); // a folder
    EXPECT_FALSE(ReadFile(WS("")));
}

TEST(FileStreams, WebPathsGoToTheWebCache)
{
    fstests::webCalls.clear();
    // The handlers are shared by the whole process, so the installed ones are kept and put back
    // before the final check.
    Core::WebPathHandlers saved = Core::GetWebPathHandlers();
    Core::SetWebPathHandlers({});
    EXPECT_FALSE(ReadFile(WS("http://host/a.txt"))); // nothing installed: not found
    EXPECT_EQ(FileType(WS("https://host/a.txt")), 0);
    EXPECT_FALSE(CopyFile(WS("http://host/a.txt"), WS("local/never-written")));

    Core::WebPathHandlers handlers;
    handlers.readFile = &fstests::FakeWebRead;
    handlers.downloadFile = &fstests::FakeDownload;
    Core::SetWebPathHandlers(handlers);
    EXPECT_FALSE(ReadFile(WS("http://host/a.txt"), 1));
    EXPECT_TRUE(CopyFile(WS("ftp://host/b.bin"), WS("local/b.bin")));
    // A web address as destination is refused before the handler is called: the list below has two
    // entries for the three calls made with handlers installed.
    EXPECT_FALSE(CopyFile(WS("ftp://host/b.bin"), WS("http://host/c.bin")));
    Core::SetWebPathHandlers(saved);
    EXPECT_EQ(fstests::webCalls, (std::vector<std::string>{"http://host/a.txt 1", "download ftp://host/b.bin local/b.bin"}));
}

TEST(FileStreams, WriteOpenAndCreate)
{
    TempFolder temp;
    ScopedWorkingFolder cd(temp.Path());
    temp.Write("old.txt", "previous contents");

    // The folder "sub" does not exist, so the path works only if ".." is resolved as text before
    // the file is opened.
    auto writer = WriteFile(WS("sub/../old.txt"));
    ASSERT_TRUE(writer);
    EXPECT_EQ(U8(writer->path), temp / "old.txt"); // the absolute path
    EXPECT_TRUE(writer->writepermission);
    EXPECT_FALSE(writer->readpermission);
    EXPECT_EQ(writer->lastoperation, 2);
    // Opening for writing has already emptied the file; its previous contents do not wait for the
    // first write.
    EXPECT_EQ(writer->GetSize(), 0u);
    writer->WriteString("new", false);
    writer->Close();
    EXPECT_EQ(temp.Read("old.txt"), "new");
    EXPECT_FALSE(WriteFile(WS("/../x")));
    EXPECT_FALSE(WriteFile(WS("no/such/folder/x")));

    // OpenFile makes a missing file and keeps an existing one.
    auto update = OpenFile(WS("fresh.bin"));
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->readpermission && update->writepermission);
    EXPECT_EQ(U8(update->path), "");
    update->WriteInt(0x01020304);
    // Reading and writing share one position, so the stream must go back to the start before the
    // value can be read.
    update->Seek(0);
    EXPECT_EQ(update->ReadInt(), 0x01020304);
    update->Close();
    auto again = OpenFile(WS("FRESH.bin")); // found ignoring case
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetSize(), 4u);
    again->Close();
    // Had OpenFile taken the name as written, it would have made a second, empty file here instead
    // of finding the 4 bytes of "fresh.bin".
    EXPECT_FALSE(temp.Exists("FRESH.bin"));
    EXPECT_FALSE(OpenFile(WS("no/such/folder/x")));

    // Unlike OpenFile, CreateFile does not keep an existing file's content: "old.txt" held "new"
    // and is empty afterwards.
    EXPECT_TRUE(CreateFile(WS("old.txt")));
    EXPECT_EQ(temp.Read("old.txt"), "");
    EXPECT_FALSE(CreateFile(WS("no/such/folder/x")));
}

TEST(FileStreams, CopyFileCopiesBytesAndPermissions)
{
    TempFolder temp;
    std::string bytes;
    // Because 7 is odd, i * 7 runs through all 256 byte values before it repeats, for example 37 *
    // 7 = 259 gives 3. Zero bytes and line ends are therefore included, which a copy treating the
    // data as text would damage.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    temp.Write("src.bin", bytes);
    // Read and write for the owner and read for the group, 0640, which differs from the 0644 a new
    // file gets under the common umask of 022, so copied permissions can be told from default
    // ones.
    std::filesystem::permissions(temp / "src.bin", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                      std::filesystem::perms::group_read);
    EXPECT_TRUE(CopyFile(temp.W("src.bin"), temp.W("dst.bin")));
    EXPECT_EQ(temp.Read("dst.bin"), bytes);
    EXPECT_EQ(std::filesystem::status(temp / "dst.bin").permissions(), std::filesystem::status(temp / "src.bin").permissions());

    temp.Write("empty.bin");
    // The destination still holds 5000 bytes from the copy above, so an empty source must also cut
    // it down to nothing.
    EXPECT_TRUE(CopyFile(temp.W("empty.bin"), temp.W("dst.bin")));
    EXPECT_EQ(temp.Read("dst.bin"), "");
}

TEST(FileStreams, CopyFileOntoItselfIsRefused)
{
    TempFolder temp;
    temp.Write("dir/data.bin", "precious");
    std::filesystem::create_hard_link(temp / "dir/data.bin", temp / "hard.bin");
    std::filesystem::create_symlink(temp / "dir/data.bin", temp / "soft.bin");
    ScopedWorkingFolder cd(temp.Path());

    // The first three are spellings of one path, but the hard link and the symbolic link have
    // paths of their own. Comparing path text cannot catch those two; the files themselves have to
    // be compared.
    const char* same[] = {"dir/data.bin", "./dir/data.bin", "dir/../dir/data.bin", "hard.bin", "soft.bin"};
    for (const char* other : same)
    {
        EXPECT_EQ(ErrorText([&] { CopyFile(WS("dir/data.bin"), WS(other)); }), "CopyFile source and destination are the same.") << other;
        EXPECT_EQ(ErrorText([&] { CopyFile(WS(other), WS("dir/data.bin")); }), "CopyFile source and destination are the same.") << other;
        // The refusal must come before the destination is opened for writing, since that would
        // already have emptied the source.
        EXPECT_EQ(temp.Read("dir/data.bin"), "precious") << other;
    }
    // Another letter case is another file here.
    EXPECT_TRUE(CopyFile(WS("dir/data.bin"), WS("dir/DATA.bin")));
    EXPECT_EQ(temp.Read("dir/DATA.bin"), "precious");
}

TEST(FileStreams, CopyFileFailuresArePrinted)
{
    TempFolder temp;
    temp.Write("src.txt", "x");
    ScopedWorkingFolder cd(temp.Path());

    testing::internal::CaptureStdout();
    // The path is given with a backslash, while the message expected below shows it with a slash.
    // Both failures are reported by a false result and a printed line, not by an exception.
    EXPECT_FALSE(CopyFile(WS("missing\\file.txt"), WS("out.txt")));
    EXPECT_FALSE(CopyFile(WS("src.txt"), WS("no/folder/out.txt")));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Error: Failed to read file \"missing/file.txt\"."), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error: Failed to write file \"no/folder/out.txt\"."), std::string::npos) << printed;
    // A source that cannot be read must not leave an empty destination behind.
    EXPECT_FALSE(temp.Exists("out.txt"));
}

TEST(FileStreams, CopyFileTakesPackageEntriesOut)
{
    TempFolder temp;
    temp.Write("pack.zip");
    auto package = std::make_shared<fstests::FakePackage>(temp / "pack.zip", std::map<std::string, uint64_t>{{"tex/a.dds", 3}});
    fstests::ScopedPackages live({package});

    EXPECT_TRUE(CopyFile(temp.W("tex/A.dds"), temp.W("copy.dds")));
    EXPECT_EQ(temp.Read("copy.dds"), "ppp");
    EXPECT_EQ(access((temp / "copy.dds").c_str(), W_OK), 0); // the copy stays writable
}

using FileScriptTest = VeltraneTest::LuaTest;

// Calls the same functions through their Lua globals, where defaults and argument checks also
// count. The steps build on each other: files made, renamed or copied by one line are used by
// later ones, so they cannot be reordered freely.
TEST_F(FileScriptTest, FileGlobals)
{
    TempFolder temp;
    temp.Write("full/x.txt", "12345");
    ScopedWorkingFolder cd(temp.Path());

    EXPECT_EQ(Eval<int>("FileType('full/x.txt')"), 1);
    EXPECT_EQ(Eval<int>("FileType('full', false)"), 2);
    EXPECT_EQ(Eval<int>("FileSize('full/x.txt')"), 5);
    // The file was written a moment ago, so no exact time can be expected, only that one is found.
    EXPECT_GT(Eval<double>("FileTime('full/x.txt')"), 0);
    EXPECT_EQ(Eval<std::string>("CasedPath('FULL/X.TXT')"), "full/x.txt");
    EXPECT_EQ(Eval<std::string>("table.concat(LoadDir('full'), ',')"), "x.txt");
    EXPECT_FALSE(Eval<bool>("CreateDir('a/b')"));   // not recursive by default
    EXPECT_TRUE(Eval<bool>("CreateDir('a/b', true)"));
    EXPECT_FALSE(Eval<bool>("DeleteDir('full')")); // only empty folders
    EXPECT_FALSE(Eval<bool>("DeleteDir('full', true)")); // the recursive form is not offered
    EXPECT_TRUE(temp.Exists("full/x.txt"));
    EXPECT_TRUE(Eval<bool>("DeleteDir('a/b')"));
    EXPECT_TRUE(Eval<bool>("RenameFile('full/x.txt', 'y.txt')"));
    EXPECT_TRUE(Eval<bool>("DeleteFile('y.txt')"));
    EXPECT_FALSE(Eval<bool>("FileHidden('full')"));
    EXPECT_TRUE(Eval<bool>("CreateFile('made.txt')"));
    // The script closes the stream before the file is copied, so that the three bytes are on disk
    // when CopyFile reads them.
    EXPECT_EQ(Run("local s = WriteFile('made.txt'); s:WriteString('abc', false); s:Close()"), "");
    EXPECT_TRUE(Eval<bool>("CopyFile('made.txt', 'copy.txt')"));
    EXPECT_EQ(Eval<std::string>("LoadString('copy.txt')"), "abc");
    EXPECT_EQ(Eval<int>("ReadFile('copy.txt'):ReadByte()"), 'a');
    EXPECT_EQ(Eval<int>("OpenFile('copy.txt'):GetSize()"), 3);
    EXPECT_TRUE(Eval<bool>("ReadFile('nothing') == nil"));

    // Dot files are the hidden ones; the attribute cannot be set.
    temp.Write(".secret", "s");
    EXPECT_TRUE(Eval<bool>("FileHidden('.secret')"));
    EXPECT_FALSE(Eval<bool>("HideFile('made.txt')"));
    EXPECT_FALSE(Eval<bool>("ShowFile('.secret')"));
    EXPECT_TRUE(temp.Exists(".secret"));

    // The bytes as stored, a zero byte included.
    temp.Write("zero.bin", std::string("a\0b", 3));
    EXPECT_EQ(Eval<std::string>("LoadString('zero.bin')"), std::string("a\0b", 3));

    // A file inside a mounted package counts unless packages are left out.
    EXPECT_EQ(Run("local made = CreatePackage('data.zip')\n"
                  "local b = CreateBuffer(2) b:PokeByte(0, 80) b:PokeByte(1, 75)\n"
                  "assert(made:AddFile('packed/entry.txt', b))\n"
                  "assert(made:Close())\n"
                  "mounted = LoadPackage('data.zip', LOAD_QUIET)\n"
                  "assert(mounted)"),
              "");
    EXPECT_EQ(Eval<int>("FileType('packed/entry.txt')"), 1);
    EXPECT_EQ(Eval<int>("FileType('packed/entry.txt', false)"), 0);
    // The bytes 80 and 75 poked into the buffer above are the letters 'P' and 'K', so the text
    // proves that the entry's content came back.
    EXPECT_EQ(Eval<std::string>("LoadString('packed/entry.txt')"), "PK");
    // The global "mounted" kept the package alive for the checks above. Clearing it and collecting
    // lets the package go before the temporary folder is removed.
    EXPECT_EQ(Run("mounted = nil collectgarbage()"), "");

    // A single form names the argument of the wrong type.
    EXPECT_NE(ErrorOf("FileType(5)").find("bad argument #1 to 'FileType'"), std::string::npos);
    EXPECT_NE(ErrorOf("CreateDir('x', 'yes')").find("bad argument #2 to 'CreateDir'"), std::string::npos);
}
