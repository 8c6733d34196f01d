// UTF-8 -> UTF-16 -> UTF-8 round trip of about 10 MB of mixed text, with the
// engine's codec and with glibc's iconv. Compare the two bytes_per_second
// figures; both count the UTF-8 input bytes once per round trip.

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/WString.h"

namespace
{
    // Words drawn in a fixed mix: mostly ASCII, some Latin with accents, CJK
    // and emoji (four-byte sequences, surrogate pairs in UTF-16).
    std::string MakeMixedText(size_t bytes)
    {
        const std::vector<std::string> ascii = {"the", "engine", "loads", "a", "texture", "from", "disk", "and",
                                                "uploads", "it", "to", "GPU", "memory", "0x1f", "path/to/file.txt"};
        const std::vector<std::string> latin = {"café", "naïve", "Größe", "señor", "façade", "Ærø", "crème", "żółw"};
        const std::vector<std::string> cjk = {"中文字符", "日本語の文章", "한국어", "漢字", "テクスチャ"};
        const std::vector<std::string> emoji = {"😀", "🚀", "👍🏽", "🎮", "𝄞"};

        // The seed is fixed and the engine's output is defined by the standard, so each run and
        // both codecs get the same text.
        std::mt19937 random(12345);
        std::string text;
        // The loop ends at most one word and one separator past the target: 18 + 1 bytes with the
        // longest word here, so 64 spare bytes avoid a reallocation.
        text.reserve(bytes + 64);
        while (text.size() < bytes)
        {
            unsigned pick = random() % 100;
            // Shares are by word, not by byte: 0-54 ASCII, 55-74 accented Latin, 75-91 CJK, 92-99
            // emoji. A pick of 80 takes a CJK word.
            const auto& pool = pick < 55 ? ascii : pick < 75 ? latin : pick < 92 ? cjk : emoji;
            text += pool[random() % pool.size()];
            text += (random() % 12 == 0) ? "\n" : " ";
        }
        return text;
    }

    // Owns one conversion descriptor for one direction. Copying is deleted because two owners
    // would close the same handle twice.
    class Iconv
    {
    public:
        Iconv(const char* to, const char* from) : handle(iconv_open(to, from))
        {
            // iconv_open reports failure as -1, not null. Throwing here also keeps the destructor
            // from closing that value.
            if (handle == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
        }
        ~Iconv() { iconv_close(handle); }
        Iconv(const Iconv&) = delete;
        Iconv& operator=(const Iconv&) = delete;

        // Converts into the buffer, which must be large enough; returns the bytes written.
        size_t Convert(const char* input, size_t length, char* output, size_t capacity)
        {
            // Null buffers put the descriptor back in its initial state, so nothing carries over
            // from the previous call.
            iconv(handle, nullptr, nullptr, nullptr, nullptr);
            char* in = const_cast<char*>(input);
            char* out = output;
            size_t inLeft = length, outLeft = capacity;
            // iconv moves both pointers and counts down both sizes. Malformed input or a full
            // output buffer gives -1, so a short result throws instead of passing as complete.
            if (iconv(handle, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
                throw std::runtime_error(std::string("iconv failed: ") + std::strerror(errno));
            return capacity - outLeft;
        }

    private:
        iconv_t handle;
    };

    struct Corpus
    {
        std::string utf8 = MakeMixedText(10 * 1024 * 1024);
        // Empty when both codecs agree; otherwise the reason, with which both benchmarks skip
        // themselves.
        std::string error;

        Corpus()
        {
            // Both codecs must agree before their speeds mean anything.
            std::u16string units = Veltrane::Core::Utf8ToUtf16(utf8);
            std::string back = Veltrane::Core::Utf16ToUtf8(units);

            // The byte order is named because plain "UTF-16" makes glibc write a byte order mark,
            // which would break the comparison below.
            Iconv toUtf16("UTF-16LE", "UTF-8"), toUtf8("UTF-8", "UTF-16LE");
            // A UTF-8 byte yields at most two UTF-16 bytes: "a" goes from 1 to 2, a CJK character
            // from 3 to 2, an emoji from 4 to 4.
            std::vector<char> wide(utf8.size() * 2 + 16), narrow(utf8.size() + 16);
            size_t wideBytes = toUtf16.Convert(utf8.data(), utf8.size(), wide.data(), wide.size());
            size_t narrowBytes = toUtf8.Convert(wide.data(), wideBytes, narrow.data(), narrow.size());

            // The size is compared first, so memcmp never reads beyond the engine's units.
            if (wideBytes != units.size() * 2 || std::memcmp(wide.data(), units.data(), wideBytes) != 0)
                error = "UTF-16 differs from iconv";
            else if (back != utf8 || std::string(narrow.data(), narrowBytes) != utf8)
                error = "round trip does not give the input back";
        }
    };

    const Corpus& GetCorpus()
    {
        // Built and checked on the first call, which both benchmarks make before their timed
        // loops.
        static const Corpus corpus;
        return corpus;
    }

    void BM_RoundTripEngine(benchmark::State& state)
    {
        const Corpus& corpus = GetCorpus();
        if (!corpus.error.empty())
        {
            state.SkipWithError(corpus.error.c_str());
            return;
        }
        for (auto _ : state)
        {
            std::u16string units = Veltrane::Core::Utf8ToUtf16(corpus.utf8);
            std::string back = Veltrane::Core::Utf16ToUtf8(units);
            benchmark::DoNotOptimize(back.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.utf8.size()));
    }

    void BM_RoundTripIconv(benchmark::State& state)
    {
        const Corpus& corpus = GetCorpus();
        if (!corpus.error.empty())
        {
            state.SkipWithError(corpus.error.c_str());
            return;
        }
        // Opened outside the loop, so the cost of iconv_open is not timed; Convert resets the
        // state on each pass.
        Iconv toUtf16("UTF-16LE", "UTF-8"), toUtf8("UTF-8", "UTF-16LE");
        // Buffers made once: iconv's best case, while the engine's codec
        // allocates its results on every pass.
        std::vector<char> wide(corpus.utf8.size() * 2 + 16), narrow(corpus.utf8.size() + 16);
        for (auto _ : state)
        {
            size_t wideBytes = toUtf16.Convert(corpus.utf8.data(), corpus.utf8.size(), wide.data(), wide.size());
            size_t narrowBytes = toUtf8.Convert(wide.data(), wideBytes, narrow.data(), narrow.size());
            benchmark::DoNotOptimize(narrowBytes);
            benchmark::DoNotOptimize(narrow.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.utf8.size()));
    }
}

BENCHMARK(BM_RoundTripEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripIconv)->Unit(benchmark::kMillisecond);
