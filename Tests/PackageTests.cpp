/*
 * Checks how packages are mounted, indexed, read, changed and released, both zip archives and
 * formats handled by plugins, and checks the calendar conversions too. The helpers first build an
 * archive by a route outside the engine (the zip library, Python or raw bytes); the tests then
 * open it through Load and compare the streams and listings they get. Live packages are shared
 * state: the asset cache and the engine's package list outlive a single test, so a test releases
 * its packages with Drop before it reuses a path or ends. Output is part of the contract, and many
 * checks compare the exact lines printed.
 */
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/FileDate.h"
#include "Files/FileSystem.h"
#include "Files/Package.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Loaders/Font.h"

using namespace Veltrane;
using VeltraneTest::BufferOf;
using VeltraneTest::TempFolder;

namespace packagetests
{
    // One entry for MakeZip. The defaults give a stored, unencrypted file, so {"a.txt", "a"} is
    // enough for the plain case.
    struct Entry
    {
        std::string name;
        std::string data;
        int32_t method = ZIP_CM_STORE;
        uint16_t encryption = ZIP_EM_NONE;
        // Used only when encryption is set; MakeZip does not look at it otherwise.
        const char* password = nullptr;
        // When true only the name counts: MakeZip adds a folder entry and skips data, method and
        // encryption.
        bool folder = false;
    };

    // Writes a zip with the zip library itself.
    void MakeZip(const std::string& path, const std::vector<Entry>& entries)
    {
        int code = 0;
        // ZIP_TRUNCATE discards an archive already at the path, which lets tests write the same
        // name again with other contents.
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        // A failed ASSERT in a helper returns from the helper only, so the calling test goes on
        // and fails at its own checks.
        ASSERT_TRUE(archive) << path;
        for (const Entry& entry : entries)
        {
            if (entry.folder)
            {
                ASSERT_GE(zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
                continue;
            }
            // The zip library does not copy the buffer, and the final 0 leaves it owned by the
            // entry. The bytes are read in zip_close, so entries must stay alive until then.
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0) << entry.name;
            // The 0 asks for the method's default compression level.
            zip_set_file_compression(archive, zip_uint64_t(index), entry.method, 0);
            if (entry.encryption != ZIP_EM_NONE)
                zip_file_set_encryption(archive, zip_uint64_t(index), entry.encryption, entry.password);
        }
        // The archive is written here, not by the calls above. A successful close frees the
        // handle, but the message is evaluated only on failure, when the handle still exists.
        ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    }

