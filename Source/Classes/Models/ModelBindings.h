#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the model records: "VertexClass", "Sequence",
    // "KeyFrame", "AnimationStatsClass", "MeshClass" with CreateMesh and the
    // MESH_ constants, and "LodClass".
    void BindModels(lua_State* L);

    // "BoneClass" and "SkeletonClass".
    void BindSkeletons(lua_State* L);

    // "TextureClass" and "MaterialClass", their constants, the TEXTURE_ slot
    // constants and the globals CreateTexture, LoadTexture, CreateMaterial
    // and LoadMaterial.
    void BindMaterials(lua_State* L);
}
