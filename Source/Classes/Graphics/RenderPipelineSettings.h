#pragma once

#include <array>
#include <memory>

namespace Veltrane
{
    namespace Render
    {
        class RenderShader;
        class RenderShaderFamily;
    }

    // The state of one pipeline, copied by value. Its ordering is also the
    // sort key of the culling thread's shader batches, so besides the
    // pipeline's own state it carries values that only order batches: the
    // camera-override lock, skinning, refraction, no-colour, the alpha
    // cutoff, the distance, the draw order and the sorted flag. Pipeline
    // creation ignores those.
    struct RenderPipelineSettings
    {
        // Lines: 0 solid, else stippled with this pattern (low 16 bits).
        int linestipple = 0;
        // Rasterization samples; below 1 counts as 1.
        int samples = 1;
        // Set by the pipeline cache on its own copy.
        std::weak_ptr<Render::RenderShader> shader;
        int frontface = 0; // VkFrontFace
        int subpass = 0;
        bool depthwrite = true;
        bool depthtest = true;
        bool cameraoverridelock = false;
        bool blend = false;
        bool skinning = false;
        bool cullbackfaces = true;
        // Compared as a whole number.
        float alphacutoff = 1.0f;
        // At most 8.
        int colorattachmentcount = 1;
        // Compared by owner, never locked.
        std::weak_ptr<Render::RenderShaderFamily> shaderfamily;
        int depthcompareop = 0; // VkCompareOp
        // 1 points, 2 lines, 3 triangles, 4 patches; also the patch size.
        int primitives = 3;
        bool refraction = false;
        // Set on the cache's copy when the shader has a tessellation stage.
        bool tessellation = false;
        // Ascending, or descending when sorted.
        float distance = 0.0f;
        int draworder = 0;
        bool sorted = false;
        bool nocolor = false;
        int polygonmode = 0; // VkPolygonMode
        std::array<int, 8> colorformats{};
        int depthformat = 0;
        // 2 and 6 draw that many views at once; anything else one.
        int views = 1;

        // The batch order: shader, subpass, depth test and compare op take
        // no part in it.
        bool operator<(const RenderPipelineSettings& other) const;

        // The pipeline cache's order: the batch order, then the state it
        // leaves out, so records that differ in depth test, compare op or
        // subpass get pipelines of their own.
        struct StateLess
        {
            bool operator()(const RenderPipelineSettings& a, const RenderPipelineSettings& b) const;
        };
    };

    // The view mask of a number of views: 3 for 2, 63 for 6, else none.
    unsigned ViewMask(int views);
}
