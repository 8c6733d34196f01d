#pragma once

#include <memory>

#include "Files/Loader.h"

namespace Veltrane::Core
{
    // Reads Wavefront OBJ text with the materials of its MTL libraries into
    // one Model holding a triangle mesh and a quad mesh ("o" starts fresh
    // ones). OBJ has no signature: the stream is taken on its path's
    // extension alone ("obj", any case), so this loader sits last in the
    // model list. Coordinates are mirrored in X (positions and normals) and
    // texture coordinates flipped to the engine's (u, 1 - v); repeated
    // position/texture/normal triples share one vertex per mesh.
    //
    // Everything it does not know it skips without a message: unknown
    // statements, faces of fewer than three usable vertices, indices that
    // name no element (the vertex is dropped; a quad or triangle that loses
    // one adds nothing, a larger face keeps a fan of what remains). A file
    // without geometry still loads, as an empty model.
    class OBJModelLoader : public Loader
    {
    public:
        bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;
    };
}
