// Table -> JSON text -> table on a document of about 5 MB, against
// nlohmann json's own dump and parse of the same document. Compare the
// bytes_per_second figures of each pair (both count the text once).

#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Core/Table.h"

namespace
{
    // Scene-like records: names, flags, integer ids, short number arrays
    // and a nested object each.
    const nlohmann::json& Document()
    {
        static const nlohmann::json document = [] {
            std::mt19937 random(2024);
            std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
            nlohmann::json entities = nlohmann::json::array();
            std::string text;
            while (text.size() < 5 * 1024 * 1024)
            {
                for (int i = 0; i < 1000; ++i)
                {
                    nlohmann::json entity;
                    entity["name"] = "Entity_" + std::to_string(entities.size());
                    entity["id"] = static_cast<int64_t>(random());
                    entity["visible"] = (random() & 1) != 0;
                    entity["position"] = {coordinate(random), coordinate(random), coordinate(random)};
                    entity["rotation"] = {coordinate(random), coordinate(random), coordinate(random)};
                    entity["properties"]["health"] = static_cast<int>(random() % 100);
                    entity["properties"]["script"] = "Scripts/Objects/Enemy.lua";
                    entity["properties"]["speed"] = coordinate(random) / 100.0;
                    entities.push_back(std::move(entity));
                }
                text = nlohmann::json{{"entities", entities}}.dump(1, '\t');
            }
            return nlohmann::json{{"entities", entities}};
        }();
        return document;
    }

    void TableRoundTrip(benchmark::State& state)
    {
        quorvell::table table(Document());
        size_t bytes = 0;
        for (auto _ : state)
        {
            std::string text = table.to_json_string("");
            quorvell::table back(nlohmann::json::parse(text));
            benchmark::DoNotOptimize(back.map);
            bytes += text.size();
        }
        state.SetBytesProcessed(static_cast<int64_t>(bytes));
    }

    void NlohmannRoundTrip(benchmark::State& state)
    {
        const nlohmann::json& document = Document();
        size_t bytes = 0;
        for (auto _ : state)
        {
            std::string text = document.dump(1, '\t');
            nlohmann::json back = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(back);
            bytes += text.size();
        }
        state.SetBytesProcessed(static_cast<int64_t>(bytes));
    }

    // The two halves on their own.
    template <class Write>
    void MeasureWriting(benchmark::State& state, Write write)
    {
        size_t bytes = 0;
        for (auto _ : state)
        {
            std::string text = write();
            benchmark::DoNotOptimize(text.data());
            bytes += text.size();
        }
        state.SetBytesProcessed(static_cast<int64_t>(bytes));
    }

    void TableWrite(benchmark::State& state)
    {
        quorvell::table table(Document());
        MeasureWriting(state, [&] { return table.to_json_string(""); });
    }

    void NlohmannDump(benchmark::State& state)
    {
        const nlohmann::json& document = Document();
        MeasureWriting(state, [&] { return document.dump(1, '\t'); });
    }

    void TableRead(benchmark::State& state)
    {
        std::string text = quorvell::table(Document()).to_json_string("");
        for (auto _ : state)
        {
            quorvell::table back(nlohmann::json::parse(text));
            benchmark::DoNotOptimize(back.map);
        }
        state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
    }

    void NlohmannParse(benchmark::State& state)
    {
        std::string text = Document().dump(1, '\t');
        for (auto _ : state)
        {
            nlohmann::json back = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(back);
        }
        state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
    }
}

BENCHMARK(TableRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(TableWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(TableRead)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);