    // A file that cannot be opened gives an empty string.
    std::string FileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void WriteBytes(const std::string& path, const std::string& bytes)
    {
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the caller loads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Reads a whole stream from its start, whatever position it was left at. A null stream becomes
    // "(null)", which keeps a failed read distinct from an entry that is really empty.
    std::string StreamText(const std::shared_ptr<Stream>& stream)
    {
        if (!stream) return "(null)";
        std::string text(stream->GetSize(), '\0');
        stream->Seek(0);
        if (!text.empty()) stream->Read(text.data(), text.size());
        return text;
    }

    // Keeps the order of the list, so comparisons check the sorting as well as the names.
    std::vector<std::string> EntryNames(const std::vector<WString>& list)
    {
        std::vector<std::string> names;
        for (const WString& name : list) names.push_back(name.ToUtf8());
        return names;
    }

    // Text that compresses well but not trivially.
    std::string SampleText(int count)
    {
        std::string text;
        // The index is 64 bits wide because the square outgrows 32 bits: 99999 * 99999 is
        // 9999800001. SampleText(4) is "0,1,4,9,", and i = 100 gives 10000 % 9973 = 27. The Python
        // scripts below repeat this formula, so it must change in all places at once.
        for (int64_t i = 0; i < count; ++i) text += std::to_string(i * i % 9973) + ",";
        return text;
    }

    // The zip's entries, written by Python's zipfile with each of its methods.
    void MakePythonZip(const TempFolder& folder, const std::string& zipName, int count = 100000)
    {
        // The four large entries hold exactly SampleText(count), so a test can compare without
        // reading the zip by other means. Lzma/small.txt holds "tiny" whatever the count. The
        // mixed case in the Lzma names lets look-ups test case folding as well.
        folder.Write("make.py",
                     "import sys, zipfile\n"
                     "text = ''.join(str(i * i % 9973) + ',' for i in range(int(sys.argv[2]))).encode()\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.writestr('stored.txt', text, compress_type=zipfile.ZIP_STORED)\n"
                     "    z.writestr('deflated.txt', text, compress_type=zipfile.ZIP_DEFLATED)\n"
                     "    z.writestr('bzip2.txt', text, compress_type=zipfile.ZIP_BZIP2)\n"
                     "    z.writestr('Lzma/Big.txt', text, compress_type=zipfile.ZIP_LZMA)\n"
                     "    z.writestr('Lzma/small.txt', b'tiny', compress_type=zipfile.ZIP_LZMA)\n");
        // Single quotes let the shell take paths with spaces as one argument. The command needs
        // python3 on the search path.
        std::string command =
            "python3 '" + folder / "make.py" + "' '" + folder / zipName + "' " + std::to_string(count);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A zip of one LZMA entry under traditional encryption, which neither
    // Python's zipfile nor the zip library writes: put together by hand.
    void MakeEncryptedLzmaZip(const TempFolder& folder, const std::string& zipName, const std::string& password)
    {
        // The script encrypts a 12-byte header followed by the LZMA data: 11 zero bytes, then the
        // top byte of the text's CRC, by which a reader checks the password. The cipher's keys
        // carry on from byte to byte, so header and body go through one encrypt call. Flag value 3
        // marks the entry as encrypted and its LZMA data as ending with a marker. The directory
        // follows the single entry directly, so its offset is len(local).
        folder.Write("lock.py",
                     "import struct, sys, zipfile, zlib\n"
                     "text = ''.join(str(i * i % 9973) + ',' for i in range(100000)).encode()\n"
                     "name, password = b'locked.txt', sys.argv[2].encode()\n"
                     "table = []\n"
                     "for n in range(256):\n"
                     "    c = n\n"
                     "    for _ in range(8): c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1\n"
                     "    table.append(c)\n"
                     "def crc(c, b): return table[(c ^ b) & 0xff] ^ (c >> 8)\n"
                     "keys = [0x12345678, 0x23456789, 0x34567890]\n"
                     "def update(b):\n"
                     "    keys[0] = crc(keys[0], b)\n"
                     "    keys[1] = ((keys[1] + (keys[0] & 0xff)) * 134775813 + 1) & 0xffffffff\n"
                     "    keys[2] = crc(keys[2], keys[1] >> 24)\n"
                     "for b in password: update(b)\n"
                     "def encrypt(data):\n"
                     "    out = bytearray()\n"
                     "    for b in data:\n"
                     "        t = (keys[2] | 2) & 0xffff\n"
                     "        out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xff))\n"
                     "        update(b)\n"
                     "    return bytes(out)\n"
                     "check = zlib.crc32(text)\n"
                     "compressor = zipfile.LZMACompressor()\n"
                     "body = compressor.compress(text) + compressor.flush()\n"
                     "data = encrypt(bytes(11) + bytes([check >> 24]) + body)\n"
                     "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 3, 14, 0, 0x21, check, len(data), len(text),"
                     " len(name), 0) + name + data\n"
                     "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 3, 14, 0, 0x21, check, len(data),"
                     " len(text), len(name), 0, 0, 0, 0, 0, 0) + name\n"
                     "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)\n"
                     "open(sys.argv[1], 'wb').write(local + central + end)\n");
        std::string command = "python3 '" + folder / "lock.py" + "' '" + folder / zipName + "' '" + password + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Loads a package without letting its progress lines into the test's output.
    std::shared_ptr<Package> Load(const std::string& path, LoadFlags flags = LOAD_QUIET)
    {
        // Tests that check the progress and error lines pass LOAD_DEFAULT instead.
        return LoadPackage(WString(path), flags);
    }

    std::string Captured(const std::function<void()>& action)
    {
        // GoogleTest allows one stdout capture at a time, so an action must not call Captured or
        // Drop itself.
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }

    // Releases a package, keeping its "Unloading package" line out of the output.
    template <class T>
    void Drop(std::shared_ptr<T>& object)
    {
        // Only the caller's reference is given up. The package is destroyed here only if no other
        // shared pointer holds it.
        Captured([&] { object.reset(); });
    }

    // Lists the encryption method of each entry in archive order, asking the zip library instead
    // of the engine. An archive that does not open gives an empty list, which then fails the
    // caller's comparison.
    std::vector<uint16_t> EncryptionOf(const std::string& path)
    {
        std::vector<uint16_t> methods;
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (!archive) return methods;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        {
            zip_stat_t stat;
            zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
            methods.push_back(stat.encryption_method);
        }
        // Closes the archive without writing anything back.
        zip_discard(archive);
        return methods;
    }
}

using namespace packagetests;

// Reads the same text through each method and compares it with SampleText, then does the same for
// an encrypted LZMA entry and for entries made by the zip library.
TEST(Package, ReadsEveryCompressionMethod)
{
    TempFolder folder;
    MakePythonZip(folder, "methods.zip");
    std::string text = SampleText(100000);
    auto package = Load(folder / "methods.zip");
    ASSERT_TRUE(package);
    // The last name was written as "Lzma/Big.txt", so this read also depends on the look-up
    // ignoring case.
    for (const char* name : {"stored.txt", "deflated.txt", "bzip2.txt", "lzma/big.txt"})
    {
        EXPECT_EQ(package->FileSize(WString(name)), text.size()) << name;
        auto stream = package->ReadFile(WString(name));
        ASSERT_TRUE(stream) << name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of several
        // hundred thousand characters.
        EXPECT_TRUE(StreamText(stream) == text) << name;
    }
    EXPECT_EQ(StreamText(package->ReadFile(WString("LZMA/SMALL.TXT"))), "tiny");
    // Released before the variable is assigned again; otherwise the assignment would destroy the
    // old package outside a capture and print its unloading line.
    Drop(package);

    // An encrypted LZMA entry: decrypted by the zip library, decoded by the engine.
    MakeEncryptedLzmaZip(folder, "locked.zip", "pw");
    package = Load(folder / "locked.zip");
    ASSERT_TRUE(package);
    // Three reads on one package: no password, a password wrong only in case, then the right one.
    // The last must succeed, so a failed attempt may not leave anything behind that blocks later
    // reads.
    EXPECT_FALSE(package->ReadFile(WString("locked.txt")));
    package->SetPassword(WString("pW"));
    EXPECT_FALSE(package->ReadFile(WString("locked.txt")));
    package->SetPassword(WString("pw"));
    EXPECT_TRUE(StreamText(package->ReadFile(WString("locked.txt"))) == text);

    // The zip library's own deflate and bzip2 entries too.
    MakeZip(folder / "library.zip", {{"d.txt", text, ZIP_CM_DEFLATE}, {"b.txt", text, ZIP_CM_BZIP2}});
    auto library = Load(folder / "library.zip");
    ASSERT_TRUE(library);
    EXPECT_TRUE(StreamText(library->ReadFile(WString("d.txt"))) == text);
    EXPECT_TRUE(StreamText(library->ReadFile(WString("b.txt"))) == text);
    Drop(package);
    Drop(library);
}

// Covers both encryption kinds beside a plain entry. A missing or wrong password gives a null
// stream, not garbled data, and the plain entry reads the same with or without a password.
TEST(Package, EncryptedEntriesNeedTheirPassword)
{
    TempFolder folder;
    MakeZip(folder / "locked.zip",
            {{"plain.txt", "open"},
             {"trad.txt", SampleText(200), ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE, "secret"},
             {"aes.txt", SampleText(300), ZIP_CM_STORE, ZIP_EM_AES_256, "secret"}});
    auto package = Load(folder / "locked.zip");
    ASSERT_TRUE(package);
    EXPECT_EQ(StreamText(package->ReadFile(WString("plain.txt"))), "open");
    EXPECT_FALSE(package->ReadFile(WString("trad.txt")));
    EXPECT_FALSE(package->ReadFile(WString("aes.txt")));

    // The wrong passwords differ from "secret" in case, by one missing letter and completely.
    // Traditional encryption has only a short check value, which some wrong passwords pass by
    // chance; such a read then has to fail on the decoded data.
    for (const char* wrong : {"Secret", "secre", "wrong password"})
    {
        package->SetPassword(WString(wrong));
        EXPECT_FALSE(package->ReadFile(WString("trad.txt"))) << wrong;
        EXPECT_FALSE(package->ReadFile(WString("aes.txt"))) << wrong;
    }
    package->SetPassword(WString("secret"));
    EXPECT_EQ(StreamText(package->ReadFile(WString("trad.txt"))), SampleText(200));
    EXPECT_EQ(StreamText(package->ReadFile(WString("aes.txt"))), SampleText(300));
    EXPECT_EQ(StreamText(package->ReadFile(WString("plain.txt"))), "open");
    Drop(package);
}

// Pins down what the index holds: look-ups ignore case, while empty files and folder entries are
// left out, and folders exist only through the files below them.
TEST(Package, IndexIgnoresCaseEmptyFilesAndFolderEntries)
{
    TempFolder folder;
    MakeZip(folder / "case.zip", {{"Models/crate.mdl", "crate"},
                                  {"Models/Sub/thing.txt", "thing"},
                                  {"empty.txt", ""},
                                  {"Folder/", "", 0, 0, nullptr, true},
                                  {"Data/a.txt", "a"},
                                  {"data/b.txt", "b"},
                                  {"Readme.TXT", "readme"}});
    auto package = Load(folder / "case.zip");
    ASSERT_TRUE(package);

    // Found ignoring case, also as the very first call after loading.
    auto stream = package->ReadFile(WString("MODELS/CRATE.MDL"));
    EXPECT_EQ(StreamText(stream), "crate");
    // StreamText accepts null, but the checks below dereference the stream.
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetPackage(), package);
    EXPECT_EQ(stream->packagepath.ToUtf8(), folder / "case.zip");
    // The stream's path is the zip's own folder joined with the name as it was asked for, not as
    // it is stored: "Models/crate.mdl" in the archive comes back as "MODELS/CRATE.MDL".
    EXPECT_EQ(stream->path.ToUtf8(), folder / "MODELS/CRATE.MDL");

    // Type 1 is a file, 2 a folder and 0 nothing found.
    struct TypeCase
    {
        const char* path;
        int type;
        uint64_t size;
    };
    // Backslashes and a trailing slash are accepted. "empty.txt" and "folder" are both in the
    // archive yet give 0, as does the root "", although LoadDir can list the root.
    for (const TypeCase& c : {TypeCase{"models/crate.mdl", 1, 5}, TypeCase{"Models\\Sub\\THING.txt", 1, 5},
                              TypeCase{"models", 2, 0}, TypeCase{"models/", 2, 0}, TypeCase{"", 0, 0},
                              TypeCase{"empty.txt", 0, 0}, TypeCase{"folder", 0, 0}, TypeCase{"nothing", 0, 0}})
    {
        EXPECT_EQ(package->FileType(WString(c.path)), c.type) << c.path;
        EXPECT_EQ(package->FileSize(WString(c.path)), c.size) << c.path;
    }

    // Sorted by byte value, so upper case comes before lower case and "data" lands after
    // "Readme.TXT". Both spellings of the data folder are listed.
    EXPECT_EQ(EntryNames(package->LoadDir(WString())), (std::vector<std::string>{"Data", "Models", "Readme.TXT", "data"}));
    // Folders get no place of their own in the order: "Sub" comes first only because 'S' sorts
    // before 'c'.
    EXPECT_EQ(EntryNames(package->LoadDir(WString("Models/"))), (std::vector<std::string>{"Sub", "crate.mdl"}));
    EXPECT_EQ(EntryNames(package->LoadDir(WString("MODELS"))), EntryNames(package->LoadDir(WString("Models/"))));
    // Folders differing only in case each keep their node; the lower-case
    // look-up finds the one made last in name order.
    EXPECT_EQ(EntryNames(package->LoadDir(WString("Data"))), (std::vector<std::string>{"b.txt"}));
    // The file can still be read although the listing of "Data" shows only b.txt, so reading does
    // not depend on which folder node the look-up finds.
    EXPECT_EQ(StreamText(package->ReadFile(WString("Data/a.txt"))), "a");
    EXPECT_TRUE(package->LoadDir(WString("models/crate.mdl")).empty());

    int64_t now = std::time(nullptr);
    int64_t time = package->FileTime(WString("readme.txt"));
    // Zip dates carry no time zone, so two days of slack, 172800 seconds, absorb any offset
    // between the local clock and UTC.
    EXPECT_LT(std::abs(time - now), 2 * 86400);
    EXPECT_EQ(package->FileTime(WString("nothing")), 0);

    EXPECT_TRUE(package->ExtractFile(WString("models/crate.mdl"), folder.W("out.mdl")));
    EXPECT_EQ(folder.Read("out.mdl"), "crate");
    std::string printed = Captured([&] {
        // ExtractFile does not create missing folders. The error line is printed even though the
        // package was loaded quietly.
        EXPECT_FALSE(package->ExtractFile(WString("models/crate.mdl"), folder.W("no/such/folder/out.mdl")));
    });
    EXPECT_EQ(printed, "Failed to write file \"" + folder / "no/such/folder/out.mdl" + "\"\n");
    Drop(package);
}

// An exact match is tried before the match that ignores case. This matters when several entries
// share a name apart from case, or when one is missing from the index.
TEST(Package, AnExactNameFindsItsOwnEntryAmongNamesEqualButForCase)
{
    TempFolder folder;
    // Python's zipfile writes a name twice; the empty entry is left out of
    // the index but an exact look-up still finds it.
    folder.Write("twins.py", "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    z.writestr('Readme.txt', b'readme')\n"
                             "    z.writestr('README.TXT', b'')\n"
                             "    z.writestr('Twin.txt', b'first')\n"
                             "    z.writestr('Twin.txt', b'second')\n"
                             "    z.writestr('Only.txt', b'only')\n");
    // Python warns on stderr about the repeated name, and the redirection keeps that out of the
    // test's output.
    std::string command = "python3 '" + folder / "twins.py" + "' '" + folder / "twins.zip" + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto package = Load(folder / "twins.zip");
    ASSERT_TRUE(package);
    struct Case
    {
        const char* name;
        const char* text;
    };
    // "README.TXT" matches its empty entry exactly and gives an empty stream, not null.
    // "readme.txt" has no exact match and falls back to the index, where only Readme.txt is held.
    // Of the two entries called Twin.txt the first is read.
    for (const Case& c : {Case{"README.TXT", ""}, Case{"Readme.txt", "readme"}, Case{"readme.txt", "readme"},
                          Case{"Twin.txt", "first"}, Case{"ONLY.txt", "only"}})
        EXPECT_EQ(StreamText(package->ReadFile(WString(c.name))), c.text) << c.name;
    Drop(package);
}

// Mounts a zip that exists only as an entry of another mounted zip.
TEST(Package, ZipInsideAZipIsReadFromMemory)
{
    TempFolder folder;
    // The inner zip is built in a separate folder, so the only way to reach "Sub/inner.zip" under
    // the first folder is through outer.zip.
    TempFolder scratch;
    MakeZip(scratch / "inner.zip", {{"Deep/deep.txt", "deep"}});
    MakeZip(folder / "outer.zip", {{"Sub/inner.zip", FileBytes(scratch / "inner.zip")}, {"notes.txt", "notes"}});

    auto outer = Load(folder / "outer.zip");
    ASSERT_TRUE(outer);
    auto inner = Load(folder / "Sub/inner.zip");
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->memory);
    // Entries appear beside the zip that holds them. The inner zip's path is Sub/inner.zip, so its
    // Deep/deep.txt is found at Sub/Deep/deep.txt.
    EXPECT_EQ(StreamText(ReadFile(folder.W("Sub/Deep/deep.txt"))), "deep");
    EXPECT_EQ(FileType(folder.W("Sub/Deep")), 2);
    // Loading wrote nothing, and the package in memory cannot be written.
    EXPECT_FALSE(folder.Exists("Sub"));
    EXPECT_FALSE(inner->AddFile(WString("new.txt"), BufferOf("new")));
    EXPECT_FALSE(inner->DeleteFile(WString("Deep/deep.txt")));
    // Flush still reports success, since the refused changes left nothing to write.
    EXPECT_TRUE(inner->Flush());
    EXPECT_FALSE(folder.Exists("Sub"));
    Drop(inner);
    Drop(outer);
}

// Separates two kinds of damage. An archive whose structure cannot be read fails to load, while
// damage to one entry lets the package load and makes only that entry's read fail.
TEST(Package, DamagedArchivesFailWithTheErrorLine)
{
    TempFolder folder;
    MakeZip(folder / "good.zip", {{"a.txt", SampleText(2000), ZIP_CM_DEFLATE}, {"b.txt", "bbbb"}});
    std::string good = FileBytes(folder / "good.zip");

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The end record of a zip without a comment is 22 bytes long, so cutting 30 removes it and the
    // last 8 bytes of the directory before it.
    const Case cases[] = {
        {"truncated.zip", good.substr(0, good.size() / 2)},
        {"no_directory.zip", good.substr(0, good.size() - 30)},
        // A file under 5 bytes is never a zip, whatever it starts with.
        {"tiny.zip", std::string("PK\x03\x04", 4)},
        {"text.zip", "not an archive at all"},
    };
    for (const Case& c : cases)
    {
        WriteBytes(folder / c.name, c.bytes);
        std::shared_ptr<Package> package;
        std::string printed = Captured([&] { package = Load(folder / c.name, LOAD_DEFAULT); });
        EXPECT_FALSE(package) << c.name;
        EXPECT_EQ(printed, "Loading package \"" + folder / c.name + "\"\nError: Failed to load package \"" +
                               folder / c.name + "\"\n")
            << c.name;
        // A quiet load suppresses the error line as well as the progress line.
        EXPECT_EQ(Captured([&] { package = Load(folder / c.name, LOAD_QUIET); }), "") << c.name;
        // A failed load must leave the file on disk exactly as it was.
        EXPECT_EQ(FileBytes(folder / c.name), c.bytes) << c.name;
    }

    // Entry data that is damaged, or shorter than the size the archive
    // states for it, reads as nothing.
    std::string damaged = good;
    // The first "a.txt" in the file is the name in the entry's local header, so adding 5 gives the
    // position just after it.
    size_t data = damaged.find("a.txt") + 5;
    // XOR with a value other than zero changes each byte it touches. The 30 bytes lie within the
    // compressed data of a.txt, so the directory and b.txt stay intact.
    for (size_t i = data + 10; i < data + 40; ++i) damaged[i] = char(damaged[i] ^ 0x5a);
    WriteBytes(folder / "damaged.zip", damaged);
    auto package = Load(folder / "damaged.zip");
    ASSERT_TRUE(package);
    EXPECT_FALSE(package->ReadFile(WString("a.txt")));
    EXPECT_EQ(StreamText(package->ReadFile(WString("b.txt"))), "bbbb");
    Drop(package);

    // A name the zip library lets through as UTF-8 although it is not (a
    // code point past U+10FFFF) is left out of the index.
    MakeZip(folder / "names.zip", {{"good.txt", "g"}, {"b\xf7\xbf\xbf\xbf.txt", "b"}});
    package = Load(folder / "names.zip");
    ASSERT_TRUE(package);
    std::vector<std::string> listed;
    // The line is expected from LoadDir, so names are checked when the index is first needed. It
    // is printed in spite of the quiet load.
    EXPECT_EQ(Captured([&] { listed = EntryNames(package->LoadDir(WString())); }),
              "Error: Skipped a file name that is not valid UTF-8 in \"" + folder / "names.zip" + "\".\n");
    EXPECT_EQ(listed, (std::vector<std::string>{"good.txt"}));
    Drop(package);

    // b.txt is stored: claim 8 bytes for it in the central directory.
    std::string longer = good;
    // The last directory header belongs to b.txt, because it was added second.
    size_t central = longer.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // The name starts 46 bytes into a directory header. Checking it proves the right header was
    // found before a byte in it is changed.
    ASSERT_EQ(longer.substr(central + 46, 5), "b.txt");
    // Offset 24 is the lowest byte of the little-endian uncompressed size, so this turns 4 into 8
    // and leaves the stored data at 4 bytes.
    longer[central + 24] = 8;
    WriteBytes(folder / "longer.zip", longer);
    package = Load(folder / "longer.zip");
    ASSERT_TRUE(package);
    // FileSize reports what the directory claims. ReadFile gets only 4 of the 8 bytes and returns
    // null instead of a short or padded stream.
    EXPECT_EQ(package->FileSize(WString("b.txt")), 8u);
    EXPECT_FALSE(package->ReadFile(WString("b.txt")));
    Drop(package);
}

// The global ReadFile, FileSize and FileType ask the disk first and then the packages from newest
// to oldest. The test adds and removes sources and checks that the answer changes at once.
TEST(Package, LookUpOrderIsDiskThenNewestPackage)
{
    TempFolder folder;
    MakeZip(folder / "old.zip", {{"shared.txt", "old"}, {"Only/old.txt", "only old"}});
    MakeZip(folder / "new.zip", {{"shared.txt", "new"}});
    auto older = Load(folder / "old.zip");
    auto newer = Load(folder / "new.zip");
    ASSERT_TRUE(older && newer);
    // Later checks compare with this count, so a package still alive from elsewhere does not
    // disturb them.
    size_t liveCount = Core::GetPackages().size();
    ASSERT_GE(liveCount, 2u);
    EXPECT_EQ(Core::GetPackages()[0], newer);
    EXPECT_EQ(Core::GetPackages()[1], older);

    EXPECT_EQ(StreamText(ReadFile(folder.W("shared.txt"))), "new");
    EXPECT_EQ(StreamText(ReadFile(folder.W("only/OLD.txt"))), "only old");
    EXPECT_EQ(FileSize(folder.W("Only/old.txt")), 8u);
    EXPECT_EQ(FileType(folder.W("only")), 2);
    // Seen through the global function, an entry has the time of the zip file that holds it.
    EXPECT_EQ(FileTime(folder.W("shared.txt")), FileTime(folder.W("new.zip")));

    folder.Write("shared.txt", "disk");
    EXPECT_EQ(StreamText(ReadFile(folder.W("shared.txt"))), "disk");
    // With the disk file gone the package answers again, so the earlier disk hit must not be
    // remembered.
    std::filesystem::remove(folder / "shared.txt");
    EXPECT_EQ(StreamText(ReadFile(folder.W("shared.txt"))), "new");
    // A disk file found only ignoring case wins too, also when it is made
    // right after the package answered, and through "..".
    for (const char* path : {"only/old.txt", "Only/../ONLY/Old.txt"})
    {
        EXPECT_EQ(StreamText(ReadFile(folder.W(path))), "only old") << path;
        folder.Write("ONLY/OLD.TXT", "on disk");
        // The sizes tell the sources apart: "on disk" has 7 characters and "only old" has 8. The
        // first read came from the package, so a remembered answer would show up here as the old
        // text.
        EXPECT_EQ(StreamText(ReadFile(folder.W(path))), "on disk") << path;
        EXPECT_EQ(FileSize(folder.W(path)), 7u) << path;
        std::filesystem::remove_all(folder / "ONLY");
        EXPECT_EQ(FileSize(folder.W(path)), 8u) << path;
    }

    // The same path gives the live package again, not a second one.
    EXPECT_EQ(Load(folder / "new.zip"), newer);
    EXPECT_EQ(Core::GetPackages().size(), liveCount);

    // Releasing the newest package uncovers the older one's entry. Once that is gone too, the path
    // finds nothing.
    Drop(newer);
    EXPECT_EQ(StreamText(ReadFile(folder.W("shared.txt"))), "old");
    Drop(older);
    EXPECT_FALSE(ReadFile(folder.W("shared.txt")));
}

// The cache is keyed by the lower-case full path and does not keep a package alive. Loading a path
// again therefore gives the same object only while someone still holds it.
TEST(Package, ALivePackageIsSharedThroughTheAssetCache)
{
    TempFolder folder;
    MakeZip(folder / "Data.zip", {{"a.txt", "a"}});
    auto package = Load(folder / "Data.zip");
    ASSERT_TRUE(package);
    EXPECT_GT(package->loadtime, 0);
    EXPECT_EQ(package->cachekey, folder.W("data.zip").Lower());
    EXPECT_EQ(FindCachedAsset(folder.W("DATA.zip")), package);
    size_t live = Core::GetPackages().size();

    // Other spellings of the path give the live package without touching the
    // file again, and add nothing to the engine's list.
    std::string printed;
    // The spellings differ in case, pass through a folder "x" that does not exist, or are the same
    // as before. All three lead to one cache key.
    for (const std::string& same : {folder / "DATA.ZIP", folder / "x/../Data.zip", folder / "Data.zip"})
    {
        std::shared_ptr<Package> again;
        // Loaded with LOAD_DEFAULT so that mounting the file a second time would show itself by
        // printing "Loading package".
        printed = Captured([&] { again = Load(same, LOAD_DEFAULT); });
        EXPECT_EQ(again, package) << same;
        EXPECT_EQ(printed, "") << same;
    }
    EXPECT_EQ(Core::GetPackages().size(), live);

    // Unmanaged: a package of its own, mounted but not cached.
    auto separate = Load(folder / "Data.zip", LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
    ASSERT_TRUE(separate);
    // An unmanaged load skips the cache in both directions: it does not return the cached package,
    // and it leaves that one in place under the path. The engine's list still grows by one.
    EXPECT_NE(separate, package);
    EXPECT_TRUE(separate->cachekey.empty());
    EXPECT_EQ(FindCachedAsset(folder.W("Data.zip")), package);
    EXPECT_EQ(Core::GetPackages().size(), live + 1);
    Drop(separate);

    // Once the package is gone its file is mounted anew.
    std::weak_ptr<Package> old = package;
    Drop(package);
    // Expiry after one Drop shows that neither the cache nor the engine's list owns the package.
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(FindCachedAsset(folder.W("Data.zip")), nullptr);
    printed = Captured([&] { package = Load(folder / "data.ZIP", LOAD_DEFAULT); });
    ASSERT_TRUE(package);
    EXPECT_EQ(printed, "Loading package \"" + folder / "data.ZIP" + "\"\n");
    EXPECT_EQ(StreamText(package->ReadFile(WString("A.TXT"))), "a");
    EXPECT_EQ(FindCachedAsset(folder.W("Data.zip")), package);
    Drop(package);

    // A path cached for another kind of asset gives no package.
    auto font = std::make_shared<Font>();
    font->SetPath(folder.W("Data.zip"));
    // The path is free at this point because the package was dropped above. The zip itself is
    // still good, so the refusal below comes from the cached font alone, before any loading line
    // is printed.
    font->AddToCache();
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(Load(folder / "Data.zip", LOAD_DEFAULT)); }), "");
}

