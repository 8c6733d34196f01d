#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Graphics/CameraModes.h"
#include "Math/PickInfo.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/iVec2.h"
#include "Math/iVec4.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Framebuffer;
    class PostEffect;
    class Texture;

    namespace Core
    {
        class ConvexHull;
    }

    // The entity a world is drawn through. It keeps its settings on the main
    // thread and tells its render mirror (rendernode, a Render::RenderCamera)
    // every change by command; setters marked "on change" post nothing when
    // the value is the one already held, so per-frame calls cost the render
    // thread nothing. It also keeps its view volume in world space (a hull the
    // octree culls against) and converts points between the world and
    // framebuffer pixels.
    //
    // Main thread only. A posting operation raises "Assert failed." when the
    // camera has no render mirror.
    class Camera : public Entity
    {
    public:
        Camera();
        ~Camera() override;

        using Entity::Copy;
        using Entity::Instantiate;
        // Copy keeps the render mirror the new camera was made with.
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
        void UpdateTransform() override;
        // Local: the collider's bounds or an empty box at the origin.
        // Global: the hull's bounds (with the collider's). Recursive goes to
        // the entity.
        void UpdateBounds(int mode) override;
        // The camera's own fog; the entity's is not used.
        void SetFogMode(bool on) override;

        // Range, zoom, clear mode and colour, refraction; then the entity's
        // settings. The rest stays the target's own.
        virtual void CopyTo(std::shared_ptr<Camera> target, bool deep);
        // Rebuilds the hull from the range and zoom and republishes the bounds.
        virtual void UpdateFrustum();
        virtual void SetGamma(float gamma);
        virtual float GetGamma();
        // Stored for the application.
        virtual void SetStoredInteger(int value);
        virtual int GetStoredInteger();
        // True when the entity cannot be seen: outside the hull, beyond the
        // far range or its category's view distance (perspective only).
        virtual bool IsCulled(std::shared_ptr<Entity> entity);
        virtual void SetCullingFlag(bool on);
        virtual bool GetCullingFlag();
        virtual void SetRange(float nearrange, float farrange);
        virtual void SetRange(const Vec2& range);
        virtual void SetRenderInteger(int value);
        virtual void SetWireframe(bool on);
        virtual void SetRenderMode(RenderMode mode);
        virtual bool GetWireframe();
        virtual void SetRefraction(bool on);
        virtual void SetTessellation(float level);
        virtual float GetTessellation();
        // Stored for the application.
        virtual void SetStoredFloat(float value);
        // A camera that is not realtime draws once more.
        virtual void Render();
        virtual void SetRealtime(bool on);
        virtual bool GetRealtime();
        virtual void SetCullingValues(int a, int b, int c);
        virtual void SetDepthPrepass(bool on);
        // Lower first among the cameras of one target; ties by creation.
        virtual void SetRenderOrder(int order);
        virtual int GetRenderOrder();
        virtual void SetHistoryBuffers(bool on);
        virtual void SetFogColor(float r, float g, float b, float a);
        virtual void SetFogColor(const Vec4& color);
        virtual void SetFogAngle(float start, float stop);
        virtual void SetFogRange(float nearrange, float farrange);
        // Perspective: 1 / tan(half the vertical field of view).
        // Orthographic: pixels per world unit.
        virtual float GetZoom();
        // Whether the world's directional lights update their shadows for
        // the camera.
        virtual void SetDirectionalLights(bool on);
        bool GetDirectionalLights() const { return directionallights_; }
        // All four 0 switches the viewport off and keeps the rectangle.
        virtual void SetViewport(const iVec2& position, const iVec2& size);
        virtual void SetViewport(const iVec4& viewport);
        virtual void SetViewport(int x, int y, int width, int height);
        // (0, 0, 0, 0) while no viewport is on.
        virtual iVec4 GetViewport();
        virtual void SetNodeFlag(bool on);
        // World point to framebuffer pixels (y down) and the depth along the
        // view axis; only the framebuffer's size is read.
        virtual Vec3 Project(const Vec3& point, std::shared_ptr<Framebuffer> framebuffer);
        // Pixels and depth back to a world point. Projection mode 0 raises
        // "Invalid projection mode.".
        virtual Vec3 UnProject(const Vec3& point, std::shared_ptr<Framebuffer> framebuffer);
        virtual Vec2 GetRange();
        // What lies under the framebuffer pixel (y down): the segment from the
        // near to the far plane through it, picked in the camera's world
        // (World::Pick). Without a world nothing is searched.
        virtual PickInfo Pick(std::shared_ptr<Framebuffer> framebuffer, float x, float y, float radius = 0.0f,
                              bool closest = false, PickFilter filter = nullptr,
                              std::shared_ptr<Object> extra = nullptr);
        virtual PickInfo Pick(std::shared_ptr<Framebuffer> framebuffer, const Vec2& position, float radius = 0.0f,
                              bool closest = false, PickFilter filter = nullptr,
                              std::shared_ptr<Object> extra = nullptr);
        // Not range-checked: CreateCamera checks the mode it is given.
        virtual void SetProjectionMode(CameraProjectionMode mode);
        virtual CameraProjectionMode GetProjectionMode();
        virtual void SetClearColor(const Vec4& color);
        virtual void SetClearColor(float r, float g, float b, float a);
        virtual Vec4 GetClearColor();
        virtual void SetClearMode(ClearMode mode);
        virtual ClearMode GetClearMode();
        virtual void SetZoom(float zoom);
        // The full vertical field of view in degrees.
        virtual void SetFov(float degrees);
        virtual float GetFov();
        virtual void SetRenderMatrix(const Mat4& matrix);
        // Effects run after the scene in list order, each with 64
        // parameters starting from the effect's defaults. Null raises
        // "PostEffect is NULL."; returns the new effect's index.
        virtual int AddPostEffect(std::shared_ptr<PostEffect> effect);
        virtual void ClearPostEffects();
        // A bad effect or parameter index (0 to 63) raises "Index out of range.".
        virtual void SetPostEffectParameter(int effect, int parameter, float value);
        // The integer's bits, so the effect reads back the exact integer.
        virtual void SetPostEffectParameter(int effect, int parameter, int value);
        // The texture takes the parameter's place (its value becomes 0);
        // the same index checks as the value forms.
        virtual void SetPostEffectTexture(int effect, int parameter, std::shared_ptr<Texture> texture);
        // Draws into the target's textures instead of the framebuffer the
        // world is rendered to; null goes back to that framebuffer.
        virtual void SetRenderTarget(std::shared_ptr<Framebuffer> target);
        std::shared_ptr<Framebuffer> GetRenderTarget() const { return rendertarget_; }

        // The "camera" object of a scene record: "fov", "range" [near, far],
        // "clearmode" and "clearcolor" [r, g, b]. Load skips values of the
        // wrong kind or size one by one, and returns false when the record
        // has no "camera" object.
        void Save(nlohmann::json& record);
        bool Load(const nlohmann::json& record);

        // The view volume in world space.
        std::shared_ptr<Core::ConvexHull> GetFrustum() const { return frustum_; }

        // What the script debug table shows beyond the entity's: the stored
        // viewport even while it is switched off, and the fog settings.
        struct DebugView
        {
            float zoom;
            Vec2 range;
            float gamma;
            iVec4 viewport;
            Vec2 fogrange;
            Vec2 fogangle;
            Vec4 fogcolor;
            bool fogmode;
        };
        DebugView GetDebugView() const
        {
            return {zoom_, Vec2(nearrange_, farrange_), gamma_, viewport_, fogrange_, fogangle_, fogcolor_, fogmode_};
        }

    private:
        friend std::shared_ptr<Camera> CreateCamera(std::shared_ptr<World> world, CameraProjectionMode projection);

        // Binds the mirror's operation to copies of the arguments and queues
        // it on the render thread.
        template <class Method, class... Args>
        void Post(const char* operation, Method method, Args&&... args);
        void PostFog();
        // The index of the pair in the parameter arrays; "Index out of
        // range." for a pair outside them.
        size_t PostEffectSlot(int effect, int parameter) const;

        RenderMode rendermode_ = 7;
        bool directionallights_ = true;
        ClearMode clearmode_ = ClearMode(CLEAR_COLOR | CLEAR_DEPTH);
        Vec4 clearcolor_ = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        CameraProjectionMode projectionmode_ = PROJECTION_PERSPECTIVE;
        float zoom_ = 1.0f;
        bool refraction_ = false;
        float gamma_ = 1.0f;
        iVec4 viewport_;
        bool wireframe_ = false;
        bool viewportset_ = false;
        // Always 0.9999999982051032 / zoom.
        float tangentscale_ = 1.0f;
        float nearrange_ = 0.1f;
        float farrange_ = 1000.0f;
        bool cullingflag_ = false;
        int storedinteger_ = 0;
        std::shared_ptr<Core::ConvexHull> frustum_;
        Vec2 fogrange_ = Vec2(0.0f, 100.0f);
        Vec2 fogangle_ = Vec2(0.0f, 35.0f);
        Vec4 fogcolor_ = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        bool fogmode_ = false;
        int renderorder_ = 0;
        bool realtime_ = true;
        float tessellation_ = 0.0f;
        float storedfloat_ = 15.0f;
        std::vector<std::shared_ptr<PostEffect>> posteffects_;
        // 64 per effect, row i for effect i.
        std::vector<float> posteffectparameters_;
        std::vector<std::shared_ptr<Texture>> posteffecttextures_;
        std::shared_ptr<Framebuffer> rendertarget_;
    };

    // The native filter of a script's pick filter; extra is the
    // PickInfo::SolPickWrapper holding it. A call that fails or answers
    // anything but a boolean is reported (ReportLuaError) and rejects the
    // entity.
    bool LuaPickFilter(std::shared_ptr<Entity> entity, std::shared_ptr<Object> extra);

    // Null after an "Error: " line for a mode other than the two projections.
    // The camera's render mirror joins the world's render world.
    std::shared_ptr<Camera> CreateCamera(std::shared_ptr<World> world,
                                         CameraProjectionMode projection = PROJECTION_PERSPECTIVE);
    std::shared_ptr<Camera> CreateCamera(std::shared_ptr<World> world, int projection);
}
