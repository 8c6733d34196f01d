#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/Vec4.h"
#include "Math/iVec2.h"
#include "Render/RenderNode.h"

namespace Veltrane
{
    class Camera;

    namespace Culling
    {
        class CameraVisibilityList;
        class CullingCamera;
    }

    namespace Render
    {
        class RenderBuffer;
        class RenderContext;
        class RenderPostEffect;
        class RenderTexture;

        // The render thread's mirror of a camera: a render node whose culling
        // mirror is a culling camera, so the culling thread builds a list for
        // it each pass. It holds what drawing from the camera needs (the
        // projection and range, the viewport, the target, clear, fog and the
        // other switches, the post effects with their parameter blocks, the
        // matrices of this frame and the last, and the camera's 576-byte
        // record) and passes what culling needs on to the culling camera by
        // command. Before each drawn frame the render pass makes the targets
        // the frame draws into (PrepareRenderTargets), then the projection.
        //
        // Render thread only once made. Its commands check nothing the main
        // thread could have checked first; a check that still fails prints
        // an "Error: " line and the command does nothing.
        class RenderCamera : public RenderNode
        {
        public:
            // A camera's record is nine units.
            static constexpr int RecordUnits = 9;
            static constexpr int PostEffectParameters = 64;
            // Render-object ids each post effect's parameter block takes.
            static constexpr int PostEffectIDs = 16;

            // Texture formats of the targets: four 16-bit floats, four
            // 16-bit signed normalised values, four bytes, four 32-bit floats.
            static constexpr int FORMAT_RGBA16F = 97;
            static constexpr int FORMAT_RGBA16_SNORM = 92;
            static constexpr int FORMAT_RGBA8 = 37;
            static constexpr int FORMAT_RGBA32F = 109;

            // Lights and probes are cameras too; their kinds.
            static constexpr int LIGHT_PROBE = 0;

            RenderCamera();
            ~RenderCamera() override;

            // -1 for a camera; a light's kind (0 probe, 1 spot, 3 box,
            // 4 point, 5 directional) for the mirrors of lights.
            virtual int GetLightKind() const { return -1; }

            // The view matrix of the visibility list being drawn: the inverse of
            // the camera's matrix when culling saw it.
            Mat4 cullingviewmatrix;

            // State; written by the commands below.
            int projectionmode = 2;
            Vec2 range = Vec2(0.1f, 1000.0f);
            float zoom = 1.0f;
            // x, y, width, height; on when any is not 0.
            std::array<int, 4> viewport{};
            bool viewportset = false;
            bool customprojection = false;
            Vec4 clearcolor = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
            int clearmode = 3;
            float gamma = 1.0f;
            float tessellation = 0.0f;
            bool wireframe = false;
            bool depthprepass = true;
            bool realtime = true;
            // Set by the render context once it drew the camera; a camera that
            // is not realtime is drawn again only after Render clears it.
            bool renderedonce = false;
            bool refraction = false;
            // A capture draws everything with depth write off and no culling
            // of back faces; the second mode value comes with it.
            bool capturemode = false;
            int secondmode = 1;
            // The colour attachment cleared to 0 instead of the clear colour;
            // -1 none.
            int zeroclearattachment = -1;
            // 1 while the frame draws the camera among the probes, else 0.
            int firstphase = 0;
            int rendermode = 15;
            Vec2 fogrange = Vec2(0.0f, 1000.0f);
            Vec4 fogcolor = Vec4(1.0f, 1.0f, 1.0f, 0.0f);
            Vec2 fogangle = Vec2(0.0f, 15.0f);
            std::shared_ptr<RenderBuffer> rendertarget;
            int targetface = 0;
            bool auxiliarybuffers = false;
            int samplecount = 0;
            int rendervalue = 0;
            std::weak_ptr<Camera> camera;
            // Per camera; one more than the last camera's.
            int cameranumber = 0;
            // A lighting-volume camera has no projection of its own; none
            // are made (see SetLightingVolume).
            bool lightingvolumecamera = false;
            // Word 46 is the larger of the two.
            int largercounts[2] = {500, 0};

            // Post effects, run in order after the scene, each with its 64
            // parameters, the textures behind parameters given one, the ids
            // its block is uploaded at, and what the render context keeps.
            std::vector<std::shared_ptr<RenderPostEffect>> posteffects;
            std::vector<std::array<float, PostEffectParameters>> posteffectparameters;
            std::vector<std::array<std::shared_ptr<RenderTexture>, PostEffectParameters>> posteffecttextures;
            std::vector<std::shared_ptr<Core::IDHandle>> posteffectids;
            std::vector<std::shared_ptr<Object>> posteffectcontext;

            // The matrices: the projection, the view projection and its
            // previous frame's, the light matrix (a camera's is identity) and
            // its previous value, and the screen projection over the viewport
            // or the render size.
            Mat4 projection;
            Mat4 viewprojection;
            Mat4 previousviewprojection;
            Mat4 lightmatrix;
            Mat4 previouslightmatrix;
            Mat4 screenprojection;

