#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Lights/Light.h"

namespace Veltrane
{
    class Pixmap;
    class Texture;

    // Cube faces in the order of a cube texture's layers.
    enum CubemapFace : int32_t
    {
        CUBEMAP_POSITIVEX = 0,
        CUBEMAP_NEGATIVEX = 1,
        CUBEMAP_POSITIVEY = 2,
        CUBEMAP_NEGATIVEY = 3,
        CUBEMAP_POSITIVEZ = 4,
        CUBEMAP_NEGATIVEZ = 5,
    };

    // An environment probe: its volume is the entity's unit cube, placed
    // and scaled by its transform, and it carries a cube map of its
    // surroundings for the renderer, faded out per face over a distance.
    class Probe : public Light
    {
    public:
        Probe();
        ~Probe() override;

        // The faces the last scene file gave, kept once loaded.
        const std::array<std::shared_ptr<Pixmap>, 6>& faces = facepixmaps;

        // Virtual operations, after the light's.

        // The texture the probe draws into; the value goes with it.
        virtual void SetRenderTexture(std::shared_ptr<Texture> texture, int value);
        // A cube texture with its full mip chain; anything else (null
        // included) prints its "Error: " line and sends nothing.
        virtual void SetCubeMap(std::shared_ptr<Texture> texture);
        // A face of 6 or more raises "Index out of range.".
        virtual float GetFadeDistance(int face);
        // A face above 5 changes nothing.
        virtual void SetFadeDistance(float distance, int face);

        // In the unit cube grown by the padding, in the probe's space.
        bool IntersectsPoint(const Vec3& point, float padding) override;
        void UpdateBounds(int mode) override;
        // "probe" with the six "fadedistance" values (an older "fadeDistance"
        // is read too). Load rebuilds the cube map from a "render" block of
        // six faces in the side stream ("data" from the stream's position
        // when the entry began, "datasize", "size", "format"); a face that
        // does not check out is skipped, and fewer than six print "Error:
        // Incomplete probe data." and fail.
        bool Save(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                  SaveFlags flags) override;
        bool Load(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                  LoadFlags flags) override;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;

    private:
        std::shared_ptr<Texture> rendertexture;
        std::array<std::shared_ptr<Pixmap>, 6> facepixmaps;
    };

    std::shared_ptr<Probe> CreateProbe(std::shared_ptr<World> world);
}
