// The script faces of skeletons and bones.

#include <cstdint>
#include <optional>

#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Models/Bone.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    namespace SkeletonBindingsDetail
    {
        // Scripts count from 1; a number far outside int stays outside the
        // accepted range instead of wrapping into it.
        int NativeIndex(int64_t index)
        {
            return index < 1 || index > 0x7FFFFFFF ? -1 : int(index - 1);
        }
    }

    LuaReference Skeleton::debug(lua_State* L)
    {
        LuaReference table = Object::debug(L);
        if (root) Lua::SetField(table, "root", root);
        return table;
    }

    LuaReference Bone::debug(lua_State* L)
    {
        LuaReference table = Object::debug(L);
        Lua::SetField(table, "matrix", GlobalMatrix());
        Lua::SetField(table, "position", LocalPosition());
        Lua::SetField(table, "rotation", LocalEuler());
        Lua::SetField(table, "quaternion", LocalRotation());
        Lua::SetField(table, "scale", LocalScale());
        Lua::SetField(table, "kids", kids);
        Lua::SetField(table, "id", id);
        Lua::SetField(table, "animations", animations);
        return table;
    }

    void Skeleton::BindClass(lua_State* L)
    {
        using SkeletonBindingsDetail::NativeIndex;
        Lua::Class<Skeleton>(L, "SkeletonClass")
            .Method("GetBone", [](Skeleton& self, int64_t i) { return self.GetBone(NativeIndex(i)); })
            .Method("CountBones", [](Skeleton& self) { return self.CountBones(); })
            .Method("GetBoneMatrix", [](Skeleton& self, int64_t i) { return self.GetBoneMatrix(NativeIndex(i)); })
            .Method("FindBone", [](Skeleton& self, const std::string& name) { return self.FindBone(WString(name), false); })
            .ReadOnly("root", [](Skeleton& self) { return self.root; })
            .ReadOnly("bones", [](Skeleton& self) { return self.bones; })
            .Method("debug", [](Skeleton& self, lua_State* state) { return self.debug(state); });
    }

    void Bone::BindClass(lua_State* L)
    {
        Lua::Class<Bone>(L, "BoneClass")
            .Property(
                "name", [](Bone& self) { return self.name.ToUtf8(); },
                [](Bone& self, const std::string& text) { self.name = WString(text); })
            .ReadOnly("id", [](Bone& self) { return self.id; })
            .ReadOnly("kids", [](Bone& self) { return self.kids; })
            .Method(
                "SetPosition",
                [](Bone& self, float x, float y, float z, std::optional<bool> global) {
                    self.SetPosition(x, y, z, global.value_or(false));
                },
                [](Bone& self, const Vec3& p, std::optional<bool> global) { self.SetPosition(p, global.value_or(false)); })
            .Method(
                "SetRotation",
                [](Bone& self, float x, float y, float z, std::optional<bool> global) {
                    self.SetRotation(x, y, z, global.value_or(false));
                },
                [](Bone& self, const Vec3& r, std::optional<bool> global) { self.SetRotation(r, global.value_or(false)); })
            .Method("SetScale", [](Bone& self, float s) { self.SetScale(s); })
            .Method("GetPosition", [](Bone& self, std::optional<bool> global) { return self.GetPosition(global.value_or(false)); })
            .Method("GetRotation", [](Bone& self, std::optional<bool> global) { return self.GetRotation(global.value_or(false)); })
            .Method("GetScale", [](Bone& self) { return self.GetScale(); })
            .Method(
                "Turn",
                [](Bone& self, float x, float y, float z, std::optional<bool> global) {
                    self.Turn(x, y, z, global.value_or(false));
                },
                [](Bone& self, const Vec3& r, std::optional<bool> global) { self.Turn(r, global.value_or(false)); })
            .Method("debug", [](Bone& self, lua_State* state) { return self.debug(state); });
    }
}
