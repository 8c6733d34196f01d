/*
 * Holds a scene camera's settings on the calling side and mirrors them to a RenderCamera by
 * commands posted to the render thread. Many setters return early when the value is unchanged;
 * otherwise they store it and post it. Changes of range, zoom or transform also rebuild a
 * world-space hull of the view, which the bounds and IsCulled work from. Project and UnProject
 * convert between world points and framebuffer pixels. Posting needs the render node that
 * CreateCamera attaches, so cameras are made there, copies included.
 */
#include "Scene/Camera.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "Math/Face.h"
#include "Core/Print.h"
#include "Math/ConvexHull.h"
#include "Math/MathFunctions.h"
#include "Math/TransformFunctions.h"
#include "Physics/Collider.h"
#include "Scene/Framebuffer.h"
#include "Scene/PostEffect.h"
#include "Render/RenderCamera.h"
#include "Graphics/RenderCommands.h"
#include "Scene/World.h"
#include "Scene/WorldSteps.h"

namespace Veltrane
{
    namespace
    {
        // 1 / tan(45 degrees) as the tangent scale is derived from the zoom.
        constexpr double TangentNumerator = 0.9999999982051032;

        // Compares exactly, with no tolerance, so even the smallest change is passed on. A NaN
        // component counts as a difference each time.
        bool Differs(const Vec4& a, const Vec4& b)
        {
            return a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w;
        }
    }

    // The box is only a starting shape: UpdateFrustum moves its eight points to the corners of the
    // view.
    Camera::Camera() : frustum_(CreateBoxConvexHull(1.0f, 1.0f, 1.0f))
    {
        physics_.collisiontype = COLLISION_NONE;
        render_.occlusionculling = true;
    }

    Camera::~Camera() = default;

    // Sends one call to the render mirror. The cast holds because CreateCamera puts a RenderCamera
    // in the node, and the method may also belong to RenderNode, as SetBounds does. A null node
    // fails the assert, so code that may run without one, such as UpdateFrustum, checks before
    // calling.
    template <class Method, class... Args>
    void Camera::Post(const char* operation, Method method, Args&&... args)
    {
        Assert(render_.node != nullptr);
        PostToRenderThread(operation, std::static_pointer_cast<Render::RenderCamera>(render_.node), method,
                           std::forward<Args>(args)...);
    }

    // The four fog settings travel together, so each fog setter stores its own part first and then
    // calls this to send the whole state.
    void Camera::PostFog()
    {
        Post("SetFog", &Render::RenderCamera::SetFog, fogmode_, fogrange_, fogcolor_, fogangle_);
    }

    // Goes through the target's setters instead of assigning fields, so the target's hull and
    // render mirror follow along; the target therefore needs its render node already. The range
    // set here replaces the -1 to 1 that CreateCamera gives an orthographic camera. Post effects
    // and the render target are shared with the source, not cloned.
    void Camera::CopyTo(std::shared_ptr<Camera> target, bool deep)
    {
        target->SetRange(nearrange_, farrange_);
        target->SetZoom(zoom_);
        target->SetClearMode(clearmode_);
        target->SetClearColor(clearcolor_);
        target->SetRefraction(refraction_);
        for (const auto& effect : posteffects_) target->AddPostEffect(effect);
        if (rendertarget_) target->SetRenderTarget(rendertarget_);
        Entity::CopyTo(target, deep);
    }