// Follows a new archive through its life: pending adds, flush, replacement, deletion and close,
// then a reload that shows what reached the disk.
TEST(Package, AddDeleteFlushAndClose)
{
    TempFolder folder;
    auto package = CreatePackage(folder.W("made.zip"));
    ASSERT_TRUE(package);
    // The file exists as soon as the package is created, before anything is added.
    EXPECT_TRUE(folder.Exists("made.zip"));

    // Added without flushing: readable, though not listed until written.
    EXPECT_TRUE(package->AddFile(WString("Docs/Note.txt"), BufferOf("hello")));
    EXPECT_EQ(StreamText(package->ReadFile(WString("docs/NOTE.txt"))), "hello");
    // A pending entry's stream carries just the name asked for, without the folder that streams
    // from a written zip have in front.
    EXPECT_EQ(package->ReadFile(WString("docs/NOTE.txt"))->path.ToUtf8(), "docs/NOTE.txt");
    // Reading sees a pending add but the index does not: the type stays 0 until Flush.
    EXPECT_EQ(package->FileType(WString("docs/note.txt")), 0);
    EXPECT_TRUE(package->Flush());
    EXPECT_EQ(package->FileType(WString("docs/note.txt")), 1);
    EXPECT_EQ(StreamText(package->ReadFile(WString("docs/note.txt"))), "hello");

    // The third argument writes the archive at once, so the entry is listed without a separate
    // Flush.
    EXPECT_TRUE(package->AddFile(WString("Other.txt"), BufferOf("other"), true));
    EXPECT_EQ(package->FileType(WString("other.txt")), 1);
    // Adding again replaces the entry.
    EXPECT_TRUE(package->AddFile(WString("other.TXT"), BufferOf("again"), true));
    EXPECT_EQ(StreamText(package->ReadFile(WString("other.txt"))), "again");

    // Unlike an add, a deletion shows in the index immediately. It also removes the folder "docs",
    // which has no other file.
    EXPECT_TRUE(package->DeleteFile(WString("DOCS/NOTE.TXT")));
    EXPECT_FALSE(package->ReadFile(WString("docs/note.txt")));
    EXPECT_EQ(package->FileType(WString("docs/note.txt")), 0);
    EXPECT_TRUE(package->LoadDir(WString("docs")).empty());
    EXPECT_FALSE(package->DeleteFile(WString("missing.txt")));

    // Close succeeds once. Afterwards the object still exists, but reads, look-ups, adds and
    // further closes all fail.
    EXPECT_TRUE(package->Close());
    EXPECT_FALSE(package->Close());
    EXPECT_FALSE(package->Flush());
    EXPECT_FALSE(package->ReadFile(WString("other.txt")));
    EXPECT_EQ(package->FileType(WString("other.txt")), 0);
    EXPECT_FALSE(package->AddFile(WString("late.txt"), BufferOf("late")));
    Drop(package);

    // Loaded again from disk after the first object is gone, so the checks below cannot be
    // answered from memory.
    auto reloaded = Load(folder / "made.zip");
    ASSERT_TRUE(reloaded);
    // The replacing entry keeps the name it was added under.
    EXPECT_EQ(EntryNames(reloaded->LoadDir(WString())), (std::vector<std::string>{"other.TXT"}));
    EXPECT_EQ(StreamText(reloaded->ReadFile(WString("other.txt"))), "again");
    Drop(reloaded);

    // Only zip packages can be made; anything else leaves an existing file alone.
    folder.Write("keep.pak", "precious");
    EXPECT_FALSE(CreatePackage(folder.W("keep.pak")));
    // A refused CreatePackage must not have truncated the file first.
    EXPECT_EQ(folder.Read("keep.pak"), "precious");
}

