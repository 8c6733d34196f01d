#pragma once

#include <stdlib.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace VeltraneTest
{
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
}
