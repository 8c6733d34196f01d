// Preparing one size of Liberation Sans (every glyph rendered and packed into
// an atlas) against FreeType alone rendering the same glyphs, which measures
// what the packing and the atlas add.

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "Core/Print.h"
#include "Loaders/Font.h"
#include "Models/Texture.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    const char* const FontFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

    void Prepare_Veltrane(benchmark::State& state)
    {
        const int size = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            // Loading happens with the clock stopped, as FT_New_Face does in the reference, so
            // what is timed here is GetTexture alone.
            auto font = LoadFont(WString(FontFile), LOAD_UNMANAGED);
            font->SetPath(WString());
            state.ResumeTiming();
            benchmark::DoNotOptimize(font->GetTexture(size));
        }
    }

    void Prepare_FreeType(benchmark::State& state)
    {
        const int size = static_cast<int>(state.range(0));
        FT_Library library = nullptr;
        FT_Init_FreeType(&library);
        for (auto _ : state)
        {
            state.PauseTiming();
            FT_Face face = nullptr;
            FT_New_Face(library, FontFile, 0, &face);
            state.ResumeTiming();
            // A width of 0 means the same as the height. The call is inside the timed part because
            // GetTexture is given its size there too.
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
            FT_UInt index = 0;
            // Walks the character codes the font maps; FreeType sets index to 0 after the last
            // one, which ends the loop. A glyph reached from several codes is rendered once for
            // each.
            for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0; code = FT_Get_Next_Char(face, code, &index))
                if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0)
                    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            state.PauseTiming();
            // The face is closed while the clock is stopped, and before the library it belongs to.
            FT_Done_Face(face);
            state.ResumeTiming();
        }
        FT_Done_FreeType(library);
    }
}

BENCHMARK(Prepare_Veltrane)->Arg(14)->Arg(48)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(Prepare_FreeType)->Arg(14)->Arg(48)->Arg(128)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("FreeType");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
