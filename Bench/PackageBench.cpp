// Reading every entry of a 10,000-entry zip: through the engine's file
// look-up and through the package itself, against the zip library used
// directly. Each iteration reads all entries; compare the times as ratios.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zip.h>

#include "Files/FileSystem.h"
#include "Files/Package.h"
#include "Files/Stream.h"

using namespace Veltrane;

namespace
{
    constexpr int EntryCount = 10000;

    struct Archive
    {
        std::string folder;
        std::string path;
        std::vector<std::string> names;

        Archive()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-bench-XXXXXX").string();
            folder = mkdtemp(pattern.data());
            path = folder + "/bench.zip";
            std::vector<std::string> contents;
            for (int i = 0; i < EntryCount; ++i)
            {
                char name[64];
                std::snprintf(name, sizeof name, "Folder%02d/Entry%05d.txt", i % 100, i);
                names.push_back(name);
                std::string text;
                for (int j = 0; j < 40 + i % 60; ++j) text += std::to_string(i * 31 + j * 7) + " ";
                contents.push_back(text);
            }
            int code = 0;
            zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
            for (int i = 0; i < EntryCount; ++i)
            {
                zip_source_t* source = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
                zip_file_add(archive, names[i].c_str(), source, ZIP_FL_ENC_UTF_8);
            }
            zip_close(archive);
        }
        ~Archive()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    };

    Archive& TheArchive()
    {
        static Archive archive;
        return archive;
    }

    void LibzipDirect(benchmark::State& state)
    {
        Archive& archive = TheArchive();
        int code = 0;
        zip_t* zip = zip_open(archive.path.c_str(), ZIP_RDONLY, &code);
        std::vector<char> block;
        for (auto _ : state)
        {
            uint64_t bytes = 0;
            for (const std::string& name : archive.names)
            {
                zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
                zip_stat_t stat;
                zip_stat_index(zip, zip_uint64_t(index), 0, &stat);
                block.resize(stat.size);
                zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
                bytes += uint64_t(zip_fread(file, block.data(), stat.size));
                zip_fclose(file);
            }
            benchmark::DoNotOptimize(bytes);
        }
        zip_discard(zip);
        state.SetItemsProcessed(state.iterations() * EntryCount);
    }
    BENCHMARK(LibzipDirect)->Unit(benchmark::kMillisecond);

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

    void PackageReadFile(benchmark::State& state)
    {
        Archive& archive = TheArchive();
        auto package = LoadPackage(WString(archive.path), LOAD_QUIET);
        std::vector<WString> names;
        for (const std::string& name : archive.names) names.push_back(WString(name).Lower());
        ReadEveryEntry(state, names, [&](const WString& name) { return package->ReadFile(name)->GetSize(); });
    }
    BENCHMARK(PackageReadFile)->Unit(benchmark::kMillisecond);

    // The whole road of a read: the disk first, then the mounted package.
    void EngineReadFile(benchmark::State& state)
    {
        Archive& archive = TheArchive();
        auto package = LoadPackage(WString(archive.path), LOAD_QUIET);
        std::vector<WString> paths;
        for (const std::string& name : archive.names) paths.push_back(WString(archive.folder + "/" + name));
        ReadEveryEntry(state, paths, [](const WString& path) { return ReadFile(path)->GetSize(); });
    }
    BENCHMARK(EngineReadFile)->Unit(benchmark::kMillisecond);

    // The look-up alone, for the share of a read it takes.
    void EngineLookupOnly(benchmark::State& state)
    {
        Archive& archive = TheArchive();
        auto package = LoadPackage(WString(archive.path), LOAD_QUIET);
        std::vector<WString> paths;
        for (const std::string& name : archive.names) paths.push_back(WString(archive.folder + "/" + name));
        ReadEveryEntry(state, paths, [](const WString& path) { return uint64_t(FileType(path)); });
    }
    BENCHMARK(EngineLookupOnly)->Unit(benchmark::kMillisecond);

    // Opening the archive and building its index, against the library's open.
    void LibzipOpen(benchmark::State& state)
    {
        Archive& archive = TheArchive();
        for (auto _ : state)
        {
            int code = 0;
            zip_t* zip = zip_open(archive.path.c_str(), ZIP_RDONLY, &code);
            benchmark::DoNotOptimize(zip_name_locate(zip, "Folder00/Entry00000.txt", 0));
            zip_discard(zip);
        }
    }
    BENCHMARK(LibzipOpen)->Unit(benchmark::kMillisecond);

    void PackageOpenAndIndex(benchmark::State& state)
    {
        Archive& archive = TheArchive();
        for (auto _ : state)
        {
            auto package = std::make_shared<Package>();
            package->path = WString(archive.path);
            package->Reload(LOAD_QUIET);
            benchmark::DoNotOptimize(package->FileType(WString("folder00/entry00000.txt")));
            package->path.clear();
        }
    }
    BENCHMARK(PackageOpenAndIndex)->Unit(benchmark::kMillisecond);
}