// The index is updated in place as files are added and deleted. Each updated state is compared
// with one that BuildIndex makes from scratch, and the two must give identical answers.
TEST(Package, TheIndexFollowsAddsAndDeletesUntilTheArchiveIsWritten)
{
    TempFolder folder;
    // Covers the root, folders in both cases, each file that is changed, and the names that only
    // exist later or only in the case-twin rounds.
    const std::vector<std::string> probes{"",  "a",        "a/b",          "a/b/one.txt", "a/b/two.txt", "a/three.txt",
                                          "A", "a/five.txt", "four.txt", "new",         "new/six.txt"};
    // What the package tells of every probe: type, size and listing.
    auto view = [&](Package& package) {
        std::string out;
        for (const std::string& name : probes)
        {
            // One line for each probe. At first "a/b/two.txt" gives "a/b/two.txt: 1 2", a file of
            // 2 bytes, and "a/b" gives "a/b: 2 0 one.txt two.txt".
            out += name + ": " + std::to_string(package.FileType(WString(name))) + " " +
                   std::to_string(package.FileSize(WString(name)));
            for (const std::string& listed : EntryNames(package.LoadDir(WString(name)))) out += " " + listed;
            out += "\n";
        }
        return out;
    };
    struct Step
    {
        bool add;
        const char* name;
    };
    const Step steps[] = {
        {false, "a/b/one.txt"},
        {true, "new/six.txt"}, // listed once written
        {false, "A/B/TWO.TXT"}, // the last file of "a/b": the folder goes too
        {true, "four.txt"},     // replaced: unlisted until written
        {false, "a/three.txt"},
        {false, "missing.txt"},
    };
    // Compared with an index built afresh after every step, and only after
    // the last; with and without entry paths equal but for case.
    for (bool caseTwins : {false, true})
        for (bool eachStep : {true, false})
        {
            std::vector<Entry> entries{{"a/b/one.txt", "1"}, {"a/b/two.txt", "22"}, {"a/three.txt", "333"}, {"four.txt", "4444"}};
            // Adds a folder "A" beside "a". Both have the same lower-case name, so removing files
            // under one must not disturb what look-ups find for the other.
            if (caseTwins) entries.push_back({"A/five.txt", "55555"});
            MakeZip(folder / "index.zip", entries);
            auto package = Load(folder / "index.zip");
            ASSERT_TRUE(package);
            std::string context = std::string(caseTwins ? "with" : "without") + " case twins, compared " +
                                  (eachStep ? "at each step" : "at the end");
            for (const Step& step : steps)
            {
                if (step.add)
                    EXPECT_TRUE(package->AddFile(WString(step.name), BufferOf("added"))) << step.name;
                else
                    EXPECT_EQ(package->DeleteFile(WString(step.name)), std::string(step.name) != "missing.txt") << step.name;
                // BuildIndex wipes out whatever the updates got wrong, so comparing at each step
                // cannot show errors that pile up. The second mode therefore waits for the last
                // step, found by its address because the loop runs by reference.
                if (!eachStep && &step != &steps[std::size(steps) - 1]) continue;
                // Taken before BuildIndex replaces the state it describes.
                std::string kept = view(*package);
                package->BuildIndex();
                EXPECT_EQ(kept, view(*package)) << context << ", after " << (step.add ? "adding " : "deleting ") << step.name;
            }
            // While this package lives, Load would return it for index.zip instead of mounting the
            // archive written in the next round.
            Drop(package);
        }
}

