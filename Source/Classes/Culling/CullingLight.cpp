/*
 * Tests a light against the view of the camera that gathers it, and shapes the light's own hulls.
 * Two hulls are kept apart: the frustum, rebuilt at once when bounds arrive or when the range or
 * cone of a spot or box light changes, and the volume, which is only marked dirty and rebuilt by
 * Gather when it next needs it. SetDescriptor and SetMatrix supply the kind, range, cone and
 * matrix both are built from, and RefreshDescriptor copies the current state back into the
 * descriptor.
 */
#include "Culling/CullingLight.h"

#include <cmath>

#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Graphics/CameraModes.h"
#include "Math/ConvexHull.h"

namespace Veltrane::Culling
{
    namespace CullingLightDetail
    {
        constexpr float DegreesToRadians = 3.14159265358979f / 180.0f;

        float TanDegrees(float degrees)
        {
            return std::tan(degrees * DegreesToRadians);
        }

        // The matrix with unit axes: volumes are measured in world units
        // whatever the entity's scale.
        Mat4 Unscaled(const Mat4& m)
        {
            Mat4 result = m;
            for (Vec4* axis : {&result.i, &result.j, &result.k})
            {
                const float length = axis->xyz().Length();
                // An axis of length 0 stays as it is, since dividing by it would put NaN into
                // every corner placed later.
                if (length > 0.0f) *axis = Vec4(axis->x / length, axis->y / length, axis->z / length, 0.0f);
            }
            return result;
        }

        // The eight corners of a box hull (CreateBoxConvexHull's order) from
        // low to high, taken through the matrix.
        void PlaceBox(Core::ConvexHull& hull, const Mat4& m, const Vec3& low, const Vec3& high)
        {
            const Vec3 corners[8] = {Vec3(low.x, low.y, low.z),   Vec3(high.x, low.y, low.z),
                                     Vec3(high.x, low.y, high.z), Vec3(low.x, low.y, high.z),
                                     Vec3(low.x, high.y, low.z),  Vec3(high.x, high.y, low.z),
                                     Vec3(high.x, high.y, high.z), Vec3(low.x, high.y, high.z)};
            // Each caller runs RefreshHull afterwards, so the planes are derived from the full set
            // of moved corners.
            for (int n = 0; n < 8; ++n) hull.SetVertexPosition(n, m * corners[n], false);
        }

        // Planes of a hull whose points moved: a mirroring matrix turns the
        // winding, so the faces are oriented again.
        void RefreshHull(Core::ConvexHull& hull)
        {
            hull.Update();
            hull.OrientFaces();
        }
    }

    CullingLight::CullingLight()
    {
        // Range and cone start from the descriptor's defaults, so the first SetDescriptor detects
        // a change against the values the descriptor really holds.
        range = descriptor.range;
        cone = descriptor.coneangles;
    }

    CullingLight::~CullingLight() = default;

    int CullingLight::GetLightKind() const
    {
        return kind;
    }

    // The matrix that stretches a unit shape over the light's reach. Box and directional lights
    // fall through to their plain matrix.
    Mat4 CullingLight::GetBoundsMatrix()
    {
        using namespace CullingLightDetail;
        const float far = range.y;
        if (kind == LIGHT_SPOT)
        {
            Mat4 m = Unscaled(matrix);
            // The full width at the far end: an outer angle of 45 degrees and a range of 10 give 2
            // * 1 * 10 = 20.
            const float spread = 2.0f * TanDegrees(cone.x) * far;
            auto scaled = [](const Vec4& axis, float factor) {
                return Vec4(axis.x * factor, axis.y * factor, axis.z * factor, 0.0f);
            };
            m.i = scaled(m.i, spread);
            m.j = scaled(m.j, spread);
            m.k = scaled(m.k, far);
            return m;
        }
        if (kind == LIGHT_POINT || kind == LIGHT_PROBE)
        {
            // Only the position is taken from the light's matrix; rotation and scale are dropped,
            // leaving an axis-aligned cube with sides of twice the range.
            Mat4 m;
            m.i = Vec4(2.0f * far, 0.0f, 0.0f, 0.0f);
            m.j = Vec4(0.0f, 2.0f * far, 0.0f, 0.0f);
            m.k = Vec4(0.0f, 0.0f, 2.0f * far, 0.0f);
            m.t = Vec4(matrix.t.x, matrix.t.y, matrix.t.z, 1.0f);
            return m;
        }
        return matrix;
    }

    void CullingLight::SetBounds(const Aabb& box, int boundskind)
    {
        CullingBuffer buffer;
        buffer.width = buffer.height = ShadowBufferSize;
        // Comes before the box is stored: the hulls UpdateFrustum places itself need the matrix,
        // range and cone, not the new bounds. The square buffer favours neither width nor height.
        UpdateFrustum(buffer);
        CullingCamera::SetBounds(box, boundskind);
    }

