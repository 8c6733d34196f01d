// The script faces of skeletons and bones.

#include <cstdint>
#include <optional>

#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Models/Bone.h"
#include "Models/ModelBindings.h"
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
            // Script index 1 becomes 0 and 256 becomes 255, the last index GetBone accepts. A
            // script's 0 or a negative number becomes -1, which GetBone and GetBoneMatrix answer
            // with their own "Index out of range." error, so the bindings need no check of their
            // own.
            return index < 1 || index > 0x7FFFFFFF ? -1 : int(index - 1);
        }
    }

    // Object's table plus "root".
    LuaReference SkeletonDebug(Skeleton& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        // A skeleton without a root gets no "root" field at all, so a script reading it finds nil.
        if (self.root) Lua::SetField(table, "root", self.root);
        return table;
    }

    // Object's table plus "matrix", "position", "rotation",
    // "quaternion", "scale", "kids", "id" and "animations".
    LuaReference BoneDebug(Bone& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        // The matrix is the global one, while the position, rotation, quaternion and scale after
        // it are local to the parent; for a child bone they need not agree with the matrix.
        Lua::SetField(table, "matrix", self.GlobalMatrix());
        Lua::SetField(table, "position", self.LocalPosition());
        Lua::SetField(table, "rotation", self.LocalEuler());
        Lua::SetField(table, "quaternion", self.LocalRotation());
        Lua::SetField(table, "scale", self.LocalScale());
        Lua::SetField(table, "kids", self.kids);
        Lua::SetField(table, "id", self.id);
        Lua::SetField(table, "animations", self.animations);
        return table;
    }

    // "SkeletonClass".
    void BindSkeleton(lua_State* L)
    {
        using SkeletonBindingsDetail::NativeIndex;
        // Both index methods go through NativeIndex, so scripts count bones from 1. FindBone
        // passes false and so ignores case, unlike the C++ default. The "bones" getter returns the
        // vector by value: each read copies the list, empty entries included, and changing the
        // result leaves the skeleton as it was.
        Lua::Class<Skeleton>(L, "SkeletonClass")
            .DebugTable<&SkeletonDebug>()
            .Method("GetBone", [](Skeleton& self, int64_t i) { return self.GetBone(NativeIndex(i)); })
            .Method("CountBones", [](Skeleton& self) { return self.CountBones(); })
            .Method("GetBoneMatrix", [](Skeleton& self, int64_t i) { return self.GetBoneMatrix(NativeIndex(i)); })
            .Method("FindBone", [](Skeleton& self, const std::string& name) { return self.FindBone(WString(name), false); })
            .ReadOnly("root", [](Skeleton& self) { return self.root; })
            .ReadOnly("bones", [](Skeleton& self) { return self.bones; })
            .Method("debug", [](Skeleton& self, lua_State* state) { return self.debug(state); });
    }

    // "BoneClass".
    void BindBone(lua_State* L)
    {
        // SetPosition, SetRotation and Turn are each bound twice under one name, for three numbers
        // and for a Vec3. The id is handed out unshifted while GetBone counts from 1, so the bone
        // with id 4 is the one GetBone(5) returns.
        Lua::Class<Bone>(L, "BoneClass")
            .DebugTable<&BoneDebug>()
            .Property(
                "name", [](Bone& self) { return self.name.ToUtf8(); },
                [](Bone& self, const std::string& text) { self.name = WString(text); })
            .ReadOnly("id", [](Bone& self) { return self.id; })
            .ReadOnly("kids", [](Bone& self) { return self.kids; })
            .Method(
                "SetPosition",
                [](Bone& self, float x, float y, float z, std::optional<bool> global) {
                    // The flag is optional so that scripts may leave it out; a missing one means
                    // false, the bone's local space. The other methods with this flag use the same
                    // default, so set and get calls without it match.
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
            .Method("debug", [](Bone& self, lua_State* state) { return self.debug(state); })
            .ScriptFields();
    }

    // Defined by its qualified name from the enclosing namespace, which the language allows just
    // for a function already declared in Core; a new signature has to be changed at the
    // declaration too.
    void Core::BindSkeletons(lua_State* L)
    {
        BindBone(L);
        BindSkeleton(L);
    }
}