// A package holds an index of a file that others can change. Reads must then fail or give the
// right bytes, and a change must go by the names now in the file.
TEST(Package, ALoadedArchiveChangedOnDiskIsNeverMisread)
{
    TempFolder folder;
    // Stored entries larger than what a read fetches ahead, so the second
    // lies wholly past the first read.
    std::string first(100000, 'a'), second(100000, 'b');
    MakeZip(folder / "big.zip", {{"first.bin", first, ZIP_CM_STORE}, {"second.bin", second, ZIP_CM_STORE}});
    auto package = Load(folder / "big.zip");
    ASSERT_TRUE(package);
    EXPECT_EQ(StreamText(package->ReadFile(WString("first.bin"))), first);

    // Cut short after loading: the entry past the end reads as nothing.
    std::string whole = FileBytes(folder / "big.zip");
    // The first entry ends shortly after byte 100000, so 120000 keeps it whole and leaves about
    // 20000 bytes of the second. The directory at the end is cut off too, but the package has
    // already indexed it.
    WriteBytes(folder / "big.zip", whole.substr(0, 120000));
    EXPECT_FALSE(package->ReadFile(WString("second.bin")));
    Drop(package);

    // Replaced by an archive with the same names in another order before
    // the first change: the change is made by the names in the new file.
    MakeZip(folder / "swap.zip", {{"a.txt", "old a"}, {"b.txt", "old b"}});
    package = Load(folder / "swap.zip");
    ASSERT_TRUE(package);
    // When loaded, b.txt was the second entry; now a.txt is. Deleting by the remembered position
    // would remove the wrong file.
    MakeZip(folder / "swap.zip", {{"b.txt", "new b"}, {"a.txt", "new a"}});
    EXPECT_TRUE(package->DeleteFile(WString("b.txt"), true));
    EXPECT_EQ(EntryNames(package->LoadDir(WString())), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(StreamText(package->ReadFile(WString("a.txt"))), "new a");
    Drop(package);
}

// The password applies when the archive is written, not when a file is added. Flush and Close both
// write, so each is tried in turn.
TEST(Package, APasswordEncryptsEveryEntryOnFlushAndOnClose)
{
    TempFolder folder;
    for (bool close : {false, true})
    {
        std::string path = folder / (close ? "closed.zip" : "flushed.zip");
        auto package = CreatePackage(WString(path));
        ASSERT_TRUE(package);
        // Both files are added before the password is set and must still end up encrypted.
        EXPECT_TRUE(package->AddFile(WString("a.txt"), BufferOf("first")));
        EXPECT_TRUE(package->AddFile(WString("b.txt"), BufferOf("second")));
        package->SetPassword(WString("pw"));
        if (close)
            EXPECT_TRUE(package->Close());
        else
            EXPECT_TRUE(package->Flush());
        // Released so that Load below mounts the written file and does not get this package back
        // from the cache.
        Drop(package);
        EXPECT_EQ(EncryptionOf(path), (std::vector<uint16_t>{ZIP_EM_AES_256, ZIP_EM_AES_256})) << path;

        auto reloaded = Load(path);
        ASSERT_TRUE(reloaded);
        EXPECT_FALSE(reloaded->ReadFile(WString("a.txt")));
        reloaded->SetPassword(WString("pw"));
        EXPECT_EQ(StreamText(reloaded->ReadFile(WString("a.txt"))), "first");
        EXPECT_EQ(StreamText(reloaded->ReadFile(WString("b.txt"))), "second");
        Drop(reloaded);
    }

    // Entries written before a password was set are encrypted once the
    // package writes again.
    MakeZip(folder / "open.zip", {{"old.txt", "old"}});
    auto package = Load(folder / "open.zip");
    ASSERT_TRUE(package);
    package->SetPassword(WString("pw"));
    // The last argument writes the archive, which also encrypts old.txt although only new.txt was
    // added.
    EXPECT_TRUE(package->AddFile(WString("new.txt"), BufferOf("new"), true));
    EXPECT_EQ(EncryptionOf(folder / "open.zip"), (std::vector<uint16_t>{ZIP_EM_AES_256, ZIP_EM_AES_256}));
    EXPECT_EQ(StreamText(package->ReadFile(WString("old.txt"))), "old");
    Drop(package);
}

// A package read through a plugin gives the same look-ups, listings and streams as a zip, apart
// from deletion, which it does not support.
TEST(Package, PluginPackages)
{
    TempFolder folder;
    // A signature line followed by one "path=contents" line for each file. The plugin gives the
    // file called "negative" a size below zero.
    folder.Write("data.vpak", "VPAK\nModels/Box.mdl=box\nDocs/Read.txt=read me\nnegative=x\n");
    std::shared_ptr<Plugin> plugin;
    // The plugin has to be loaded before the package, and the pointer keeps it available while the
    // package is used.
    Captured([&] { plugin = LoadPlugin(WString(std::string(VELTRANE_TEST_PLUGIN_DIR) + "/package_full")); });
    ASSERT_TRUE(plugin);

    auto package = Load(folder / "data.vpak");
    ASSERT_TRUE(package);
    EXPECT_FALSE(package->iszip);
    EXPECT_EQ(package->plugin, plugin);
    EXPECT_EQ(package->FileType(WString("models/box.mdl")), 1);
    EXPECT_EQ(package->FileType(WString("models")), 2);
    EXPECT_EQ(package->FileSize(WString("docs/read.txt")), 7u);
    EXPECT_EQ(EntryNames(package->LoadDir(WString())), (std::vector<std::string>{"Docs", "Models", "negative"}));
    EXPECT_EQ(EntryNames(package->LoadDir(WString("models/"))), (std::vector<std::string>{"Box.mdl"}));
    auto stream = package->ReadFile(WString("Models\\Box.mdl"));
    EXPECT_EQ(StreamText(stream), "box");
    // Backslashes come back as slashes. No folder is put in front, unlike a stream from a written
    // zip.
    EXPECT_EQ(stream->path.ToUtf8(), "Models/Box.mdl");
    EXPECT_EQ(stream->GetPackage(), package);
    EXPECT_EQ(StreamText(ReadFile(folder.W("MODELS/box.mdl"))), "box");
    // The pattern is matched against the file name alone and ignores case, while the result is the
    // full path inside the package.
    EXPECT_EQ(EntryNames(package->FindFiles(WString("*.MDL"))), (std::vector<std::string>{"Models/Box.mdl"}));
    EXPECT_EQ(EntryNames(package->FindFiles(WString("read.txt"))), (std::vector<std::string>{"Docs/Read.txt"}));
    // Files take the time of the package file itself; a folder has none and gives 0.
    EXPECT_EQ(package->FileTime(WString("models/box.mdl")), FileTime(folder.W("data.vpak")));
    EXPECT_EQ(package->FileTime(WString("models")), 0);

    // A negative size reads as nothing.
    EXPECT_EQ(package->FileSize(WString("negative")), 0u);
    EXPECT_FALSE(package->ReadFile(WString("negative")));

    // Writing goes through the plugin; deleting is not possible.
    EXPECT_TRUE(package->AddFile(WString("New.txt"), BufferOf("fresh")));
    EXPECT_EQ(StreamText(package->ReadFile(WString("new.txt"))), "fresh");
    EXPECT_FALSE(package->DeleteFile(WString("new.txt")));

    // The plugin exports its own counters of opened and freed packages. The cast has to match the
    // exported function's signature.
    auto state = reinterpret_cast<void (*)(int*, int*)>(plugin->GetFunction("PackagePluginState"));
    ASSERT_TRUE(state);
    int opened = 0, freed = 0, freedBefore = 0;
    state(&opened, &freedBefore);
    Drop(package);
    state(&opened, &freed);
    // Counted as a difference, since the counter may already be above zero. The stream read
    // earlier is still alive here, so holding a stream does not keep its package open.
    EXPECT_EQ(freed, freedBefore + 1);

    // Plugins cannot create packages, even of an extension they declare.
    EXPECT_FALSE(CreatePackage(folder.W("made.pak")));
    EXPECT_FALSE(folder.Exists("made.pak"));

    // A quiet load that no plugin accepts prints nothing, also when dropped.
    folder.Write("other.bin", "something else");
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(Load(folder / "other.bin")); }), "");
    Drop(plugin);
}

