#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::PluginSDK
{
    class GMFFile;

    // A material of a model document: a reference to a material file (a
    // path, no data) or an embedded material (JSON text as data).
    //
    // Made with new and owned by the document from then on: the destructor
    // is private, so a material cannot live outside one.
    class GMFMaterial
    {
    public:
        // Appended to the document, which deletes it when cleared.
        explicit GMFMaterial(GMFFile& document);
        GMFMaterial(const GMFMaterial&) = delete;
        GMFMaterial& operator=(const GMFMaterial&) = delete;

        // The material file's path; empty for an embedded material.
        std::u16string name;
        // The embedded material's bytes; empty when there are none.
        std::vector<uint8_t> data;
        // 1-based position in the document's list.
        int index = 0;

    private:
        friend struct std::default_delete<GMFMaterial>;
        ~GMFMaterial() = default;
    };
}
