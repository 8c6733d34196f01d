// Packages against the zip library used directly, doing the same work in the
// same run; after the run, the ratios Veltrane time / libzip time.
//
// - ReadEveryEntry: every entry of a 10,000-entry zip read whole, by its
//   path through the engine's file look-up (the disk first, then the mounted
//   package) against zip_name_locate, zip_stat_index and zip_fread into new
//   memory. Both read each entry to its end, where the library checks the
//   entry's CRC (the engine reads on to the end for that check).
// - PackageReadEveryEntry: the same through Package::ReadFile itself.
// - FileType/N: the type of one entry path of a mounted package with N
//   plain files beside the package, against a status query of the path on
//   disk and zip_name_locate. The engine's time should not grow with N.
// - OpenAndIndex: opening the 10,000-entry zip and finding one name.
// - AddFile/N: N files added to a new zip without writing it, each a copy
//   of the caller's bytes, against zip_file_add of copies. The time per
//   file should not grow with N.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <zip.h>

#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Files/Package.h"
#include "Files/Stream.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    namespace fs = std::filesystem;

    std::string EntryName(int i)
    {
        char name[64];
        std::snprintf(name, sizeof name, "Folder%02d/Entry%05d.txt", i % 100, i);
        return name;
    }

    std::string EntryText(int i)
    {
        std::string text;
        for (int j = 0; j < 40 + i % 60; ++j) text += std::to_string(i * 31 + j * 7) + " ";
        return text;
    }

    void WriteZip(const std::string& path, int entries)
    {
        std::vector<std::string> contents;
        for (int i = 0; i < entries; ++i) contents.push_back(EntryText(i));
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        for (int i = 0; i < entries; ++i)
        {
            zip_source_t* source = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
            zip_file_add(archive, EntryName(i).c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        zip_close(archive);
    }

    constexpr int EntryCount = 10000;
    constexpr int SmallEntryCount = 100;

    // The folders live for the whole run and are removed at exit.
    struct Fixture
    {
        std::string root;
        std::string big;            // the 10,000-entry zip, alone in its folder
        std::vector<std::string> names;

        Fixture()
        {
            std::string pattern = (fs::temp_directory_path() / "veltrane-bench-XXXXXX").string();
            root = mkdtemp(pattern.data());
            fs::create_directories(root + "/big");
            big = root + "/big/bench.zip";
            WriteZip(big, EntryCount);
            for (int i = 0; i < EntryCount; ++i) names.push_back(EntryName(i));
            for (int beside : {10, 10000})
            {
                std::string folder = BesideFolder(beside);
                fs::create_directories(folder);
                WriteZip(folder + "/small.zip", SmallEntryCount);
                for (int i = 0; i < beside; ++i) std::ofstream(folder + "/Plain" + std::to_string(i) + ".dat");
            }
            // The engine keeps a folder's names only once the folder has been
            // still for a while; lookups made earlier list it each time.
            std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        }
        ~Fixture()
        {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
        std::string BesideFolder(int beside) const { return root + "/beside" + std::to_string(beside); }
    };

    Fixture& TheFixture()
    {
        static Fixture fixture;
        return fixture;
    }

    // Lets a mounted package go without its unloading line.
    void Unmount(std::shared_ptr<Package>& package)
    {
        if (package) package->SetPath(WString());
        package.reset();
    }

    // Reads every entry of an open archive by name, the library's own way:
    // each into memory of its own, read on until the library reports the
    // end (and has checked the CRC).
    uint64_t LibzipReadAll(zip_t* zip, const std::vector<std::string>& names)
    {
        uint64_t bytes = 0;
        for (const std::string& name : names)
        {
            zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
            zip_stat_t stat;
            zip_stat_index(zip, zip_uint64_t(index), 0, &stat);
            std::unique_ptr<char[]> data(new char[stat.size + 1]);
            zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
            zip_int64_t read = zip_fread(file, data.get(), stat.size);
            if (read == zip_int64_t(stat.size) && zip_fread(file, data.get() + stat.size, 1) == 0) bytes += uint64_t(read);
            zip_fclose(file);
            benchmark::DoNotOptimize(data.get());
        }
        return bytes;
    }

    void LibzipReadEveryEntry(benchmark::State& state)
    {
        Fixture& fixture = TheFixture();
        int code = 0;
        zip_t* zip = zip_open(fixture.big.c_str(), ZIP_RDONLY, &code);
        for (auto _ : state) benchmark::DoNotOptimize(LibzipReadAll(zip, fixture.names));
        zip_discard(zip);
        state.SetItemsProcessed(state.iterations() * EntryCount);
    }

    // Reads every entry, each by the path `read` takes, `read` giving its size.
    template <class Read>
    void ReadEveryEntry(benchmark::State& state, const std::vector<WString>& paths, Read read)
    {
        for (auto _ : state)
        {
            uint64_t bytes = 0;
            for (const WString& path : paths) bytes += read(path);
            benchmark::DoNotOptimize(bytes);
        }
        state.SetItemsProcessed(state.iterations() * EntryCount);
    }

    // The whole road of a read: the disk first, then the mounted package.
    void ReadEveryEntry_Veltrane(benchmark::State& state)
    {
        Fixture& fixture = TheFixture();
        auto package = LoadPackage(WString(fixture.big), LOAD_QUIET);
        std::vector<WString> paths;
        std::string folder = fs::path(fixture.big).parent_path().string();
        for (const std::string& name : fixture.names) paths.push_back(WString(folder + "/" + name));
        ReadEveryEntry(state, paths, [](const WString& path) { return ReadFile(path)->GetSize(); });
        Unmount(package);
    }

    void PackageReadEveryEntry_Veltrane(benchmark::State& state)
    {
        auto package = LoadPackage(WString(TheFixture().big), LOAD_QUIET);
        std::vector<WString> names;
        for (const std::string& name : TheFixture().names) names.push_back(WString(name));
        ReadEveryEntry(state, names, [&](const WString& name) { return package->ReadFile(name)->GetSize(); });
        Unmount(package);
    }

    void FileType_Veltrane(benchmark::State& state)
    {
        std::string folder = TheFixture().BesideFolder(int(state.range(0)));
        auto package = LoadPackage(WString(folder + "/small.zip"), LOAD_QUIET);
        std::vector<WString> paths;
        for (int i = 0; i < SmallEntryCount; ++i) paths.push_back(WString(folder + "/" + EntryName(i)));
        size_t next = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(FileType(paths[next]));
            next = (next + 1) % paths.size();
        }
        if (FileType(paths[0]) != 1) state.SkipWithError("the entry was not found");
        Unmount(package);
    }

    void FileType_Libzip(benchmark::State& state)
    {
        std::string folder = TheFixture().BesideFolder(int(state.range(0)));
        int code = 0;
        zip_t* zip = zip_open((folder + "/small.zip").c_str(), ZIP_RDONLY, &code);
        std::vector<std::string> names, paths;
        for (int i = 0; i < SmallEntryCount; ++i)
        {
            names.push_back(EntryName(i));
            paths.push_back(folder + "/" + names.back());
        }
        size_t next = 0;
        for (auto _ : state)
        {
            struct stat status;
            bool onDisk = stat(paths[next].c_str(), &status) == 0;
            benchmark::DoNotOptimize(onDisk ? 1 : zip_name_locate(zip, names[next].c_str(), 0) >= 0);
            next = (next + 1) % paths.size();
        }
        zip_discard(zip);
    }

    void OpenAndIndex_Libzip(benchmark::State& state)
    {
        Fixture& fixture = TheFixture();
        for (auto _ : state)
        {
            int code = 0;
            zip_t* zip = zip_open(fixture.big.c_str(), ZIP_RDONLY, &code);
            benchmark::DoNotOptimize(zip_name_locate(zip, "Folder00/Entry00000.txt", 0));
            zip_discard(zip);
        }
    }

    void OpenAndIndex_Veltrane(benchmark::State& state)
    {
        Fixture& fixture = TheFixture();
        for (auto _ : state)
        {
            auto package = std::make_shared<Package>();
            package->SetPath(WString(fixture.big));
            package->Reload(LOAD_QUIET);
            benchmark::DoNotOptimize(package->FileType(WString("folder00/entry00000.txt")));
            package->SetPath(WString()); // no unloading line
        }
    }

    struct Additions
    {
        std::vector<WString> names;
        std::vector<std::shared_ptr<Buffer>> buffers;
        std::vector<std::string> utf8Names, texts;
    };

    const Additions& AdditionsOf(int count)
    {
        static Additions additions;
        for (int i = int(additions.names.size()); i < count; ++i)
        {
            additions.utf8Names.push_back(EntryName(i));
            additions.names.push_back(WString(additions.utf8Names.back()));
            additions.texts.push_back(EntryText(i));
            additions.buffers.push_back(CreateBuffer(additions.texts.back().size()));
            additions.buffers.back()->Poke(0, additions.texts.back().data(), additions.texts.back().size());
        }
        return additions;
    }

    void AddFile_Veltrane(benchmark::State& state)
    {
        const int count = int(state.range(0));
        const Additions& additions = AdditionsOf(count);
        WString path(TheFixture().root + "/added.zip");
        for (auto _ : state)
        {
            auto package = CreatePackage(path);
            for (int i = 0; i < count; ++i) package->AddFile(additions.names[i], additions.buffers[i]);
            state.PauseTiming();
            // Dropped unwritten: the benchmark is about adding.
            package->modified = false;
            package->SetPath(WString());
            package.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * count);
    }

    void AddFile_Libzip(benchmark::State& state)
    {
        const int count = int(state.range(0));
        const Additions& additions = AdditionsOf(count);
        std::string path = TheFixture().root + "/added.zip";
        for (auto _ : state)
        {
            int code = 0;
            zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
            // The library reads the bytes only when it writes: each is a copy
            // kept until then, as the package keeps them.
            std::vector<std::vector<char>> kept;
            for (int i = 0; i < count; ++i)
            {
                kept.emplace_back(additions.texts[i].begin(), additions.texts[i].end());
                zip_source_t* source = zip_source_buffer(zip, kept.back().data(), kept.back().size(), 0);
                zip_int64_t index = zip_file_add(zip, additions.utf8Names[i].c_str(), source, ZIP_FL_ENC_UTF_8);
                zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
            }
            state.PauseTiming();
            zip_discard(zip);
            kept.clear();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * count);
    }
}

BENCHMARK(LibzipReadEveryEntry)->Name("ReadEveryEntry_Libzip")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadEveryEntry_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(LibzipReadEveryEntry)->Name("PackageReadEveryEntry_Libzip")->Unit(benchmark::kMillisecond);
BENCHMARK(PackageReadEveryEntry_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(FileType_Libzip)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FileType_Veltrane)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenAndIndex_Libzip)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenAndIndex_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(AddFile_Libzip)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(AddFile_Veltrane)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Libzip"});
}