    void CullingLight::SetMatrix(const Mat4& m, bool keepprevious)
    {
        CullingCamera::SetMatrix(m, keepprevious);
        // The volume's points are stored in world space, so a move makes them stale.
        volumedirty = true;
    }

    void CullingLight::SetWorld(std::shared_ptr<CullingWorld> value)
    {
        CullingCamera::SetWorld(value);
        // World and kind can arrive in either order. This method and SetDescriptor share the flag,
        // so whichever first sees both makes the single entry.
        if (value && kind == LIGHT_DIRECTIONAL && !directionallisted)
        {
            value->directionallights.push_back(std::static_pointer_cast<CullingLight>(Self()));
            directionallisted = true;
        }
    }

    void CullingLight::Gather(const GatherContext& context, bool test, int level)
    {
        CullingCamera* camera = context.camera;
        const bool qualifies = camera && (renderlayers & camera->renderlayers) && camera->lighting &&
                               ((camera->rendermode & 2) || (kind == LIGHT_PROBE && (camera->rendermode & 4)));
        if (qualifies)
        {
            // The handle is listed before the range and volume tests, so it is there even for a
            // light that then fails them.
            context.list->visiblehandles.push_back(idhandle);
            auto bound = boundcamera.lock();
            // A bound camera that no longer exists counts as no binding, and the light is open to
            // all cameras again.
            const bool elsewhere = bound && bound.get() != camera;
            const int gathererkind = camera->GetLightKind();
            // Among gathering lights only a probe is given lights; the other kinds collect
            // casters, not lighting.
            if (!elsewhere && (gathererkind < 0 || gathererkind == LIGHT_PROBE))
            {
                bool passes = true;
                Core::ConvexHull* view = context.GetFrustum();
                // The sphere test comes first because it spares spot lights outside the view the
                // volume rebuild below. For a point light the sphere is the whole answer.
                if ((kind == LIGHT_SPOT || kind == LIGHT_POINT) && view)
                    passes = view->IntersectsPoint(matrix.GetTranslation(), range.y);
                if (passes && kind != LIGHT_POINT)
                {
                    if (volumedirty) UpdateVolume();
                    // UpdateVolume builds nothing for a directional light, so without a volume set
                    // by command it passes here untested.
                    if (volume && view) passes = volume->IntersectsHull(camera->frustum);
                }
                if (passes)
                {
                    renderid = id;
                    // The kind is the index into the lists, so a kind beyond their number is
                    // dropped rather than written out of bounds.
                    if (kind >= 0 && kind < int(context.list->lights.size()))
                        context.list->lights[size_t(kind)].push_back(std::static_pointer_cast<CullingLight>(Self()));
                }
            }
        }
        // Children are gathered even when the light itself was turned away.
        CullingNode::Gather(context, test, level);
    }

    void CullingLight::AddToCellBatches(CullingOctreeNode& cell)
    {
        renderid = id;
        if (!children.empty()) CullingNode::AddToCellBatches(cell);
    }

    // Unlike the base method this ignores the occlusion states. Without a camera frustum nothing
    // is culled, and box and directional lights are never reported as culled.
    bool CullingLight::IsCulled(const CullingCamera& camera)
    {
        if (!camera.frustum) return false;
        if (kind == LIGHT_POINT || kind == LIGHT_PROBE)
            return !camera.frustum->IntersectsPoint(bounds[1].center, range.y);
        if (kind == LIGHT_SPOT && frustum) return !frustum->IntersectsHull(camera.frustum);
        return false;
    }

    void CullingLight::UpdateFrustum(const CullingBuffer& buffer)
    {
        using namespace CullingLightDetail;
        // These kinds build a box straight from the matrix and do not use the buffer; spot and
        // directional lights take the camera's own route below.
        if (kind == LIGHT_POINT || kind == LIGHT_PROBE || kind == LIGHT_BOX)
        {
            SyncPrevious();
            if (!frustum) frustum = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
            const float far = range.y;
            // A cone of (4, 2) and a range of (1, 10) give corners from (-2, -1, 1) to (2, 1, 10)
            // in the light's space.
            if (kind == LIGHT_BOX)
                PlaceBox(*frustum, matrix, Vec3(-cone.x * 0.5f, -cone.y * 0.5f, range.x),
                         Vec3(cone.x * 0.5f, cone.y * 0.5f, far));
            else
                PlaceBox(*frustum, matrix, Vec3(-far), Vec3(far));
            RefreshHull(*frustum);
            return;
        }
        CullingCamera::UpdateFrustum(buffer);
    }

