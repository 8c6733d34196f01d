/*
 * Keeps a material's values on the render thread and notes when its GPU record is out of date.
 * Setters for colours, textures, mappings and surface factors store the value and then call
 * Update, which enters the material in the manager's modified list. Switches such as depth test,
 * shadow and skinning, and the shader family, are stored without that step. Initialize must
 * succeed before id is usable.
 */
#include "Rendering/RenderMaterial.h"

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Rendering/RenderTexture.h"
#include "Rendering/RenderingThreadManager.h"

namespace Veltrane::Render
{
    void RenderMaterial::Initialize()
    {
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        // A material that already has a handle keeps its id, so a repeated call takes no second
        // one. After a failed allocation the handle is still null, and a later call tries again.
        if (!manager || idhandle) return;
        idhandle = manager->materialids->AllocateHandle(1);
        if (!idhandle)
        {
            Print("Error: No material ids are left.");
            return;
        }
        id = idhandle->first;
    }

    void RenderMaterial::Update()
    {
        // Without a manager the changed value stays stored but the material is not listed.
        if (RenderingThreadManager* manager = RenderingThreadManager::Get())
            manager->modifiedmaterials.insert(std::static_pointer_cast<RenderMaterial>(Self()));
    }

    void RenderMaterial::WriteGPURecord()
    {
    }

    void RenderMaterial::Remove()
    {
        // The manager receives a reference of its own, so the object outlives the caller's.
        if (RenderingThreadManager* manager = RenderingThreadManager::Get()) manager->KeepAlive(Self());
    }

    void RenderMaterial::EnableSkinning(bool on)
    {
        skinning = on;
    }

    void RenderMaterial::SetLineStipple(int stipple)
    {
        linestipple = stipple;
    }

    void RenderMaterial::SetRefractionParameter(float value)
    {
        refractionparameter = value;
        Update();
    }

    void RenderMaterial::SetTextureMapping(int slot, const Vec4& mapping, bool)
    {
        // The record holds sixteen mappings: anything past them would
        // overwrite what follows.
        if (slot < 0 || slot >= int(texturemapping.size()))
        {
            Print("Error: Texture mapping slot out of range.");
            return;
        }
        texturemapping[size_t(slot)] = mapping;
        Update();
    }

    void RenderMaterial::SetSecondaryColor(const Vec4& value)
    {
        secondarycolor = value;
        Update();
    }

    void RenderMaterial::SetDepthWrite(bool on)
    {
        depthwrite = on;
    }

    void RenderMaterial::SetShadow(bool on)
    {
        shadow = on;
    }

    void RenderMaterial::SetTessellation(bool on)
    {
        tessellation = on;
    }

    void RenderMaterial::SetDisplacement(const Vec2& value)
    {
        // An exact comparison: sending the same displacement again does not cause another record
        // write.
        if (value.x == displacement.x && value.y == displacement.y) return;
        displacement = value;
        Update();
    }

    void RenderMaterial::SetBackfaceCulling(bool on)
    {
        cullbackfaces = on;
    }

    void RenderMaterial::SetEmission(float r, float g, float b)
    {
        emission = Vec4(r, g, b, 0.0f);
        // Tells an emission that was set, even to black, from the default, which is also zero.
        emissionset = true;
        Update();
    }

    void RenderMaterial::SetDepthTest(bool on)
    {
        depthtest = on;
    }

    void RenderMaterial::SetColor(const Vec4& value)
    {
        color = value;
        Update();
    }

    void RenderMaterial::SetShaderFamily(std::shared_ptr<RenderShaderFamily> family)
    {
        shaderfamily = std::move(family);
    }

    void RenderMaterial::SetTexture(std::shared_ptr<RenderTexture> texture, int slot)
    {
        // Slots 0 to 31 pass; 32 or -1 returns silently. Setting the texture already in the slot
        // also ends here, while null is accepted and empties a filled slot.
        if (slot < 0 || slot >= int(textures.size()) || textures[size_t(slot)] == texture) return;
        textures[size_t(slot)] = std::move(texture);
        Update();
    }

    void RenderMaterial::SetTransparent(int mode)
    {
        // Keeps the low byte: 1 stays 1, 256 becomes 0 and 257 becomes 1.
        transparency = mode & 255;
        Update();
    }

    void RenderMaterial::SetAlphaMask(float cutoff)
    {
        alphacutoff = cutoff;
        Update();
    }

    void RenderMaterial::SetMetalness(float value)
    {
        metalness = value;
        Update();
    }

    void RenderMaterial::SetRoughness(float value)
    {
        roughness = value;
        Update();
    }
}
