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

    // "TextureClass" with the texture flag and filter constants,
    // "MaterialClass" and the globals CreateTexture, LoadTexture,
    // CreateMaterial and LoadMaterial.
    void BindMaterials(lua_State* L);
}