// Two refusals: a plugin that opens the package but cannot write to it, and one that ends the
// search before the next plugin is asked.
TEST(Package, PluginsThatCannotWriteOrRefuseTheFile)
{
    TempFolder folder;
    folder.Write("data.vpak", "VPAK\nA.txt=a\n");
    std::string dir = VELTRANE_TEST_PLUGIN_DIR;
    std::shared_ptr<Plugin> readonly, rejecting, full;
    Captured([&] { readonly = LoadPlugin(WString(dir + "/package_readonly"), LOAD_QUIET); });
    ASSERT_TRUE(readonly);
    auto package = Load(folder / "data.vpak");
    ASSERT_TRUE(package);
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(package->AddFile(WString("b.txt"), BufferOf("b"))); }),
              "Error: This plugin does not support writing files to packages\n");
    // Dropped so that the load further down is a new one and not this live package; the plugin
    // goes after the package that uses it.
    Drop(package);
    Drop(readonly);

    // The first plugin that says the file is not its package ends the search.
    Captured([&] {
        // Load order matters: the rejecting plugin has to come first, or the full one would open
        // the file.
        rejecting = LoadPlugin(WString(dir + "/package_reject"), LOAD_QUIET);
        full = LoadPlugin(WString(dir + "/package_full"), LOAD_QUIET);
    });
    ASSERT_TRUE(rejecting && full);
    auto state = reinterpret_cast<void (*)(int*, int*)>(full->GetFunction("PackagePluginState"));
    int openedBefore = 0, opened = 0, freed = 0;
    state(&openedBefore, &freed);
    std::string printed = Captured([&] { package = Load(folder / "data.vpak", LOAD_DEFAULT); });
    EXPECT_FALSE(package);
    // Only the progress line appears. A plugin's refusal adds no error line, unlike a damaged zip.
    EXPECT_EQ(printed, "Loading package \"" + folder / "data.vpak" + "\"\n");
    state(&opened, &freed);
    // An unchanged count shows that the second plugin opened nothing.
    EXPECT_EQ(opened, openedBefore);
    Drop(rejecting);
    Drop(full);
}