            // Targets of the frame (see PrepareRenderTargets).
            std::shared_ptr<RenderBuffer> mainbuffer;
            std::shared_ptr<RenderTexture> colortexture;
            std::shared_ptr<RenderTexture> colorchaintexture;
            std::shared_ptr<RenderTexture> normaltexture;
            std::shared_ptr<RenderTexture> metallicroughnesstexture;
            std::shared_ptr<RenderTexture> albedotexture;
            std::shared_ptr<RenderTexture> zpositiontexture;
            std::array<std::shared_ptr<RenderTexture>, 3> auxiliarytextures;
            std::array<std::shared_ptr<RenderTexture>, 2> auxiliarydepthtextures;
            std::array<std::shared_ptr<RenderBuffer>, 2> posteffectbuffers;
            std::shared_ptr<RenderBuffer> refractionbuffer;
            std::shared_ptr<RenderTexture> refractionnormaltexture;
            // Kept by the render context at the context's size.
            std::vector<std::shared_ptr<RenderTexture>> contexttextures;
            // What the frame needs, recomputed by each PrepareRenderTargets.
            bool neednormal = false;
            bool needmetallicroughness = false;
            bool needalbedo = false;
            bool needzposition = false;
            bool refractionapplies = false;
            // Colour attachment slots of the main buffer; -1 none.
            int normalindex = -1;
            int metallicroughnessindex = -1;
            int albedoindex = -1;
            int zpositionindex = -1;
            int auxiliaryindex = -1;
            // The camera's effects for this frame.
            std::vector<std::shared_ptr<RenderPostEffect>> frameeffects;

            // Commands, from the main thread.
            virtual void SetProjectionMode(int mode);
            virtual void SetRange(float nearrange, float farrange);
            virtual void SetZoom(float zoom);
            virtual void SetViewport(int x, int y, int width, int height);
            virtual void SetPostEffectParameter(int effect, int index, float value);
            // The texture's bindless index (or -1 for none) goes into the
            // parameter as the bits of an integer.
            virtual void SetPostEffectTexture(int effect, int index, std::shared_ptr<RenderTexture> texture);
            virtual void SetRenderMode(int mode);
            // The camera's matrices stay as given from then on.
            virtual void SetProjectionMatrix(const Mat4& matrix);
            // Off zeroes the colour and keeps range and angle.
            virtual void SetFog(bool mode, const Vec2& range, const Vec4& color, const Vec2& angle);
            virtual void SetLighting(bool lighting);
            virtual void SetNodeSurfaces(bool enable);
            virtual void SetPipelineOverride(int value);
            virtual void SetSampleCount(int count);
            virtual int GetLargerCount();
            // Needs conservative rasterization, which the devices here lack:
            // nothing happens and the lighting volume stays off.
            virtual void SetLightingVolume(bool enable, int resolution, float cellsize, int cascades, bool flag);
            virtual void SetWireframe(bool on);
            // Only while the device's refraction setting is on.
            virtual void SetRefraction(bool on);
            // Lights ignore it.
            virtual void SetPostEffects(std::vector<std::shared_ptr<RenderPostEffect>> effects);
            virtual void SetGamma(float gamma);
            virtual void SetTessellation(float level);
            // A camera that is not realtime draws once more.
            virtual void Render();
            virtual void SetAuxiliaryBuffers(bool on);
            virtual void SetRealtime(bool on);
            virtual void SetRenderTarget(std::shared_ptr<RenderBuffer> target, int face);
            virtual void SetClusterGrid(int x, int y, int z);
            virtual void SetDepthPrepass(bool on);
            virtual void SetClearMode(int mode);
            virtual void SetClearColor(const Vec4& color);
            virtual void SetRenderValue(int value);
            // Enters the camera in the world, keeps the main-thread camera and
            // tells the culling camera about this one.
            virtual void Initialize(std::shared_ptr<RenderWorld> world, std::weak_ptr<Camera> camera);
            // Also enters the camera in the render world's camera list and
            // makes the culling camera know it.
            void SetWorld(std::shared_ptr<RenderWorld> world) override;
            // Projection mode 0 and no target, then the node's removal.
            void Remove() override;

            // Render-thread operations of the render pass.
            // The projection for the frame, at the viewport's size or else
            // the buffer's; nothing after SetProjectionMatrix.
            virtual void UpdateProjection(std::shared_ptr<RenderBuffer> buffer);
            // Makes the buffers and textures the frame draws into: none when
            // the camera has no effects, refraction, samples or auxiliary
            // buffers (it draws straight into the window), else the main
            // buffer with the colour outputs the effects sample, the effects'
            // own textures, the two buffers effects alternate between and,
            // when the list needs it, the refraction buffer.
            virtual void PrepareRenderTargets(std::shared_ptr<RenderContext> context,
                                              std::shared_ptr<Culling::CameraVisibilityList> list);
            // A new zero-filled 2D render-target texture (mipmapped when the
            // count is above 1).
            virtual std::shared_ptr<RenderTexture> GetTexture(const iVec2& size, int format, int miplevels);
            // Whether the render context draws the camera this frame: always
            // when realtime, else once after each Render. Marks it drawn.
            virtual bool TakeDrawTurn();
            void WriteGPURecord() override;
            // The node's record, then each effect's 64 parameters at its
            // first id x 64.
            void UploadGPURecord() override;

        protected:
            // For lights, whose culling mirror is a culling light.
            explicit RenderCamera(std::shared_ptr<Culling::CullingCamera> cullingcamera);
        };
    }
}
