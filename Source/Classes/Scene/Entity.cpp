#include "Scene/Entity.h"

#include "Models/Material.h"

namespace Veltrane
{
    void Entity::SetPosition(float x, float y, float z, bool)
    {
        position = Vec3(x, y, z);
    }

    void Entity::Turn(float pitch, float yaw, float roll, bool)
    {
        rotation = Vec3(rotation.x + pitch, rotation.y + yaw, rotation.z + roll);
    }

    void Entity::SetColor(float v, bool recursive)
    {
        SetColor(Vec4(v, v, v, 1.0f), recursive);
    }

    void Entity::SetColor(const Vec4& c, bool)
    {
        color = c;
    }

    void Entity::SetMaterial(std::shared_ptr<Material> m, bool)
    {
        material = std::move(m);
    }

    void Entity::SetRenderLayers(int mask, bool)
    {
        renderlayers = mask;
    }
}
