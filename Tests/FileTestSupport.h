#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/WString.h"
#include "Files/Buffer.h"
#include "Files/PathText.h"

namespace VeltraneTest
{
    // A buffer holding the bytes of the text.
    inline std::shared_ptr<Veltrane::Buffer> BufferOf(const std::string& text)
    {
        auto buffer = Veltrane::CreateBuffer(text.size());
        if (!text.empty()) buffer->Poke(0, text.data(), text.size());
        return buffer;
    }

    // The text of the exception the call throws, or "(no error)".
    template <class F>
    std::string ErrorText(F&& call)
    {
        try
        {
            call();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "(no error)";
    }

    // A private temporary folder per test, removed afterwards.
    class TempFolderTest : public ::testing::Test
    {
    protected:
        std::filesystem::path folder;

        void SetUp() override
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-test-XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            folder = pattern;
        }
        void TearDown() override
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }

        std::string PathOf(const std::string& name) const { return (folder / name).string(); }

        std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const
        {
            std::string path = PathOf(name);
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            return path;
        }
        std::vector<uint8_t> ReadBytes(const std::string& path) const
        {
            std::ifstream in(path, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    };

    // A private folder for one test's files, removed with its contents (links
    // are removed, not followed) when the test ends.
    class TempFolder
    {
    public:
        TempFolder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-test-XXXXXX").string();
            if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
            path = std::filesystem::canonical(pattern).string();
        }
        ~TempFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;

        const std::string& Path() const { return path; }
        std::string operator/(const std::string& name) const { return path + "/" + name; }
        // The path of a name inside, as engine text.
        Veltrane::WString W(const std::string& name = {}) const { return Veltrane::WString(name.empty() ? path : path + "/" + name); }

        // Writes a file (making its folders) and returns its path.
        std::string Write(const std::string& name, const std::string& content = {}) const
        {
            std::filesystem::path file = std::filesystem::path(path) / name;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << content;
            return file.string();
        }
        std::string Read(const std::string& name) const
        {
            std::ifstream in(std::filesystem::path(path) / name, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
        bool Exists(const std::string& name) const
        {
            return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path) / name));
        }

    private:
        std::string path;
    };

    // Makes a folder the working folder (of the process and the engine) for
    // the life of the object.
    class ScopedWorkingFolder
    {
    public:
        explicit ScopedWorkingFolder(const std::string& folder) : saved(std::filesystem::current_path().string())
        {
            EXPECT_TRUE(Veltrane::ChangeDir(Veltrane::WString(folder)));
        }
        ~ScopedWorkingFolder() { Veltrane::ChangeDir(Veltrane::WString(saved)); }

    private:
        std::string saved;
    };

    // Sets (or with nullopt, removes) an environment variable for the life of the object.
    class ScopedEnvironment
    {
    public:
        ScopedEnvironment(const char* name, std::optional<std::string> value) : key(name)
        {
            if (const char* old = getenv(name)) saved = old;
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        ~ScopedEnvironment()
        {
            if (saved)
                setenv(key.c_str(), saved->c_str(), 1);
            else
                unsetenv(key.c_str());
        }

    private:
        std::string key;
        std::optional<std::string> saved;
    };
}