    // The projection mode is handed over at creation because CopyTo does not pass it on. A source
    // in any mode but orthographic or perspective gets null from CreateCamera, and so does the
    // caller. Instantiate takes the same path with a shallow CopyTo and 0 instead of 1 for the
    // kids.
    std::shared_ptr<Entity> Camera::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        auto made = CreateCamera(std::move(world), projectionmode_);
        if (!made) return nullptr;
        CopyTo(made, true);
        if (recursive) CopyKids(made, 1, flag);
        return made;
    }

    std::shared_ptr<Entity> Camera::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        auto made = CreateCamera(std::move(world), projectionmode_);
        if (!made) return nullptr;
        CopyTo(made, false);
        if (recursive) CopyKids(made, 0, flag);
        return made;
    }

    void Camera::UpdateTransform()
    {
        // The entity's update computes the matrix the hull is placed with.
        Entity::UpdateTransform();
        UpdateFrustum();
    }

    // Moves the hull's points to the view's corners in world space, then refreshes the bounds and
    // octree placement that depend on them. It reads the matrix, range, zoom and tangent scale as
    // they stand, so a setter has to store its new values before calling. In perspective, zoom 1
    // with a range of 0.1 to 1000 gives half sizes of about 0.1 at the near end and 1000 at the
    // far end.
    void Camera::UpdateFrustum()
    {
        float hnear = 0.0f, hfar = 0.0f;
        bool placecorners = true;
        if (projectionmode_ == PROJECTION_ORTHOGRAPHIC)
            hnear = hfar = zoom_ * 0.5f;
        else if (projectionmode_ == PROJECTION_PERSPECTIVE || projectionmode_ == 0)
        {
            // Square at each depth: the framebuffer's aspect is not known here.
            hnear = nearrange_ * tangentscale_;
            hfar = farrange_ * tangentscale_;
        }
        else
            placecorners = false;

        // In any other projection mode the points stay where they were, but the hull and the
        // bounds are still updated below.
        if (placecorners)
        {
            const Mat4 identity;
            // Takes a corner in camera space, with z as the depth along the view, and stores it in
            // world space.
            auto corner = [&](int index, float x, float y, float z) {
                frustum_->SetVertexPosition(index, TransformPoint(Vec3(x, y, z), matrix, identity), false);
            };
            // Numbered as the box hull's points.
            corner(0, -hnear, -hnear, nearrange_);
            corner(1, hnear, -hnear, nearrange_);
            corner(5, hnear, hnear, nearrange_);
            corner(4, -hnear, hnear, nearrange_);
            corner(3, -hfar, -hfar, farrange_);
            corner(2, hfar, -hfar, farrange_);
            corner(6, hfar, hfar, farrange_);
            corner(7, -hfar, hfar, farrange_);
        }
        // Has to follow the last corner, since the planes and bounds read below belong to the hull
        // as a whole.
        frustum_->Update();
        // A mirroring scale turns the corners' winding, so the planes built
        // from it face inwards: turn round every one that has the middle of
        // the view in front of it.
        if (scale_.x < 0.0f || scale_.y < 0.0f || scale_.z < 0.0f)
        {
            // The point on the view axis halfway between the two ranges: 0.1 to 1000 puts it at
            // depth 500.05.
            const Vec3 middle = TransformPoint(Vec3(0.0f, 0.0f, nearrange_ + (farrange_ - nearrange_) * 0.5f), matrix,
                                               Mat4());
            // Testing each face, instead of turning them all, also suits two negative axes: their
            // mirroring cancels out, the middle is already behind the planes and nothing turns.
            for (const auto& face : frustum_->faces)
                if (face->plane.DistanceToPoint(middle) > 0.0f) face->NegatePlane();
        }

        recursiveboundsdirty_ = true;
        globalbounds_ = frustum_->bounds;
        if (render_.node) Post("SetBounds", &Render::RenderNode::SetBounds, globalbounds_, 0);
        UpdateBounds(BOUNDS_RECURSIVE);
        UpdateOctreePlacement(false);
    }

    // Handles the local and global bits here, because a camera's extent includes its view hull,
    // and leaves the remaining bits to Entity. Without a collider the local box shrinks to a point
    // at the origin and the global box is the hull's alone. When both bits are set the local step
    // has to come first, as the global step transforms its result.
    void Camera::UpdateBounds(int mode)
    {
        if (mode & BOUNDS_LOCAL)
        {
            if (collider)
                localbounds_ = collider->bounds;
            else
                localbounds_ = Aabb(Vec3(0.0f), Vec3(0.0f));
        }
        if (mode & BOUNDS_GLOBAL)
        {
            globalbounds_ = frustum_->bounds;
            if (collider)
            {
                const Mat4 identity;
                Aabb box = TransformAabb(localbounds_, matrix, identity, false);
                // The union of both boxes, axis by axis: a hull spanning -10 to 10 in x and a
                // collider spanning -2 to 12 give -10 to 12.
                globalbounds_.min = Vec3(std::fmin(globalbounds_.min.x, box.min.x),
                                         std::fmin(globalbounds_.min.y, box.min.y),
                                         std::fmin(globalbounds_.min.z, box.min.z));
                globalbounds_.max = Vec3(std::fmax(globalbounds_.max.x, box.max.x),
                                         std::fmax(globalbounds_.max.y, box.max.y),
                                         std::fmax(globalbounds_.max.z, box.max.z));
                globalbounds_.Update();
            }
            if (render_.node) Post("SetBounds", &Render::RenderNode::SetBounds, globalbounds_, 0);
        }
        int rest = mode & ~(BOUNDS_LOCAL | BOUNDS_GLOBAL);
        if (rest) Entity::UpdateBounds(rest);
    }

    // Returns true when the entity can be left out of this view. The hull tests apply in every
    // projection mode, the distance limits in perspective only. Bounds are refreshed first if they
    // are marked dirty, since a stale box could hide something that has moved into view.
    bool Camera::IsCulled(std::shared_ptr<Entity> entity)
    {
        if (entity->recursiveboundsdirty) entity->UpdateBounds(BOUNDS_RECURSIVE);
        const Aabb& bounds = entity->recursivebounds;
        // Missing the hull with either the bounding sphere or the box is enough to cull.
        if (!frustum_->IntersectsPoint(bounds.center, bounds.radius) || !frustum_->IntersectsAabb(bounds)) return true;
        if (projectionmode_ == PROJECTION_PERSPECTIVE)
        {
            float distance = (bounds.center - GetPosition(true)).Length();
            int category = entity->octree.category;
            if (category == 3)
            {
                // The radius is added so that an entity stays until its whole sphere is out of
                // range: with a far range of 1000 and a radius of 5 it is kept at distance 1004
                // and culled at 1006.
                if (distance > farrange_ + bounds.radius) return true;
            }
            else if (category >= 0 && category <= 2)
            {
                // These categories use the world's own limit, measured to the centre of the
                // bounds. If the world is gone there is no limit to apply, and the entity counts
                // as visible.
                auto w = world.lock();
                if (w && distance > w->viewdistances[size_t(category)]) return true;
            }
        }
        // Entities give no occlusion answer of their own yet: visible.
        return false;
    }

    void Camera::SetFogMode(bool on)
    {
        if (on == fogmode_) return;
        fogmode_ = on;
        PostFog();
    }

    void Camera::SetGamma(float gamma)
    {
        gamma_ = gamma;
        Post("SetGamma", &Render::RenderCamera::SetGamma, gamma);
    }

    float Camera::GetGamma() { return gamma_; }
    void Camera::SetStoredInteger(int value) { storedinteger_ = value; }
    int Camera::GetStoredInteger() { return storedinteger_; }

    void Camera::SetCullingFlag(bool on)
    {
        // The render and culling mirrors have no use for it yet.
        cullingflag_ = on;
    }

    bool Camera::GetCullingFlag() { return cullingflag_; }

    void Camera::SetRange(float nearrange, float farrange)
    {
        nearrange_ = nearrange;
        farrange_ = farrange;
        // The hull is rebuilt from the fields just stored. There is no check for an unchanged
        // range, so each call rebuilds and posts.
        UpdateFrustum();
        Post("SetRange", &Render::RenderCamera::SetRange, nearrange, farrange);
    }

    void Camera::SetRange(const Vec2& range) { SetRange(range.x, range.y); }

    // Nothing is stored in the camera to compare with, so each call is posted, even when it
    // repeats the last value.
    void Camera::SetRenderInteger(int value)
    {
        Post("SetRenderValue", &Render::RenderCamera::SetRenderValue, value);
    }

    void Camera::SetWireframe(bool on)
    {
        if (on == wireframe_) return;
        wireframe_ = on;
        Post("SetWireframe", &Render::RenderCamera::SetWireframe, on);
    }

    void Camera::SetRenderMode(RenderMode mode)
    {
        if (mode == rendermode_) return;
        rendermode_ = mode;
        Post("SetRenderMode", &Render::RenderCamera::SetRenderMode, int(mode));
    }

    bool Camera::GetWireframe() { return wireframe_; }

    void Camera::SetRefraction(bool on)
    {
        refraction_ = on;
        Post("SetRefraction", &Render::RenderCamera::SetRefraction, on);
    }

    void Camera::SetTessellation(float level)
    {
        if (level == tessellation_) return;
        tessellation_ = level;
        Post("SetTessellation", &Render::RenderCamera::SetTessellation, level);
    }

    float Camera::GetTessellation() { return tessellation_; }

    void Camera::SetStoredFloat(float value)
    {
        if (value != storedfloat_) storedfloat_ = value;
    }

    void Camera::Render() { Post("Render", &Render::RenderCamera::Render); }

    void Camera::SetRealtime(bool on)
    {
        if (on == realtime_) return;
        realtime_ = on;
        Post("SetRealtime", &Render::RenderCamera::SetRealtime, on);
    }

    bool Camera::GetRealtime() { return realtime_; }

    void Camera::SetCullingValues(int a, int b, int c)
    {
        Post("SetClusterGrid", &Render::RenderCamera::SetClusterGrid, a, b, c);
    }

    void Camera::SetDepthPrepass(bool on)
    {
        Post("SetDepthPrepass", &Render::RenderCamera::SetDepthPrepass, on);
    }

    void Camera::SetRenderOrder(int order)
    {
        if (order == renderorder_) return;
        renderorder_ = order;
        Post("SetRenderOrder", &Render::RenderNode::SetRenderOrder, int64_t(order));
    }

    int Camera::GetRenderOrder() { return renderorder_; }

    void Camera::SetHistoryBuffers(bool on)
    {
        Post("SetAuxiliaryBuffers", &Render::RenderCamera::SetAuxiliaryBuffers, on);
    }

    void Camera::SetFogColor(float r, float g, float b, float a) { SetFogColor(Vec4(r, g, b, a)); }

    void Camera::SetFogColor(const Vec4& color)
    {
        if (!Differs(color, fogcolor_)) return;
        fogcolor_ = color;
        PostFog();
    }

    void Camera::SetFogAngle(float start, float stop)
    {
        if (start == fogangle_.x && stop == fogangle_.y) return;
        fogangle_ = Vec2(start, stop);
        PostFog();
    }

    void Camera::SetFogRange(float nearrange, float farrange)
    {
        if (nearrange == fogrange_.x && farrange == fogrange_.y) return;
        fogrange_ = Vec2(nearrange, farrange);
        PostFog();
    }

    float Camera::GetZoom() { return zoom_; }

    void Camera::SetDirectionalLights(bool on)
    {
        if (on == directionallights_) return;
        directionallights_ = on;
        Post("SetLighting", &Render::RenderCamera::SetLighting, on);
    }

    void Camera::SetViewport(const iVec2& position, const iVec2& size)
    {
        SetViewport(position.x, position.y, size.x, size.y);
    }

    void Camera::SetViewport(const iVec4& viewport) { SetViewport(viewport.x, viewport.y, viewport.z, viewport.w); }

    // Four zeros mean that no viewport is set. GetViewport then answers zeros, although viewport_
    // keeps the last real rectangle, so viewportset_ has to be consulted before reading that
    // field. The render mirror is sent the four numbers in both cases.
    void Camera::SetViewport(int x, int y, int width, int height)
    {
        if (x != 0 || y != 0 || width != 0 || height != 0)
        {
            viewport_ = iVec4(x, y, width, height);
            viewportset_ = true;
        }
        else
            viewportset_ = false;
        Post("SetViewport", &Render::RenderCamera::SetViewport, x, y, width, height);
    }

    iVec4 Camera::GetViewport() { return viewportset_ ? viewport_ : iVec4(0, 0, 0, 0); }

    void Camera::SetNodeFlag(bool on) { Post("SetNodeFlag", &Render::RenderNode::SetNodeFlag, on); }

    // Turns a world point into framebuffer pixels, with y counted downwards and z left as the
    // depth in camera space. In perspective with zoom 1 and an 800 by 600 framebuffer, the
    // camera-space point (1, 1, 2) lands at (550, 150). The framebuffer must not be null. In any
    // other projection mode the camera-space point comes back as it is.
    Vec3 Camera::Project(const Vec3& point, std::shared_ptr<Framebuffer> framebuffer)
    {
        const iVec2 size = framebuffer->GetSize();
        const float w = float(size.x), h = float(size.y);
        const Mat4 identity;
        const Vec3 p = TransformPoint(point, identity, matrix);
        float x = p.x, y = p.y;
        if (projectionmode_ == PROJECTION_ORTHOGRAPHIC)
        {
            // In this mode zoom is the number of pixels per world unit: at zoom 100 a point one
            // unit to the right lands 100 pixels right of the centre.
            x = p.x * zoom_ + w * 0.5f;
            y = h * 0.5f - p.y * zoom_;
        }
        else if (projectionmode_ == PROJECTION_PERSPECTIVE)
        {
            // The width cancels out, leaving half the height as the scale on both axes, so a wider
            // framebuffer shows more at the sides without stretching the picture.
            x = (h * 0.5f * w * (p.x / p.z)) / (w * tangentscale_) + w * 0.5f;
            y = h * 0.5f - (p.y / p.z) * (h * 0.5f) / tangentscale_;
        }
        return Vec3(x, y, p.z);
    }

    // The reverse of Project: x and y are pixels, z is the depth in camera space, and the result
    // is a world point. With zoom 1 and 800 by 600, (550, 150, 2) gives nx 0.5 and ny -0.5, and so
    // the camera-space point (1, 1, 2) before the camera's matrix is applied.
    Vec3 Camera::UnProject(const Vec3& point, std::shared_ptr<Framebuffer> framebuffer)
    {
        if (projectionmode_ == 0) RuntimeError(WString("Invalid projection mode."));
        const iVec2 size = framebuffer->GetSize();
        const float w = float(size.x), h = float(size.y);
        // Multiplying by the aspect ratio puts nx in units of half the height, the same as ny.
        const float nx = (point.x - w * 0.5f) / w * 2.0f * (w / h);
        const float ny = (point.y - h * 0.5f) / h * 2.0f;
        float x = nx, y = ny;
        if (projectionmode_ == PROJECTION_ORTHOGRAPHIC)
        {
            x = h * nx * (0.5f / zoom_);
            y = ny * h * (-0.5f / zoom_);
        }
        else if (projectionmode_ == PROJECTION_PERSPECTIVE)
        {
            const float d = (point.z / farrange_) * farrange_;
            x = d * tangentscale_ * nx;
            // Negated because pixel rows count downwards while the camera's y axis points up.
            y = -(d * tangentscale_ * ny);
        }
        const Mat4 identity;
        return TransformPoint(Vec3(x, y, point.z), matrix, identity);
    }

    Vec2 Camera::GetRange() { return Vec2(nearrange_, farrange_); }

    void Camera::SetProjectionMode(CameraProjectionMode mode)
    {
        if (mode == projectionmode_) return;
        projectionmode_ = mode;
        Post("SetProjectionMode", &Render::RenderCamera::SetProjectionMode, int(mode));
    }

    CameraProjectionMode Camera::GetProjectionMode() { return projectionmode_; }

    void Camera::SetClearColor(const Vec4& color) { SetClearColor(color.x, color.y, color.z, color.w); }

    void Camera::SetClearColor(float r, float g, float b, float a)
    {
        const Vec4 color(r, g, b, a);
        if (!Differs(color, clearcolor_)) return;
        clearcolor_ = color;
        Post("SetClearColor", &Render::RenderCamera::SetClearColor, color);
    }

    Vec4 Camera::GetClearColor() { return clearcolor_; }

    void Camera::SetClearMode(ClearMode mode)
    {
        clearmode_ = mode;
        Post("SetClearMode", &Render::RenderCamera::SetClearMode, int(mode));
    }

    ClearMode Camera::GetClearMode() { return clearmode_; }

    // The tangent scale is the inverse of the zoom, so zoom 2 gives about 0.5, half the view size
    // at each depth. It has to be updated before UpdateFrustum, which reads it. The zoom must not
    // be zero.
    void Camera::SetZoom(float zoom)
    {
        if (zoom == zoom_) return;
        zoom_ = zoom;
        tangentscale_ = float(TangentNumerator / double(zoom));
        UpdateFrustum();
        Post("SetZoom", &Render::RenderCamera::SetZoom, zoom);
    }

    // The factor is pi / 360: it halves the angle and turns it into radians. 90 degrees gives zoom
    // 1, 60 degrees about 1.732. Only angles between 0 and 180, both excluded, give a usable zoom.
    void Camera::SetFov(float degrees) { SetZoom(1.0f / std::tan(degrees * 0.008726646f)); }

    // Derived from the zoom, so an angle given to SetFov comes back only to within float rounding.
    float Camera::GetFov() { return 2.0f * std::atan(1.0f / zoom_) * 57.29578f; }

    void Camera::SetRenderMatrix(const Mat4& matrix)
    {
        Post("SetProjectionMatrix", &Render::RenderCamera::SetProjectionMatrix, matrix);
    }

    // Appends the effect and returns its index, which the parameter and texture setters take. The
    // same effect may be added twice and then has separate parameters under each index. A null
    // effect is reported before anything has been changed.
    int Camera::AddPostEffect(std::shared_ptr<PostEffect> effect)
    {
        if (!effect) RuntimeError(WString("PostEffect is NULL."));
        posteffects_.push_back(effect);
        // Each effect owns ParameterCount slots in a row. New slots go at the end, so the values
        // and textures of earlier effects keep their places.
        posteffectparameters_.resize(posteffects_.size() * PostEffect::ParameterCount, 0.0f);
        posteffecttextures_.resize(posteffectparameters_.size());
        std::vector<std::shared_ptr<Render::RenderPostEffect>> mirrors;
        for (const auto& e : posteffects_) mirrors.push_back(e->GetRenderPostEffect());
        // The whole list is sent, not just the addition, and goes ahead of the parameter commands
        // below, which refer to the new index.
        Post("SetPostEffects", &Render::RenderCamera::SetPostEffects, std::move(mirrors));
        const int index = int(posteffects_.size()) - 1;
        const auto& defaults = effect->GetParameters();
        // Zero defaults can be skipped because the new slots already hold zero.
        for (int i = 0; i < PostEffect::ParameterCount; ++i)
            if (defaults[size_t(i)] != 0.0f) SetPostEffectParameter(index, i, defaults[size_t(i)]);
        return index;
    }

    // The parameter and texture slots are emptied with the effects, as their size has to match the
    // list; indices handed out earlier are no longer valid.
    void Camera::ClearPostEffects()
    {
        posteffects_.clear();
        posteffectparameters_.clear();
        posteffecttextures_.clear();
        Post("SetPostEffects", &Render::RenderCamera::SetPostEffects,
             std::vector<std::shared_ptr<Render::RenderPostEffect>>());
    }

    void Camera::SetPostEffectParameter(int effect, int parameter, float value)
    {
        const size_t slot = PostEffectSlot(effect, parameter);
        float& stored = posteffectparameters_[slot];
        std::shared_ptr<Texture>& texture = posteffecttextures_[slot];
        // A texture in the slot is replaced by the value even when the
        // value is the one stored: the effect reads one or the other.
        if (value == stored && !texture) return;
        texture.reset();
        stored = value;
        Post("SetPostEffectParameter", &Render::RenderCamera::SetPostEffectParameter, effect, parameter, value);
    }

    // Sets a texture in place of a number: the slot's value goes back to zero, as a slot holds one
    // or the other. Passing null takes the texture out and leaves zero behind; on a slot without a
    // texture it does nothing.
    void Camera::SetPostEffectTexture(int effect, int parameter, std::shared_ptr<Texture> texture)
    {
        const size_t slot = PostEffectSlot(effect, parameter);
        if (texture == posteffecttextures_[slot]) return;
        posteffecttextures_[slot] = texture;
        posteffectparameters_[slot] = 0.0f;
        std::shared_ptr<Render::RenderTexture> mirror;
        // The render texture is looked up through a hook in the world steps. With no texture or no
        // hook installed, the mirror is sent as null.
        if (const auto mirrorof = GetWorldSteps().renderTextureOf; texture && mirrorof) mirror = mirrorof(*texture);
        Post("SetPostEffectTexture", &Render::RenderCamera::SetPostEffectTexture, effect, parameter, mirror);
    }

    // Maps an effect and parameter to their place in the two flat arrays: effect 2, parameter 3 is
    // slot 2 * ParameterCount + 3. Both indices are checked separately, as a parameter that is too
    // large would otherwise land in the next effect's slots.
    size_t Camera::PostEffectSlot(int effect, int parameter) const
    {
        if (effect < 0 || effect >= int(posteffects_.size()) || parameter < 0 || parameter >= PostEffect::ParameterCount)
            RuntimeError(WString("Index out of range."));
        return size_t(effect * PostEffect::ParameterCount + parameter);
    }

    // A null target is allowed and reaches the render mirror as a null buffer.
    void Camera::SetRenderTarget(std::shared_ptr<Framebuffer> target)
    {
        if (target == rendertarget_) return;
        rendertarget_ = target;
        Post("SetRenderTarget", &Render::RenderCamera::SetRenderTarget,
             target ? target->GetRenderBuffer() : std::shared_ptr<Render::RenderBuffer>(), 0);
    }

    void Camera::SetPostEffectParameter(int effect, int parameter, int value)
    {
        SetPostEffectParameter(effect, parameter, IntBitsToFloat(value));
    }

    // Writes the view angle in place of the zoom, and the clear colour without its alpha; Load
    // turns the angle back with SetFov and sets alpha to 1. The projection mode is not written
    // here.
    void Camera::Save(nlohmann::json& record)
    {
        nlohmann::json& camera = record["camera"];
        camera["fov"] = GetFov();
        camera["range"] = nlohmann::json::array({nearrange_, farrange_});
        camera["clearmode"] = int(clearmode_);
        camera["clearcolor"] = nlohmann::json::array({clearcolor_.x, clearcolor_.y, clearcolor_.z});
    }

    // Returns false only when the record has no camera object. Inside it, each entry stands alone:
    // one that is missing or of the wrong kind is skipped and the camera keeps its present value.
    // Values go in through the setters, so the hull and the render mirror follow.
    bool Camera::Load(const nlohmann::json& record)
    {
        auto found = record.find("camera");
        if (found == record.end() || !found->is_object()) return false;
        const nlohmann::json& camera = *found;
        // Gives the array under the key only if it has exactly the expected count and holds
        // nothing but numbers, so the indexing and conversions below cannot fail. The pointer
        // refers into the record.
        auto numbers = [&](const char* key, size_t count) -> const nlohmann::json* {
            auto value = camera.find(key);
            if (value == camera.end() || !value->is_array() || value->size() != count) return nullptr;
            for (const auto& entry : *value)
                if (!entry.is_number()) return nullptr;
            return &*value;
        };
        if (const auto* range = numbers("range", 2)) SetRange((*range)[0].get<float>(), (*range)[1].get<float>());
        if (const auto* color = numbers("clearcolor", 3))
            SetClearColor((*color)[0].get<float>(), (*color)[1].get<float>(), (*color)[2].get<float>(), 1.0f);
        auto fov = camera.find("fov");
        if (fov != camera.end() && fov->is_number()) SetFov(fov->get<float>());
        auto mode = camera.find("clearmode");
        if (mode != camera.end() && mode->is_number_integer() && mode->get<int64_t>() >= 0)
            SetClearMode(ClearMode(mode->get<int>()));
        return true;
    }

    // Builds a camera together with its render mirror, or prints an error and returns null for any
    // other projection mode. The world may be null: the camera then has a mirror, but it is listed
    // in no world and Initialize is not posted.
    std::shared_ptr<Camera> CreateCamera(std::shared_ptr<World> world, CameraProjectionMode projection)
    {
        if (projection != PROJECTION_ORTHOGRAPHIC && projection != PROJECTION_PERSPECTIVE)
        {
            Print("Error: Camera projection mode must be orthographic or perpective at creation.");
            return nullptr;
        }
        auto camera = std::make_shared<Camera>();
        // Has to come before the first setter, since SetProjectionMode already posts to this node.
        camera->render_.node = std::make_shared<Render::RenderCamera>();
        camera->world = world;
        camera->SetProjectionMode(projection);
        if (world)
        {
            world->cameras.push_back(camera);
            // The weak pointer lets the render side refer to the camera without keeping it alive.
            camera->Post("Initialize", &Render::RenderCamera::Initialize, world->renderworld,
                         std::weak_ptr<Camera>(camera));
        }
        // An orthographic view may reach behind the camera's position, so its range starts out
        // centred on it.
        if (projection == PROJECTION_ORTHOGRAPHIC) camera->SetRange(-1.0f, 1.0f);
        return camera;
    }

    std::shared_ptr<Camera> CreateCamera(std::shared_ptr<World> world, int projection)
    {
        // The cast accepts any number; the overload called here turns away those that are not one
        // of the two modes.
        return CreateCamera(std::move(world), CameraProjectionMode(projection));
    }
}