    void CullingLight::UpdateVolume()
    {
        using namespace CullingLightDetail;
        volumedirty = false;
        if (kind == LIGHT_PROBE)
        {
            if (!volume) volume = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
            // The scale counts here, unlike for a spot: a probe scaled to 10 along an axis reaches
            // 5 to each side of its centre.
            PlaceBox(*volume, matrix, Vec3(-0.5f), Vec3(0.5f));
            RefreshHull(*volume);
        }
        else if (kind == LIGHT_SPOT)
        {
            // Eight base points and the apex last, as the cone hull has them.
            if (!volume || volume->points.size() != 9) volume = CreateConeConvexHull(1.0f, 1.0f, 1.0f, 8);
            const Mat4 m = Unscaled(matrix);
            const float far = range.y;
            // With range 10 and an outer angle of 45 degrees the corners lie at 10.824, which puts
            // the middle of each octagon side at about 10, right on the cone's circle.
            const float radius = far * TanDegrees(cone.x) * SpotVolumeSpread;
            for (int n = 0; n < 8; ++n)
            {
                const float angle = float(n) * 45.0f * DegreesToRadians;
                volume->SetVertexPosition(n, m * Vec3(radius * std::cos(angle), radius * std::sin(angle), far), false);
            }
            // The apex is the light's position itself, so it needs no placing through the unscaled
            // matrix.
            volume->SetVertexPosition(8, matrix.GetTranslation(), false);
            RefreshHull(*volume);
        }
        else if (kind == LIGHT_BOX)
        {
            // The point count tells a leftover nine-point cone from a box, so a light that was a
            // spot gets a new hull.
            if (!volume || volume->points.size() != 8) volume = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
            PlaceBox(*volume, matrix, Vec3(-cone.x * 0.5f, -cone.y * 0.5f, range.x),
                     Vec3(cone.x * 0.5f, cone.y * 0.5f, range.y));
            RefreshHull(*volume);
        }
    }

    void CullingLight::SetVolume(std::shared_ptr<Core::ConvexHull> hull)
    {
        // Keeps the hull itself, not a copy; a later UpdateVolume may move its points in place.
        volume = std::move(hull);
    }

    void CullingLight::SetLinkedLight(std::shared_ptr<CullingLight> light)
    {
        linkedlight = light;
    }

    void CullingLight::MarkStaticShadowsDrawn()
    {
        staticshadowsdrawn = true;
    }

    void CullingLight::SetDescriptor(const Core::LightDescriptor& received)
    {
        using namespace CullingLightDetail;
        // The light entity marks the kind when it makes its mirrors, before
        // any command: the list entry is made once, not on a change of kind.
        if (received.type == LIGHT_DIRECTIONAL && !directionallisted)
            if (auto cullingworld = world.lock())
            {
                cullingworld->directionallights.push_back(std::static_pointer_cast<CullingLight>(Self()));
                directionallisted = true;
            }
        // Every kind other than box and spot gets 2, directional lights included.
        volumekind = received.type == LIGHT_BOX ? 0 : received.type == LIGHT_SPOT ? 1 : 2;
        lightref = received.renderlight;
        kind = received.type;
        // Compared before the assignments below, which would otherwise hide the difference.
        const bool changed = received.range != range || received.coneangles != cone;
        if (changed) volumedirty = true;
        range = received.range;
        cone = received.coneangles;
        // Its bounds, matrix and index are refreshed from the node when it bins.
        descriptor = received;
        if (changed && (kind == LIGHT_SPOT || kind == LIGHT_BOX))
        {
            // For a spot, 45 degrees gives a zoom of 1 and 30 degrees about 1.73. A box light's
            // frustum does not read the zoom.
            zoom = 1.0f / TanDegrees(cone.x);
            CullingBuffer buffer;
            buffer.width = buffer.height = ShadowBufferSize;
            // Has to follow the assignments above, since the hull is built from the new kind,
            // range and cone.
            UpdateFrustum(buffer);
        }
    }

    void CullingLight::RequestShadowUpdate()
    {
        shadowupdaterequested = true;
        CullingThreadManager* manager = CullingThreadManager::Get();
        // The pass count dates the request; without a manager it is 0, which still differs from
        // the initial -1.
        shadowrequestframe = manager ? int64_t(manager->passcount) : 0;
    }

    void CullingLight::SetBoundCamera(std::weak_ptr<CullingCamera> camera)
    {
        boundcamera = std::move(camera);
    }

    void CullingLight::RefreshDescriptor()
    {
        descriptor.type = kind;
        descriptor.bounds = bounds[0];
        descriptor.matrix = matrix;
        descriptor.range = range;
        descriptor.coneangles = cone;
        descriptor.lightindex = id;
        // A point light hands on no volume because its position and range already describe its
        // sphere.
        descriptor.volume = kind == LIGHT_POINT ? nullptr : volume;
    }
}
