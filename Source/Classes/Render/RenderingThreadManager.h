#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Core/GameEngine.h"
#include "Core/ThreadManager.h"
#include "Math/iVec2.h"
#include "Render/TextureTables.h"

namespace Veltrane
{
    class Buffer;
    class Window;
    class World;

    namespace Core
    {
        class Clock;
        class IDSystem;
    }
    namespace Culling
    {
        class CullingThreadManager;
    }

    namespace Render
    {
        class GPUDevice;
        class RenderBuffer;
        class RenderContext;
        class RenderMaterial;
        class RenderMesh;
        class RenderPostEffect;
        class RenderShader;
        class RenderShaderModule;
        class RenderTexture;
        class RenderWorld;

        // How many textures of each kind the global descriptor set holds.
        struct TextureSlotLimits
        {
            int texture2d = 512;
            int cubemap = 256;
            int shadowmap2d = 256;
            int integer = 32;
            int unsignedinteger = 32;
            int shadowcubemap = 128;
            int volume = 256;
            int multisample2d = 32;
            // The lengths of the storage rows: storage 2D textures and storage
            // volumes (one element per mip level), storage cube maps.
            int storage2d = 512;
            int storagevolume = 256;
            int storagecubemap = 128;
        };

        // The render thread. The main thread reaches every render-thread
        // object only through the commands it adds here. Each pass of the
        // worker runs the batches that arrived, hands the frame to the
        // culling thread, takes the oldest visibility list culling finished,
        // moves the nodes toward their latest transforms, has the window's
        // render context draw the newest list it holds, and posts a result
        // for the main thread to take (never waited for). Without worker
        // threads a pass runs inside each submit and culls its own frame.
        //
        // It also owns what the render mirrors share: the binding to the
        // world and target being drawn, the id allocators of render objects
        // and materials, the lists that decide when released render objects
        // die, and the buffer pool.
        class RenderingThreadManager : public Core::ThreadManager
        {
        public:
            RenderingThreadManager();
            ~RenderingThreadManager() override;

            // One render pass. The render thread does not wait for work
            // while it has something to draw or a frame limit to keep.
            bool Update(bool wait) override;
            // A batch starts from the previous interpolation done.
            void BeforeBatch() override;
            // A batch restarts the current world's interpolation; the objects
            // kept for the batch go.
            void AfterBatch() override;

            // The device; null until the first window's render context makes it.
            std::shared_ptr<GPUDevice> device;
            // Handed to the device: discrete GPUs are tried first.
            bool preferdiscrete = true;
            TextureSlotLimits texturelimits;
            // Render thread only.
            TextureTables texturetables;

            // What is drawn: set only by the commands of World::Render.
            std::shared_ptr<RenderWorld> currentrenderworld;
            std::shared_ptr<RenderBuffer> currentrenderbuffer;
            std::shared_ptr<Window> currentwindow;
            std::weak_ptr<World> currentworld;
            // The main-thread world's render count at the last World::Render.
            uint64_t framenumber = 0;
            // Frames per second to pace to; 0 or less: none.
            int framelimit = 0;
            iVec2 clientsize;

            std::shared_ptr<Core::Clock> frameclock;
            uint64_t passcount = 0;
            std::shared_ptr<Culling::CullingThreadManager> cullingmanager;
            // The next result carries the renderer's start-up event.
            bool rendererstartpending = true;
            // The culling manager's current batch starts with a reserved
            // command the next hand-over fills in.
            bool cullingplaceholderqueued = false;
            bool texturetableschanged = false;
            // The stamp of the camera list whose arrays were last written.
            uint64_t currentdrawsequence = 0;

            // Released render objects, kept until the next visibility list
            // arrives: the lists before it may still name them.
            std::vector<std::shared_ptr<Object>> keepalive;
            // Rewritten once when the next visibility list arrives.
            std::set<std::shared_ptr<RenderMaterial>> modifiedmaterials;
            // Moved into each result: their last references go on the main thread.
            std::vector<std::shared_ptr<Object>> mainthreadreleases;
            std::vector<std::shared_ptr<Buffer>> stagingbuffers;
            std::vector<std::shared_ptr<Buffer>> bufferpool;
            std::shared_ptr<RenderMaterial> defaultmaterial;
            // The engine's refraction effect, run after a camera's own effects
            // in frames that need refraction; null until World::Render loads it.
            std::shared_ptr<RenderPostEffect> refractioneffect;
            // The placeholder quad full-screen passes draw, the two halves of
            // the blur that builds a camera's history and refraction mip
            // chains, the image-based lighting filter and the reflection
            // blend; each null until World::Render hands it over (and for good
            // when its files are missing).
            std::shared_ptr<RenderMesh> placeholderquad;
            std::shared_ptr<RenderShader> horizontalblurshader;
            std::shared_ptr<RenderShader> verticalblurshader;
            std::shared_ptr<RenderShader> iblfiltershader;
            std::shared_ptr<RenderShader> ssrblendshader;
            // Render nodes and cameras; ids 0 and 1 hold the world record.
            std::shared_ptr<Core::IDSystem> renderobjectids;
            // Id 0 is never handed out; draw records carry ids in 16 bits,
            // so there are at most 65535 materials.
            std::shared_ptr<Core::IDSystem> materialids;
            // The bone matrices, written alternately into the two; the one
            // last written is bound for drawing.
            std::array<std::shared_ptr<RenderTexture>, 2> bonetextures;
            int bonetextureindex = 1;

