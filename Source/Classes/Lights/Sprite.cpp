/*
 * Builds flat meshes for rectangles, images and text, and shows them through a render model of the
 * sprite's own. The creators fill a mesh, give it a material, work out bounds and then call
 * Attach, which puts the sprite in its world, sends the mesh to the renderer and records the
 * vertex positions that SetOffset starts from. LayOut makes one quad for each drawn character, and
 * SetText relies on that fixed pattern to reuse a mesh. Materials are shared between sprites
 * through weak pointers, so it is the sprites that keep them alive.
 */
#include "Lights/Sprite.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Package.h"
#include "Loaders/Font.h"
#include "Math/TransformFunctions.h"
#include "Math/MathFunctions.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Graphics/Vertex.h"
#include "Culling/CullingNode.h"
#include "Render/RenderModel.h"
#include "Render/RenderWorld.h"
#include "Scene/MirrorCommands.h"
#include "Math/PickInfo.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace SpriteDetail
    {
        using MaterialsByTexture =
            std::map<std::weak_ptr<Texture>, std::weak_ptr<Material>, std::owner_less<std::weak_ptr<Texture>>>;

        // The materials sprites share, main thread only: each goes with the
        // last sprite using it and is made again by the next.
        std::weak_ptr<Material> plainmaterial;
        // Keys are compared by ownership, which stays the same after a texture dies, so expired
        // entries keep their place in the map until they are swept out.
        MaterialsByTexture texturematerials;
        // Kept apart from the image materials because these are transparent: one texture used both
        // ways needs two materials.
        MaterialsByTexture atlasmaterials;

        constexpr uint32_t PrimitiveFlags = 15;
        const Vec3 Facing(0.0f, 0.0f, -1.0f);

        // The engine keeps the unlit family once a sprite has asked for it;
        // a failed load is tried again by the next sprite.
        std::shared_ptr<ShaderFamily> UnlitFamily()
        {
            // Without an engine the family is null, and the material is made with that.
            Core::GameEngine* engine = Core::GameEngine::Get();
            if (!engine) return nullptr;
            if (!engine->unlitfamily) engine->unlitfamily = LoadShaderFamily(WString(u"Shaders/unlit.fam"), LOAD_DEFAULT);
            return engine->unlitfamily;
        }

        std::shared_ptr<Material> NewSpriteMaterial()
        {
            auto material = CreateMaterial();
            material->SetShaderFamily(UnlitFamily());
            material->SetShadow(false);
            return material;
        }

        // The live material of the texture in the map, or a new one holding it.
        std::shared_ptr<Material> MaterialOf(MaterialsByTexture& materials, const std::shared_ptr<Texture>& texture,
                                             bool transparent)
        {
            // Each call first drops the entries whose texture or material is gone, so the map does
            // not grow with every texture ever used.
            for (auto it = materials.begin(); it != materials.end();)
                it = it->first.expired() || it->second.expired() ? materials.erase(it) : std::next(it);
            auto found = materials.find(texture);
            if (found != materials.end())
                if (auto live = found->second.lock()) return live;
            auto material = NewSpriteMaterial();
            material->SetTexture(texture, 0);
            if (transparent) material->SetTransparent(true);
            // The map holds the new material weakly, so it lives only as long as the caller or a
            // mesh keeps the returned pointer.
            materials[texture] = material;
            return material;
        }

        // Queues an operation of the sprite's render model, as
        // PostRenderCommand does for the node's own: nothing without a live
        // world.
        template <class Method, class... Args>
        void PostToModel(const Sprite& sprite, const char* operation, Method method, Args&&... args)
        {
            auto mirror = std::dynamic_pointer_cast<Render::RenderModel>(sprite.render.node);
            Core::ThreadManager* manager = MirrorCommandDetail::RenderQueue(sprite);
            // The post needs both a mirror that is a render model and a queue to put the command
            // on.
            if (!mirror || !manager) return;
            MirrorCommandDetail::Post(*manager, operation, std::move(mirror), method, std::forward<Args>(args)...);
        }

        // The render model draws the mesh as its only level.
        void ShowMesh(const Sprite& sprite, const std::shared_ptr<Mesh>& mesh, bool replacing)
        {
            // The clearing has to be queued ahead of the new mesh, or it would remove that one as
            // well.
            if (replacing) PostToModel(sprite, "ClearMeshes", &Render::RenderModel::ClearMeshes);
            PostToModel(sprite, "AddMesh", &Render::RenderModel::AddMesh, mesh->GetRenderMesh(), 0);
        }

        std::shared_ptr<Material> PlainMaterial()
        {
            if (auto live = plainmaterial.lock()) return live;
            auto material = NewSpriteMaterial();
            plainmaterial = material;
            return material;
        }
    }
    using namespace SpriteDetail;

    Sprite::Sprite()
    {
        // Counted as a model counts itself: one renderable entity, on both
        // mirrors too, which no other thread knows yet.
        navigation_.obstacle = true;
        render_.renderablecount = 1;
        auto mirror = std::make_shared<Render::RenderModel>();
        // The renderer passes the view mode with a sprite's instance data.
        mirror->sprite = true;
        mirror->renderablecount = 1;
        if (mirror->cullingnode) mirror->cullingnode->renderablecount = 1;
        // The mirror is handed over only once it is fully set up; the local pointer is empty
        // afterwards.
        render_.node = std::move(mirror);
    }

    Sprite::~Sprite() = default;

    // Needs mesh_ to be set and filled, so the creators call it last. A null world leaves the
    // sprite without one and posts nothing, which is how SetText can use a sprite just for its
    // layout.
    void Sprite::Attach(const std::shared_ptr<World>& target)
    {
        // The world is set before any post, because the queue is found through the sprite.
        world = target;
        if (target) PostRenderCommand(*this, "SetWorld", &Render::RenderNode::SetWorld, target->renderworld);
        ShowMesh(*this, mesh_, false);
        basepositions.clear();
        for (uint32_t v = 0; v < mesh_->CountVertices(); ++v) basepositions.push_back(mesh_->GetVertexPosition(v));
        UpdateOctreePlacement(false);
    }

    std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World> world, float width, float height, bool outline)
    {
        auto sprite = std::make_shared<Sprite>();
        // The fraction is cut off, so a width of 10.7 is kept as 10, while the mesh corners use
        // the full value.
        sprite->size_ = iVec2(static_cast<int>(width), static_cast<int>(height));
        auto mesh = CreateMesh(outline ? MESH_LINES : MESH_TRIANGLES);
        sprite->mesh_ = mesh;
        // The outline's corners sit half a unit in, so its lines land on pixels.
        const Vec3 corners[4] = {
            outline ? Vec3(1.0f, 0.0f, 0.0f) : Vec3(0.0f, 0.0f, 0.0f),
            Vec3(width, 0.0f, 0.0f),
            outline ? Vec3(width, height - 0.5f, 0.0f) : Vec3(width, height, 0.0f),
            outline ? Vec3(1.0f, height - 0.5f, 0.0f) : Vec3(0.0f, height, 0.0f),
        };
        // The corners at y = 0 get v = 1 and those at the full height v = 0, so the image's first
        // row is at the top of a sprite whose y goes up.
        const Vec2 texcoords[4] = {Vec2(0.0f, 1.0f), Vec2(1.0f, 1.0f), Vec2(1.0f, 0.0f), Vec2(0.0f, 0.0f)};
        for (int corner = 0; corner < 4; ++corner) mesh->AddVertex(corners[corner], Facing, texcoords[corner], 1.0f);
        if (outline)
        {
            // The remainder closes the loop: the lines run 0-1, 1-2, 2-3 and 3-0.
            for (uint32_t corner = 0; corner < 4; ++corner) mesh->AddPrimitive(corner, (corner + 1) % 4, PrimitiveFlags);
        }
        else
        {
            // Two triangles that share the diagonal between corners 0 and 2.
            mesh->AddPrimitive(2, 1, 0, PrimitiveFlags);
            mesh->AddPrimitive(0, 3, 2, PrimitiveFlags);
        }
        mesh->UpdateTangents();
        // The order matters: the mesh bounds need all vertices, and the sprite's own bounds below
        // are taken from the mesh's radius.
        mesh->UpdateBounds();
        mesh->MarkModified();
        sprite->UpdateTransform();
        sprite->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        // Set directly on the mesh, and one material serves all plain sprites, so a change made to
        // it shows in each of them.
        mesh->SetMaterial(PlainMaterial());
        sprite->Attach(world);
        return sprite;
    }

    namespace SpriteDetail
    {
        std::shared_ptr<Sprite> TextureSprite(const std::shared_ptr<World>& world, const std::shared_ptr<Texture>& texture)
        {
            // A texture that failed to load ends here, so both LoadSprite forms return null for
            // it.
            if (!texture) return nullptr;
            // One unit for each pixel of the texture's largest level: a 64 by 32 image makes a
            // sprite 64 wide and 32 high.
            auto sprite = CreateSprite(world, static_cast<float>(texture->GetWidth(0)),
                                       static_cast<float>(texture->GetHeight(0)), false);
            // Its own material: the shared plain one stays untextured.
            sprite->SetMaterial(MaterialOf(texturematerials, texture, false));
            return sprite;
        }
    }

    std::shared_ptr<Sprite> LoadSprite(std::shared_ptr<World> world, const WString& path, LoadFlags flags)
    {
        return TextureSprite(world, LoadTexture(path, flags));
    }

    std::shared_ptr<Sprite> LoadSprite(std::shared_ptr<World> world, std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        return TextureSprite(world, LoadTexture(std::move(stream), flags));
    }

    std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World> world, std::shared_ptr<Font> font, const WString& text,
                                         int size, int alignment, float linespacing)
    {
        if (!font) return nullptr;
        auto atlas = font->GetTexture(size);
        // Without an atlas for this size there is nothing to draw with, and no sprite is made.
        if (!atlas) return nullptr;
        auto sprite = std::make_shared<Sprite>();
        sprite->world = world;
        sprite->mesh_ = CreateMesh(MESH_TRIANGLES);
        sprite->mesh_->SetMaterial(MaterialOf(atlasmaterials, atlas, true));
        sprite->text_ = text;
        sprite->font_ = std::move(font);
        sprite->fontsize_ = size;
        sprite->alignment_ = alignment;
        sprite->linespacing_ = linespacing;
        // LayOut reads the text, font, size, alignment and spacing and adds to mesh_, so all of
        // them are set above.
        sprite->LayOut();
        sprite->mesh_->UpdateBounds();
        sprite->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        sprite->mesh_->MarkModified();
        sprite->UpdateTransform();
        sprite->Attach(world);
        return sprite;
    }

    // Adds four vertices and two triangles for each drawn character to mesh_, without clearing it
    // first, so it expects an empty mesh. The pen moves right along a line, and lines go down from
    // the sprite's origin by H times g.
    void Sprite::LayOut()
    {
        Font& f = *font_;
        const int pixels = fontsize_;
        const float H = f.GetHeight(pixels), g = linespacing_;
        const std::vector<WString> lines = text_.Split(u"\n");
        const float n = static_cast<float>(lines.size());
        auto round = [](float value) { return static_cast<float>(Round(value)); };

        float originx = 0.0f, originy;
        // The baseline of a line lies at originy - H * g * (line + 1). With H = 20, g = 1 and
        // three lines, TEXT_BOTTOM gives originy 60 and puts the last baseline at 0. The default
        // gives 0 and puts the first at -20; there it stays at -H whatever the spacing, since g
        // cancels out.
        if (alignment_ & TEXT_BOTTOM)
            originy = H * n * g;
        else if (alignment_ & TEXT_MIDDLE)
            originy = lines.size() == 1 ? round(H * 0.5f) : round(H * n * g) * 0.5f;
        else
            originy = H * g - H;

        // Each line is aligned by its own width, measured once: measuring it
        // again for every character made long lines quadratic.
        std::vector<float> widths(lines.size(), 0.0f);
        // Left-aligned text needs no widths, so measuring is skipped and they stay 0.
        if (alignment_ & (TEXT_RIGHT | TEXT_CENTER))
            for (size_t l = 0; l < lines.size(); ++l) widths[l] = static_cast<float>(f.GetTextWidth(lines[l], pixels));

        float penx = 0.0f;
        size_t line = 0;
        for (char16_t unit : text_)
        {
            const float width = line < widths.size() ? widths[line] : 0.0f;
            // The text ends at the origin when right-aligned and straddles it when centered: a
            // width of 30 starts at -30 or -15. The right flag wins if both are set.
            if (alignment_ & TEXT_RIGHT)
                originx = -width;
            else if (alignment_ & TEXT_CENTER)
                originx = width * -0.5f;
            // A line break makes no quad, so the vertex count follows the drawn characters and not
            // the length of the text.
            if (unit == u'\n')
            {
                penx = 0.0f;
                ++line;
                continue;
            }
            // A character the font lacks is drawn as a space; if that is missing too, it is
            // reported and skipped, and the pen stays where it is.
            const Font::Glyph* glyph = f.FindGlyph(pixels, unit);
            if (!glyph) glyph = f.FindGlyph(pixels, 32);
            if (!glyph)
            {
                Print("Error: Font is missing character " + std::to_string(static_cast<int>(unit)) + ".");
                continue;
            }
            originx = round(originx);
            originy = round(originy);
            const float x0 = round(static_cast<float>(glyph->bearingx) + penx);
            const float y0 = round(static_cast<float>(glyph->bearingy - glyph->height) -
                                   H * static_cast<float>(line) * g + originy - H * g);
            const float w = static_cast<float>(glyph->width), h = static_cast<float>(glyph->height);
            const float u0 = glyph->texcoords[0], v0 = glyph->texcoords[1], u1 = glyph->texcoords[2],
                        v1 = glyph->texcoords[3];
            // Corners go round from the lower left. The lower two take v1 and the upper two v0, as
            // the atlas counts v downwards.
            const uint32_t first = mesh_->AddVertex(Vec3(originx + x0, y0, 0.0f), Facing, Vec2(u0, v1), 1.0f);
            mesh_->AddVertex(Vec3(originx + x0 + w, y0, 0.0f), Facing, Vec2(u1, v1), 1.0f);
            mesh_->AddVertex(Vec3(originx + x0 + w, y0 + h, 0.0f), Facing, Vec2(u1, v0), 1.0f);
            mesh_->AddVertex(Vec3(originx + x0, y0 + h, 0.0f), Facing, Vec2(u0, v0), 1.0f);
            mesh_->AddPrimitive(first, first + 2, first + 1, PrimitiveFlags);
            mesh_->AddPrimitive(first + 3, first + 2, first, PrimitiveFlags);
            // The pen goes on from the rounded place, so rounding carries along the line. With the
            // pen at 10, a bearing of 2 and an advance of 9, the glyph starts at 12 and the next
            // pen is 19.
            penx = x0 - static_cast<float>(glyph->bearingx) + static_cast<float>(glyph->advance);
        }
    }

    void Sprite::SetText(const WString& newtext)
    {
        // Sprites made without a font have no text to lay out, so the call does nothing for them.
        if (newtext == text_ || !font_) return;
        // Laid out by the same code in no world, so the scratch sprite never reaches the renderer.
        // If it cannot be made, the old text stays in full.
        auto temporary = CreateSprite(nullptr, font_, newtext, fontsize_, alignment_, linespacing_);
        if (!temporary) return;
        // Keeps the material the sprite has now, which may have been replaced since it was
        // created.
        temporary->mesh_->SetMaterial(mesh_->GetMaterial());
        const uint32_t needed = temporary->mesh_->CountVertices();
        // Only a longer text needs another mesh. Going from 5 drawn characters to 2 takes 8 of 20
        // vertices and puts the other 12 at the origin; 5 characters later fit again, as the mesh
        // never shrinks.
        if (needed > mesh_->CountVertices())
        {
            mesh_ = temporary->mesh_;
            ShowMesh(*this, mesh_, true);
        }
        else
        {
            // The same mesh: its spare quads collapse into empty triangles.
            Mesh& target = *mesh_;
            // A copy, written back whole below. The triangles need no change, because every quad
            // uses the same pattern of indices.
            std::vector<Vertex> records = target.GetVertices();
            const std::vector<Vertex>& laidout = temporary->mesh_->GetVertices();
            for (size_t v = 0; v < records.size(); ++v)
                if (v < laidout.size())
                    records[v] = laidout[v];
                else
                    records[v].position = Vec3(0.0f, 0.0f, 0.0f);
            target.SetVertices(records);
            target.MarkModified();
            target.ClearPickCollider();
        }
        text_ = newtext;
        InvalidateRecursiveBounds();
        // The mesh comes first here as well, since the sprite's bounds use its radius; the octree
        // placement follows the new bounds.
        mesh_->UpdateBounds();
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        UpdateOctreePlacement(false);
    }

    void Sprite::SetViewMode(int mode)
    {
        if (mode == viewmode) return;
        viewmode = mode;
        PostRenderCommand(*this, "SetViewMode", &Render::RenderNode::SetViewMode, mode);
    }

    int Sprite::GetViewMode()
    {
        return viewmode;
    }

    void Sprite::SetClipRegion(const iVec4& region)
    {
        // The region goes straight to the render node, and the sprite keeps no copy of it.
        PostRenderCommand(*this, "SetClipRegion", &Render::RenderNode::SetClipRegion, true, region.x, region.y,
                          region.z, region.w);
    }

    void Sprite::SetOffset(float x, float y)
    {
        // Positions are counted from the recorded ones, so offsets do not add up: calling twice
        // with (5, 0) moves the sprite's mesh by 5, not 10. The loop stops at the shorter of the
        // two lists.
        for (size_t v = 0; v < basepositions.size() && v < mesh_->CountVertices(); ++v)
            mesh_->SetVertexPosition(static_cast<uint32_t>(v), basepositions[v] + Vec3(x, y, 0.0f));
        mesh_->UpdateBounds();
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
    }

    void Sprite::SetMaterial(std::shared_ptr<Material> material, bool recursive)
    {
        // The mesh gets its own copy of the pointer before the entity's call moves it away.
        if (mesh_) mesh_->SetMaterial(material);
        Entity::SetMaterial(std::move(material), recursive);
    }

    void Sprite::UpdateBounds(int mode)
    {
        if ((mode & BOUNDS_LOCAL) && mesh_)
        {
            const float r = mesh_->GetBounds().radius;
            // A cube about the origin whose half side is the mesh's radius: a radius of 5 gives
            // (-5, -5, -5) to (5, 5, 5).
            localbounds_ = Aabb(Vec3(-r, -r, -r), Vec3(r, r, r));
            PostRenderCommand(*this, "SetBounds", &Render::RenderNode::SetBounds, localbounds, 2);
        }
        const int rest = mode & ~BOUNDS_LOCAL;
        // The entity is called for the other modes only, so asking for the local box alone ends
        // here.
        if (rest) Entity::UpdateBounds(rest);
    }

    // Tests the sprite's own mesh in its local space and leaves everything else to Entity::Pick.
    // That call is also the way out whenever the mesh cannot be hit or is missed, so children
    // still get their turn.
    bool Sprite::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                      PickFilter filter, std::shared_ptr<Object> extra)
    {
        auto self = std::static_pointer_cast<Entity>(Self());
        // A refusal by the filter ends the pick for the children too, as the entity's part is not
        // reached.
        if (filter && !filter(self, extra)) return false;
        bool hittable = physics_.pickmode == PICK_MESH && mesh_;
        if (hittable && physics_.collisiontype > 0)
        {
            auto home = world.lock();
            // A sprite with a collision type is hit only if its world is alive and gives 1 as that
            // type's response to itself.
            hittable = home && home->GetCollisionResponse(physics_.collisiontype, physics_.collisiontype) == 1;
        }
        if (hittable)
            if (auto m = mesh_->GetMaterial(); m && !m->GetPickable()) hittable = false;
        if (!hittable) return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter, std::move(extra));

        const Mat4 global = GetMatrix(true);
        const Mat4 identity;
        // The segment is brought into the sprite's space, so the mesh is tested with its vertices
        // as they are.
        const Vec3 a = TransformPoint(p0, identity, global), b = TransformPoint(p1, identity, global);
        float localradius = 0.0f;
        if (radius != 0.0f)
        {
            const Vec3 s = global.GetScale();
            // The largest of the three quotients is used, so an uneven scale never makes the
            // radius too small: radius 1 with scale (2, 1, 4) gives 0.5, 1 and 0.25, and so 1.
            localradius = std::max({radius / s.x, radius / s.y, radius / s.z});
        }
        // The mesh works on a copy, so a miss leaves the caller's pick untouched.
        PickInfo attempt = pick;
        // The bounds are tested first, which spares the mesh's triangles when the segment passes
        // by.
        if (!mesh_->GetBounds().IntersectsLine(a, b, localradius) || !mesh_->Pick(a, b, attempt, localradius, closest))
            return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter, std::move(extra));
        attempt.entity = self;
        attempt.mesh = mesh_;
        // Position and normal come back in the sprite's space and are turned into world space
        // before the caller sees them.
        attempt.position = TransformPoint(attempt.position, global, identity);
        attempt.normal = TransformNormal(attempt.normal, global, identity);
        pick = std::move(attempt);
        // The kids must beat the hit: the segment now ends there.
        if (closest) Entity::Pick(p0, pick.position, pick, radius, closest, recursive, nullptr, std::move(extra));
        return true;
    }

    // The view mode is written every time; size, text and material appear only when there is
    // something to tell.
    bool Sprite::SaveSceneKeys(nlohmann::json& entry)
    {
        nlohmann::json keys = nlohmann::json::object();
        keys["viewmode"] = viewmode;
        // Text sprites never set a size, so they save without this key.
        if (size_ != iVec2(0, 0)) keys["size"] = {size_.x, size_.y};
        if (!text_.empty()) keys["text"] = text_.ToUtf8();
        // The material's paths as it holds them, not made relative.
        if (auto material = mesh_ ? mesh_->GetMaterial() : nullptr; material && !material->path.empty())
        {
            nlohmann::json source = {{"path", material->path.ToUtf8()}};
            if (auto package = material->GetPackage(); package && !package->path.empty())
                source["package"] = package->path.ToUtf8();
            keys["material"] = std::move(source);
        }
        entry["sprite"] = std::move(keys);
        return true;
    }

    // Copy and Instantiate both come through here and differ in fullcopy alone. Text settings are
    // carried over as they are, so the layout is not run again.
    std::shared_ptr<Entity> Sprite::Duplicate(const std::shared_ptr<World>& target, bool fullcopy)
    {
        auto made = std::make_shared<Sprite>();
        made->fontsize_ = fontsize_;
        made->alignment_ = alignment_;
        made->linespacing_ = linespacing_;
        made->text_ = text_;
        made->font_ = font_;
        // A full copy gets vertices of its own, while an instance shares the mesh, and so changes
        // to its vertices, with its source.
        made->mesh_ = fullcopy ? mesh_->Copy() : mesh_;
        made->world = target;
        // The same order as in Attach: the world is set first, as the posts find their queue
        // through it.
        if (target) PostRenderCommand(*made, "SetWorld", &Render::RenderNode::SetWorld, target->renderworld);
        ShowMesh(*made, made->mesh_, true);
        CopyTo(made, fullcopy);
        // Bounds, transform and octree placement are worked out on the new sprite after CopyTo has
        // run.
        made->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        made->UpdateTransform();
        made->UpdateOctreePlacement(false);
        return made;
    }

    // The two flags are unnamed because they have no effect for sprites; the same holds for
    // Instantiate.
    std::shared_ptr<Entity> Sprite::Copy(std::shared_ptr<World> target, bool, bool)
    {
        return Duplicate(target, true);
    }

    std::shared_ptr<Entity> Sprite::Instantiate(std::shared_ptr<World> target, bool, bool)
    {
        return Duplicate(target, false);
    }
}
