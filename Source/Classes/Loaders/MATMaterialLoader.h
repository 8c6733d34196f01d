#pragma once

#include <memory>

#include "Files/Loader.h"

namespace Veltrane
{
    class Stream;

    namespace Core
    {
        // The material list's loader: the older text material files, an
        // optional "//Ostrevan Material File" line and key=value lines that
        // set textures, colour, transparency, culling, shadows and a few
        // switches taken from the shader's name. Every line lands in the
        // material's properties. Without the header only a ".mat" file is
        // read; a body that starts like JSON or XML is left to others.
        class MATMaterialLoader : public Loader
        {
        public:
            MATMaterialLoader();

            // The asset must be a Material ("Assert failed." otherwise).
            bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;
        };
    }
}