// Dates are UTC and convert both ways without loss. The cases include a leap day, a time before
// 1970 and one past the signed 32-bit range.
TEST(FileDate, ConvertsThroughCalendarTime)
{
    struct Case
    {
        int64_t seconds;
        FileDate date;
    };
    // 951825845 is 11016 days, 951782400 seconds, plus 43445 seconds, which is 12:04:05. The case
    // -1 requires rounding down to the day before; rounding towards zero would stay on 1 January.
    for (const Case& c : {Case{0, {1970, 1, 1, 0, 0, 0}}, Case{951825845, {2000, 2, 29, 12, 4, 5}},
                          Case{-1, {1969, 12, 31, 23, 59, 59}}, Case{4102444800, {2100, 1, 1, 0, 0, 0}}})
    {
        FileDate date = UnixTimeToDate(c.seconds);
        EXPECT_EQ(std::vector<int>({date.year, date.month, date.day, date.hour, date.minute, date.second}),
                  std::vector<int>({c.date.year, c.date.month, c.date.day, c.date.hour, c.date.minute, c.date.second}))
            << c.seconds;
        EXPECT_EQ(DateToUnixTime(c.date), c.seconds);
    }
    int64_t now = std::time(nullptr);
    // Also shows that CurrentDate is in UTC, because a local time would be off by the zone's
    // offset. Two seconds allow for the clock moving on between the calls.
    EXPECT_LE(std::abs(DateToUnixTime(CurrentDate()) - now), 2);
}

