#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Core/LoadFlags.h"
// Text sprites align by the same TEXT_ bits as window text.
#include "Window/WindowDrawing.h"
#include "Core/WString.h"
#include "Math/Vec3.h"
#include "Math/iVec2.h"
#include "Math/iVec4.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Font;
    class Mesh;
    class Stream;

    // How the renderer turns a sprite's quad toward the camera.
    enum SpriteViewMode : int32_t
    {
        SPRITEVIEW_DEFAULT = 0,
        SPRITEVIEW_BILLBOARD = 1,
        SPRITEVIEW_XROTATION = 2,
        SPRITEVIEW_YROTATION = 3,
        SPRITEVIEW_ZROTATION = 4,
    };

    // An entity drawing one flat mesh in its local XY plane: a filled or
    // outlined rectangle with a corner at the origin, a texture at its pixel
    // size, or a line-broken text laid out from one font size. Rectangles
    // share one unlit material, textured sprites one per texture, text
    // sprites one transparent material per font atlas. With an orthographic
    // camera of one unit per pixel a sprite is drawn at its pixel size.
    // Main thread only.
    class Sprite : public Entity
    {
    public:
        Sprite();
        ~Sprite() override;

        // Read-only views.
        const iVec2& size = size_;
        const WString& text = text_;
        const std::shared_ptr<Font>& font = font_;
        const int& fontsize = fontsize_;
        const int& alignment = alignment_;
        const float& linespacing = linespacing_;
        const std::shared_ptr<Mesh>& mesh = mesh_;

        // Posts the mode to the render mirror when it changes.
        virtual void SetViewMode(int mode);
        virtual int GetViewMode();
        // Clips drawing to x, y, width, height; there is no turning it off.
        virtual void SetClipRegion(const iVec4& region);
        // Moves every vertex to its position at creation plus (x, y, 0).
        virtual void SetOffset(float x, float y);
        // Replaces the text of a text sprite, reusing the mesh when the new
        // text needs no more vertices (the spare ones collapse to the origin).
        virtual void SetText(const WString& text);

        // Sets the material on the mesh too.
        void SetMaterial(std::shared_ptr<Material> material, bool recursive = false) override;
        // Local bounds: the cube about the origin whose half side is the
        // mesh box's radius, so any turn toward the camera stays inside.
        void UpdateBounds(int mode) override;
        // A new sprite in the world with a copy of the mesh (Copy) or the
        // same mesh (Instantiate), the text settings and the entity's; never
        // the children, view mode or size.
        // With PICK_MESH and a collision type the world lets collide with
        // itself (or none), the segment against the mesh; the kids must then
        // beat that hit. Any other way, the entity's own pick.
        bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                  bool recursive = false, PickFilter filter = nullptr, std::shared_ptr<Object> extra = nullptr) override;
        // The sprite's own keys of a scene-file entry: "sprite" with
        // "viewmode", and "size", "text" and "material" when there is one.
        // Nothing reads them back.
        virtual bool SaveSceneKeys(nlohmann::json& entry);

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;

    private:
        friend std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World>, float, float, bool);
        friend std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World>, std::shared_ptr<Font>, const WString&, int,
                                                    int, float);
        friend std::shared_ptr<Sprite> LoadSprite(std::shared_ptr<World>, const WString&, LoadFlags);
        friend std::shared_ptr<Sprite> LoadSprite(std::shared_ptr<World>, std::shared_ptr<Stream>, LoadFlags);

        std::shared_ptr<Entity> Duplicate(const std::shared_ptr<World>& world, bool fullcopy);
        // Places the sprite in its world once its mesh is complete.
        void Attach(const std::shared_ptr<World>& world);
        // Fills the mesh with the quads of the text.
        void LayOut();

        std::vector<Vec3> basepositions;
        int viewmode = SPRITEVIEW_DEFAULT;
        iVec2 size_;
        WString text_;
        int fontsize_ = 0;
        int alignment_ = 0;
        float linespacing_ = 1.5f;
        std::shared_ptr<Font> font_;
        std::shared_ptr<Mesh> mesh_;
    };

    // A width x height rectangle in the XY plane from the origin, filled
    // (two triangles) or outlined (four lines). The size keeps the sides
    // truncated to integers; the vertices use them as given.
    std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World> world, float width, float height, bool outline = false);
    // The text in the font at a size in pixels; null without a font or when
    // the size cannot be prepared.
    std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World> world, std::shared_ptr<Font> font, const WString& text,
                                         int size, int alignment = 0, float linespacing = 1.5f);
    // The texture at its pixel size; null when it does not load.
    std::shared_ptr<Sprite> LoadSprite(std::shared_ptr<World> world, const WString& path,
                                       LoadFlags flags = LOAD_DEFAULT);
    std::shared_ptr<Sprite> LoadSprite(std::shared_ptr<World> world, std::shared_ptr<Stream> stream,
                                       LoadFlags flags = LOAD_DEFAULT);
}
