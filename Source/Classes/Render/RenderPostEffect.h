#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec2.h"

namespace Veltrane::Render
{
    class RenderBuffer;
    class RenderShader;
    class RenderTexture;

    // What a post-effect subpass samples besides the effect's own textures
    // (indices 0 and up): the camera's buffers, by negative codes.
    enum PostEffectSampler : int
    {
        SAMPLER_NONE = -1,
        SAMPLER_PREVPASS = -2,
        SAMPLER_NORMAL = -3,
        SAMPLER_DEPTH = -4,
        SAMPLER_METALLICROUGHNESS = -5,
        SAMPLER_ALBEDO = -6,
        SAMPLER_TRANSPARENCY = -7,
        SAMPLER_TRANSPARENCY_NORMAL = -8,
        SAMPLER_ZPOSITION = -9,
    };

    // A texture an effect declares, sized as a fraction of the camera's
    // render size. The first camera that runs the effect makes it.
    struct PostEffectTexture
    {
        Vec2 size = Vec2(1.0f, 1.0f);
        int miplevels = 1;
        // Four 16-bit float channels.
        int format = 97;
        std::shared_ptr<RenderTexture> texture;
    };

    // One full-screen pass of an effect.
    struct PostEffectSubpass
    {
        // 0: single-sample shader, 1: multisample; 2 and 3 stay empty.
        std::array<std::shared_ptr<RenderShader>, 4> shaders;
        // Of the colour-attachment textures it draws into.
        int miplevel = 0;
        // Made by the render context the first time it runs the subpass.
        std::shared_ptr<RenderBuffer> buffer;
        // Indices into the effect's textures; -1 none.
        std::array<int, 4> colorattachments{-1, -1, -1, -1};
        // In binding order: a texture index, -1 none, or a PostEffectSampler.
        std::array<int, 8> samplers{-1, -1, -1, -1, -1, -1, -1, -1};
    };

    // The render thread's view of a post effect. Built completely on the
    // main thread before any camera receives it; afterwards only cameras
    // write it, and only the texture fields of its texture records.
    class RenderPostEffect : public Object
    {
    public:
        bool deferIndirectLighting = false;
        std::vector<PostEffectTexture> textures;
        std::vector<PostEffectSubpass> subpasses;

        // Does nothing: the command that calls it on the render thread is
        // what holds a replaced record until that thread is done with it.
        virtual void Release();
    };
}