// Mutated archives, loaded and read entry by entry: each read succeeds or
// fails cleanly. VELTRANE_FUZZ_SECONDS runs it longer.
TEST(Package, SurvivesMutatedArchives)
{
    TempFolder folder;
    // The small count keeps the archive short, so more rounds fit in the time and more of the
    // changes hit headers.
    MakePythonZip(folder, "seed1.zip", 500);
    MakeZip(folder / "seed2.zip", {{"A/one.txt", SampleText(300), ZIP_CM_DEFLATE},
                                   {"two.txt", SampleText(200), ZIP_CM_BZIP2},
                                   {"three.txt", "three"},
                                   {"four.txt", SampleText(50), ZIP_CM_STORE, ZIP_EM_AES_256, "pw"},
                                   {"five.txt", SampleText(50), ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE, "pw"}});
    std::vector<std::string> seeds = {FileBytes(folder / "seed1.zip"), FileBytes(folder / "seed2.zip")};
    double seconds = 2;
    // Text that is not a number gives 0 seconds, and the check on the number of rounds then fails.
    if (const char* text = std::getenv("VELTRANE_FUZZ_SECONDS")) seconds = std::atof(text);

    // A constant seed gives the same sequence of mutations on each run; only the number of rounds
    // depends on the machine's speed.
    std::mt19937_64 random(20240611);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int rounds = 0, loaded = 0, read = 0;
    while (std::chrono::steady_clock::now() < deadline)
    {
        // A copy, so each round starts from an intact archive and the damage does not build up.
        std::string bytes = seeds[random() % seeds.size()];
        switch (random() % 4)
        {
        case 0: // a few bytes changed anywhere
            for (int i = 0, n = 1 + int(random() % 8); i < n; ++i) bytes[random() % bytes.size()] = char(random());
            break;
        case 1: // bytes changed near the end, where the directory is
            // Reaches at most the last 200 bytes, or the whole archive if it is shorter, which
            // keeps the position from going below zero.
            for (int i = 0, n = 1 + int(random() % 4); i < n; ++i)
                bytes[bytes.size() - 1 - random() % std::min<size_t>(bytes.size(), 200)] = char(random());
            break;
        case 2: // cut short
            // The new length runs from 0 to one less than the old, so an empty file is among the
            // cases.
            bytes.resize(random() % bytes.size());
            break;
        default: // a run of bytes overwritten
        {
            size_t at = random() % bytes.size();
            // The first byte is always overwritten. The end is drawn again on each pass, so a run
            // has from 1 to 64 bytes and stops early at the end of the archive.
            for (size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 64); ++i) bytes[i] = char(random());
        }
        }
        WriteBytes(folder / "fuzz.zip", bytes);
        auto package = Load(folder / "fuzz.zip");
        ++rounds;
        if (!package) continue;
        ++loaded;
        package->SetPassword(WString("pw"));
        // Folders still to be listed, starting with the root as an empty path. A list takes the
        // place of recursion.
        std::vector<WString> pending{WString()};
        while (!pending.empty())
        {
            // Copied, because pop_back destroys the element.
            WString at = pending.back();
            pending.pop_back();
            for (const WString& name : package->LoadDir(at))
            {
                // Names at the root get no leading slash.
                WString path = at.empty() ? name : at + u"/" + name;
                if (package->FileType(path) == 2)
                    pending.push_back(path);
                else if (auto stream = package->ReadFile(path))
                {
                    // Even in a damaged archive, a stream that is returned must be as long as the
                    // index says; a shortfall has to give null.
                    EXPECT_EQ(stream->GetSize(), package->FileSize(path));
                    ++read;
                }
            }
        }
        // The next round writes to the same path, and Load would return this package instead of
        // the new file if it were still alive.
        Drop(package);
    }
    // Guards against a run that passes because the loop hardly ran.
    EXPECT_GT(rounds, 10);
    RecordProperty("rounds", rounds);
    std::printf("%d mutated archives, %d opened, %d entries read\n", rounds, loaded, read);
}

// Adds nothing to LuaTest; it groups these tests under a name of their own.
class PackageLua : public VeltraneTest::LuaTest
{
};

// Drives the same package calls from Lua and checks how values and objects cross over: integers,
// nil for null, and object identity.
TEST_F(PackageLua, PackagesFromScripts)
{
    TempFolder folder;
    MakeZip(folder / "script.zip", {{"Models/crate.mdl", "crate"}, {"readme.txt", "read"}});
    // One capture covers the whole test, as the scripts load and release packages themselves.
    // Captured and Drop must not be called before it ends.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run("package = LoadPackage('" + folder / "script.zip" + "', 4)"), "");
    EXPECT_EQ(Eval<int>("package:FileType('models/CRATE.mdl')"), 1);
    EXPECT_EQ(Eval<int64_t>("package:FileSize('models/crate.mdl')"), 5);
    EXPECT_TRUE(Eval<bool>("math.type(package:FileSize('models/crate.mdl')) == 'integer'"));
    EXPECT_EQ(Eval<std::string>("table.concat(package:LoadDir(''), ',')"), "Models,readme.txt");
    EXPECT_EQ(Eval<std::string>("package:ReadFile('readme.txt'):ReadString()"), "read");
    EXPECT_TRUE(Eval<bool>("package:ReadFile('missing') == nil"));
    // Calling Package acts as a cast: it gives the same object for a package and nil for any other
    // kind.
    EXPECT_TRUE(Eval<bool>("Package(package) == package and Package(CreateBuffer(1)) == nil"));
    // The asset side: path, cache, Reload and Copy reach the package; its
    // streams name it.
    EXPECT_EQ(Eval<std::string>("package.path"), folder / "script.zip");
    EXPECT_TRUE(Eval<bool>("FindCachedAsset(package.path) == package and LoadPackage(package.path) == package"));
    EXPECT_TRUE(Eval<bool>("package:ReadFile('readme.txt'):GetPackage() == package"));
    EXPECT_TRUE(Eval<bool>("CreateBufferStream():GetPackage() == nil"));
    EXPECT_TRUE(Eval<bool>("package:Reload(4) and package:FileType('readme.txt') == 1"));
    EXPECT_TRUE(Eval<bool>("package:Copy() == nil"));
    // A script can put fields of its own on the object and read them back later.
    EXPECT_EQ(Run("package.note = 'kept'"), "");
    EXPECT_EQ(Eval<std::string>("package.note"), "kept");

    // The bytes 65, 66 and 67 make "ABC". The first file is deleted while still pending, under
    // another case. The second is written unencrypted at once, then written again with the
    // password by Flush, and extraction still gives the plain text. A failed assert makes Run
    // return something other than the empty string.
    EXPECT_EQ(Run("made = CreatePackage('" + folder / "made.zip" + "')\n"
                  "local b = CreateBuffer(3) b:PokeByte(0, 65) b:PokeByte(1, 66) b:PokeByte(2, 67)\n"
                  "assert(made:AddFile('abc.txt', b))\n"
                  "assert(made:AddFile('flushed.txt', b, true))\n"
                  "assert(made:DeleteFile('ABC.txt'))\n"
                  "made:SetPassword('pw')\n"
                  "assert(made:Flush())\n"
                  "assert(made:ExtractFile('flushed.txt', '" + folder / "out.txt" + "'))\n"
                  "assert(made:Close())"),
              "");
    EXPECT_EQ(folder.Read("out.txt"), "ABC");
    // Clearing the globals is not enough: the collection releases the packages now, so their
    // unloading lines fall inside the capture.
    EXPECT_EQ(Run("package = nil made = nil collectgarbage()"), "");
    testing::internal::GetCapturedStdout();
    // A single method in the list shows both that abc.txt is gone and that flushed.txt, first
    // written without a password, is now encrypted.
    EXPECT_EQ(EncryptionOf(folder / "made.zip"), (std::vector<uint16_t>{ZIP_EM_AES_256}));
}
