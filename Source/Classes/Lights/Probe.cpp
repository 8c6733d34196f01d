#include "Lights/Probe.h"

#include "Core/Print.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"
#include "Render/RenderLight.h"
#include "Scene/World.h"

namespace Veltrane
{
    Probe::Probe()
    {
        localbounds_ = Aabb(Vec3(-0.5f), Vec3(0.5f));
    }

    Probe::~Probe() = default;

    std::shared_ptr<Probe> CreateProbe(std::shared_ptr<World> world)
    {
        return std::static_pointer_cast<Probe>(CreateLight(std::move(world), Light::LIGHT_PROBE));
    }

    void Probe::SetRenderTexture(std::shared_ptr<Texture> texture, int value)
    {
        rendertexture = std::move(texture);
        std::shared_ptr<Render::RenderTexture> mirror = rendertexture ? rendertexture->GetRenderTexture() : nullptr;
        PostToMirror("SetProbeTarget", &Render::RenderLight::SetProbeTarget, std::move(mirror), value);
    }

    void Probe::SetCubeMap(std::shared_ptr<Texture> texture)
    {
        if (!texture || texture->GetType() != TEXTURE_CUBE)
        {
            Print("Error: Texture must be a cube map.");
            return;
        }
        if (texture->CountMipmaps() == 1)
        {
            Print("Error: Texture must contain full mipmap chain.");
            return;
        }
        PostToMirror("SetProbeColorTexture", &Render::RenderLight::SetProbeColorTexture, texture->GetRenderTexture());
    }

    float Probe::GetFadeDistance(int face)
    {
        if (face < 0 || face >= 6) RuntimeError(WString("Index out of range."));
        return descriptor_.fadedistance[face];
    }

    void Probe::SetFadeDistance(float distance, int face)
    {
        if (face < 0 || face > 5) return;
        if (distance == descriptor_.fadedistance[face]) return;
        descriptor_.fadedistance[face] = distance;
        PostDescriptor();
    }

    bool Probe::IntersectsPoint(const Vec3& point, float padding)
    {
        const Vec3 p = matrix.Inverse() * point;
        const float reach = 0.5f + padding;
        return p.x >= -reach && p.x <= reach && p.y >= -reach && p.y <= reach && p.z >= -reach && p.z <= reach;
    }

    void Probe::UpdateBounds(int mode)
    {
        if (mode & BOUNDS_LOCAL) localbounds_ = Aabb(Vec3(-0.5f), Vec3(0.5f));
        Entity::UpdateBounds(mode & ~BOUNDS_LOCAL);
    }

    std::shared_ptr<Entity> Probe::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreateProbe(std::move(world)), recursive, flag, true);
    }

    std::shared_ptr<Entity> Probe::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreateProbe(std::move(world)), recursive, flag, false);
    }
}