            // Writes the geometry sent since the last pass: every mesh whose
            // counts changed is resized before the first is uploaded.
            virtual void FlushPendingUploads();
            // Rewrites the record of every material changed since, once.
            void WriteModifiedMaterials();

            // Made on first use, unless the main thread's default material
            // came first.
            virtual std::shared_ptr<RenderMaterial> GetDefaultMaterial();
            // The mirror of the engine's default material; culling hears of
            // it and of its shader family.
            void SetDefaultMaterial(std::shared_ptr<RenderMaterial> material);
            virtual void ReleaseBuffer(std::shared_ptr<Buffer> buffer);
            // A pooled buffer of the size, else the largest pooled one,
            // whatever its size; a new one of the size when the pool is empty.
            virtual std::shared_ptr<Buffer> GetBuffer(int size);
            // Hands the next frame to the culling thread.
            void StartCulling();

            // Runs the commands posted so far, then lets go of the device
            // state (see ReleaseDevice) on the render thread before the
            // worker ends.
            void Shutdown() override;
            // Render thread: waits for the GPU, drops the frame target and
            // its context, the objects kept for later passes, the default
            // material, the refraction effect, the full-screen quad and
            // shaders and the bone textures, then releases the device and
            // drops it. The device is destroyed once nothing else made on it
            // is held. Nothing when there is none.
            void ReleaseDevice();
            // Set by the engine's shutdown at process exit. The driver and
            // its layers were loaded after the engine started, so their own
            // exit code has run by then and no Vulkan call is safe: the
            // device and what it made are left to the system.
            bool processexiting = false;

            // Commands of World::Render, in the order it queues them.
            // The bone data, in rows of 4096 bytes (512 RGBA16F texels),
            // into the texture not drawn from last; a texture whose height
            // is not the row count is made again.
            void UpdateBoneTexture(std::shared_ptr<Buffer> bonedata);
            // The rows of the spans, packed one after another in rows, each
            // texels wide, into the texture not drawn from last, which holds
            // the data of two hand-overs ago. When that texture is missing or
            // not of the data's height it cannot take them: bonedatawanted is
            // set, so the main thread sends the whole data, and the texture
            // drawn from stays.
            void UpdateBoneRows(std::shared_ptr<Buffer> rows, int height, int texels,
                                std::vector<Core::BoneRowSpan> spans);
            // Set by the render thread, taken by the main thread's next
            // hand-over of the bone data.
            std::atomic<bool> bonedatawanted{false};
            // The texture last written; null before any.
            std::shared_ptr<RenderTexture> GetBoneTexture() const;
            // When the world is not the current one, its list is dropped.
            void SwitchWorld(const std::shared_ptr<RenderWorld>& renderworld);
            void SetFrameTarget(std::shared_ptr<Window> window, std::weak_ptr<World> world,
                                std::shared_ptr<RenderWorld> renderworld);
            // A new target waits for the GPU to be idle first.
            void SetRenderBuffer(std::shared_ptr<RenderBuffer> target);
            void SetFrameParameters(int framelimit, const iVec2& clientsize, uint64_t framenumber);
            // Without a target: nothing is drawn until the next binding.
            void ClearFrameTarget();

            // Render thread: keeps the object until the next visibility list.
            void KeepAlive(std::shared_ptr<Object> object);
            // Any thread: the object is dropped on the render thread at its
            // next pass.
            void ReleaseLater(std::shared_ptr<Object> object);
            // Render thread: objects whose last reference must go on the main
            // thread, and buffers to return to the main thread's pool, both
            // sent with the next result; objects kept until the current batch
            // ends.
            void ReleaseOnMainThread(std::shared_ptr<Object> object);
            void ReturnBuffer(std::shared_ptr<Buffer> buffer);
            void KeepUntilBatchEnd(std::shared_ptr<Object> object);

            // Render thread: a shader module that got its code before the device
            // existed waits here and is made when the device is ready.
            void AddPendingModule(const std::shared_ptr<RenderShaderModule>& module);
            // Render thread: the device is ready; makes the waiting modules.
            void CreatePendingModules();

            // The engine's manager; null without one.
            static RenderingThreadManager* Get();

        private:
            // Steps of a pass with a world and a target to draw.
            void Draw(const std::shared_ptr<RenderContext>& context);
            // Single-threaded: follows the window's surface when it changed
            // size; true when it did.
            bool FollowSurface(RenderContext& context, bool tellculling);
            // Whether worker threads run the render and culling passes.
            static bool Multithreaded();

            std::vector<std::weak_ptr<RenderShaderModule>> pendingmodules;
            // Handed over by other threads, dropped at the next pass.
            std::mutex releaselock;
            std::vector<std::shared_ptr<Object>> releases;
            std::vector<std::shared_ptr<Object>> batchobjects;
            uint64_t framestart = 0;
        };

        // Adds a command to the engine's render batch, to run on the render
        // thread once the batch is submitted; nothing when there is no engine.
        template <class F>
        void AddRenderCommand(const char* operation, F&& command)
        {
            Core::GameEngine* engine = Core::GameEngine::Get();
            if (engine && engine->renderingthreadmanager)
                engine->renderingthreadmanager->AddCommand(operation, std::forward<F>(command));
        }
    }
}
