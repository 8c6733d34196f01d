// Table -> JSON text -> table on a document of about 5 MB, against
// nlohmann json's own dump and parse of the same document. After the run,
// the ratios Veltrane time / nlohmann time.
//
// Times are compared, not bytes per second: the table writes numbers with 6
// significant digits and nlohmann json with as many as a round trip needs,
// so the two texts differ in length (each run's text size is the counter
// text_kb). Reading parses one and the same text on both sides.

#include <cstdio>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Core/Table.h"
#include "RatioReporter.h"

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

    void SetTextSize(benchmark::State& state, size_t bytes)
    {
        state.counters["text_kb"] = static_cast<double>(bytes) / 1024.0;
    }

    void RoundTrip_Veltrane(benchmark::State& state)
    {
        quorvell::table table(Document());
        size_t bytes = 0;
        for (auto _ : state)
        {
            std::string text = table.to_json_string("");
            quorvell::table back(nlohmann::json::parse(text));
            benchmark::DoNotOptimize(back.map);
            bytes = text.size();
        }
        SetTextSize(state, bytes);
    }

    void RoundTrip_Nlohmann(benchmark::State& state)
    {
        const nlohmann::json& document = Document();
        size_t bytes = 0;
        for (auto _ : state)
        {
            std::string text = document.dump(1, '\t');
            nlohmann::json back = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(back);
            bytes = text.size();
        }
        SetTextSize(state, bytes);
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
            bytes = text.size();
        }
        SetTextSize(state, bytes);
    }

    void Write_Veltrane(benchmark::State& state)
    {
        quorvell::table table(Document());
        MeasureWriting(state, [&] { return table.to_json_string(""); });
    }

    void Write_Nlohmann(benchmark::State& state)
    {
        const nlohmann::json& document = Document();
        MeasureWriting(state, [&] { return document.dump(1, '\t'); });
    }

    // Both read the text the table writes.
    const std::string& TableText()
    {
        static const std::string text = quorvell::table(Document()).to_json_string("");
        return text;
    }

    void Read_Veltrane(benchmark::State& state)
    {
        const std::string& text = TableText();
        for (auto _ : state)
        {
            quorvell::table back(nlohmann::json::parse(text));
            benchmark::DoNotOptimize(back.map);
        }
        SetTextSize(state, text.size());
    }

    void Read_Nlohmann(benchmark::State& state)
    {
        const std::string& text = TableText();
        for (auto _ : state)
        {
            nlohmann::json back = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(back);
        }
        SetTextSize(state, text.size());
    }
}

BENCHMARK(RoundTrip_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTrip_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_Nlohmann)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::printf("Times are compared: the table writes 6 significant digits, nlohmann json round-trip digits,\n"
                "so their texts differ in length (text_kb); both read the table's text.\n");
    return RunWithRatios(argc, argv, {"Nlohmann"});
}
