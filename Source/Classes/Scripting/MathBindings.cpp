// The script faces of the value types: vectors, matrices, quaternions,
// bounds and planes, the transform functions and the scalar math globals.

#include "Scripting/MathBindings.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "Core/IntegerArithmetic.h"
#include "Core/Print.h"
#include "Math/Aabb.h"
#include "Math/Mat3.h"
#include "Math/Mat4.h"
#include "Math/MathFunctions.h"
#include "Math/Plane.h"
#include "Math/Quat.h"
#include "Math/TransformFunctions.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/dAabb.h"
#include "Math/dMat4.h"
#include "Math/dQuat.h"
#include "Math/dVec2.h"
#include "Math/dVec3.h"
#include "Math/dVec4.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // Binding pieces shared by the float and double vector classes.
    namespace Detail
    {
        // Component index of a swizzle letter: x/r 0, y/g 1, z/b 2, w/a 3.
        constexpr int SwizzleIndex(char letter)
        {
            // Letters outside the listed cases also fall into the default and give 3, so the
            // swizzle names handed in must use letters the vector really has: index 3 is past the
            // end of a three-component vector.
            switch (letter)
            {
            // Position and colour letters share one index, so "rg" builds the same property as
            // "xy" under a second name.
            case 'x':
            case 'r': return 0;
            case 'y':
            case 'g': return 1;
            case 'z':
            case 'b': return 2;
            default: return 3;
            }
        }

        // __add, __sub, __mul, __div and __unm with a vector or a number on the
        // right (a number on the left matches nothing and is a Lua error).
        template <class V, class DivideByNumber>
        void BindVectorArithmetic(Lua::Class<V>& c, DivideByNumber divideByNumber)
        {
            // A number operand becomes V(n) and then goes through the same component operator as a
            // vector operand. It arrives as a float, so a script's 0.1 is rounded to single
            // precision first, even where the component type is wider. Division by a number comes
            // from the caller because the classes do it differently: Vec2 divides by Vec2(n), Vec3
            // uses its own number operator and Vec4 divides component by component.
            c.Meta("__add", [](const V& a, const V& b) { return a + b; }, [](const V& a, float n) { return a + V(n); })
                .Meta("__sub", [](const V& a, const V& b) { return a - b; }, [](const V& a, float n) { return a - V(n); })
                .Meta("__mul", [](const V& a, const V& b) { return a * b; }, [](const V& a, float n) { return a * V(n); })
                .Meta("__div", [](const V& a, const V& b) { return a / b; }, divideByNumber)
                .Meta("__unm", [](const V& a) { return -a; });
        }

        // Two- and three-letter swizzles returning S (a two- or three-component
        // vector of the same precision as V): reading
        // gathers the named components in letter order, assigning writes
        // component n of the value into letter n. Names for which readable()
        // is false raise "Assert failed." when read.
        template <class V, class S>
        void BindSwizzles(Lua::Class<V>& c, std::initializer_list<const char*> names, bool (*readable)(const char*))
        {
            using Component = std::remove_cvref_t<decltype(std::declval<S&>()[0])>;
            // The component count comes from the size of S, so S must hold its components and
            // nothing else: two 4-byte floats give 8 / 4 = 2. A further member or padding in S
            // would raise the count, and the loops below would run past the real components.
            constexpr int size = sizeof(S) / sizeof(Component);
            // Everything that depends on the name is worked out here, while binding. The accessors
            // keep just the indices and a flag, so no string is looked at when a script uses the
            // property.
            for (const char* name : names)
            {
                // The third letter is looked up only when S has three components. In a two-letter
                // name that position holds the terminator, so the 0 is a filler which the loops,
                // bounded by size, do not reach. "zx" gives {2, 0, 0}.
                int from[3] = {SwizzleIndex(name[0]), SwizzleIndex(name[1]), size > 2 ? SwizzleIndex(name[2]) : 0};
                // The predicate runs once per name and its answer is captured. A name that fails
                // it is still registered, because assigning to it must keep working.
                bool canRead = readable(name);
                // Both lambdas capture by value, since they are called long after this loop's
                // locals are gone.
                c.Property(
                    name,
                    [from, canRead](V& v) {
                        if (!canRead) Assert(false);
                        S result;
                        // Reading "zx" from (1, 2, 3) takes v[2] and then v[0], giving (3, 1).
                        for (int n = 0; n < size; ++n)
                            result[n] = v[from[n]];
                        // The result is a separate vector, so a script that changes a component of
                        // what it read does not change v.
                        return result;
                    },
                    [from](V& v, const S& u) {
                        // With v = (1, 2, 3), assigning v to its own "yxz" writes y = 1 and then x
                        // = 2, giving (2, 1, 3). Reading from u directly would find y already
                        // overwritten and give (1, 1, 3).
                        S source = u; // u may be v itself
                        for (int n = 0; n < size; ++n)
                            v[from[n]] = source[n];
                    });
            }
        }

        // Predicate for the vector classes on which every registered swizzle may be read; it has
        // the signature BindSwizzles expects and ignores the name.
        inline bool AlwaysReadable(const char*)
        {
            return true;
        }
    }

    LuaReference IVec2Debug(const iVec2& self, lua_State* L)
    {
        // The table is a snapshot of plain numbers: changing it does not change the vector, and
        // later changes to the vector do not show in it.
        LuaReference t = Lua::NewTable(L);
        Lua::SetField(t, "x", self.x);
        Lua::SetField(t, "y", self.y);
        return t;
    }

    void BindIVec2(lua_State* L)
    {
        // The colour names point at the same members as the position names, so writing r changes
        // x. Arithmetic is registered for two iVec2 operands, with no form that takes a number.
        Lua::Class<iVec2>(L, "iVec2")
            .Constructor<>()
            .Field("x", &iVec2::x)
            .Field("y", &iVec2::y)
            .Field("r", &iVec2::x)
            .Field("g", &iVec2::y)
            .Method("debug", &IVec2Debug)
            .Meta("__add", [](const iVec2& a, const iVec2& b) { return a + b; })
            .Meta("__sub", [](const iVec2& a, const iVec2& b) { return a - b; })
            .Meta("__unm", [](const iVec2& a) { return -a; });
        // The constructor function replaces the class under the same global name.
        Lua::Function(L, "iVec2",
            [](int n) { return iVec2(n); },
            [](int a, int b) { return iVec2(a, b); });
    }

    namespace iVec3BindingDetail
    {
        // Returns a reference into v, so one helper serves both reading and writing. Any index
        // other than 0 and 1 selects z, which is why script indices go through CheckIndex first
        // and the swizzles pass only indices made from x, y and z.
        int& Axis(iVec3& v, int i)
        {
            return i == 0 ? v.x : i == 1 ? v.y : v.z;
        }

        // Script indices are zero-based here, 0 to 2, unlike Lua's usual tables that start at 1.
        void CheckIndex(int i)
        {
            if (i < 0 || i > 2) RuntimeError("Index out of range.");
        }

        // Relies on x, y and z being consecutive characters, which gives 0, 1 and 2. Colour
        // letters do not fit this scheme: 'r' would give -6, and Axis would take that as z. Adding
        // names such as "rgb" to iVec3 therefore needs a lookup like SwizzleIndex.
        int LetterIndex(char c)
        {
            return c - 'x';
        }
    }

    LuaReference IVec3Debug(const iVec3& self, lua_State* L)
    {
        LuaReference t = Lua::NewTable(L);
        Lua::SetField(t, "x", self.x);
        Lua::SetField(t, "y", self.y);
        Lua::SetField(t, "z", self.z);
        return t;
    }

    void BindIVec3(lua_State* L)
    {
        using namespace iVec3BindingDetail;
        // The class is registered as "iVec3Class", so the global function "iVec3" at the end does
        // not replace it, as happens with iVec2 and iVec4. The class object stays in a local
        // because the loops below add properties to it.
        Lua::Class<iVec3> c(L, "iVec3Class");
        c.Constructor<>()
            .Field("x", &iVec3::x)
            .Field("y", &iVec3::y)
            .Field("z", &iVec3::z)
            .Method("debug", &IVec3Debug)
            .Meta("__add", [](const iVec3& a, const iVec3& b) { return a + b; })
            .Meta("__sub", [](const iVec3& a, const iVec3& b) { return a - b; })
            .Meta("__unm", [](const iVec3& a) { return -a; })
            .IntegerIndex(
                [](iVec3& v, int i) {
                    // The check must come before Axis, which would otherwise answer an index such
                    // as 7 with z instead of an error.
                    CheckIndex(i);
                    return Axis(v, i);
                },
                [](iVec3& v, int i, double n) {
                    // The value goes from double straight to integer, with no single-precision
                    // step as in the constructor function. Assigning 16777217 by index keeps that
                    // number, while iVec3(16777217, 0, 0) gets 16777216 in x.
                    CheckIndex(i);
                    Axis(v, i) = Core::SaturatingInteger<int>(n);
                });

        // Swizzles: reading builds a vector of the named components in letter
        // order; assigning writes component i of the value into letter i.
        for (const char* name : {"xy", "xz", "yx", "yz", "zx", "zy"})
        {
            // "zx" gives a = 2 and b = 0. Reading it from (1, 2, 3) returns (3, 1), and assigning
            // (7, 8) to it turns the vector into (8, 2, 7).
            int a = LetterIndex(name[0]), b = LetterIndex(name[1]);
            c.Property(
                name, [a, b](iVec3& v) { return iVec2(Axis(v, a), Axis(v, b)); },
                [a, b](iVec3& v, const iVec2& u) {
                    // No copy of u is needed here: it is an iVec2 and v an iVec3, so the two
                    // cannot be the same object.
                    Axis(v, a) = u.x;
                    Axis(v, b) = u.y;
                });
        }
        for (const char* name : {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"})
        {
            // The third index is called d because c is already the class object.
            int a = LetterIndex(name[0]), b = LetterIndex(name[1]), d = LetterIndex(name[2]);
            c.Property(
                name, [a, b, d](iVec3& v) { return iVec3(Axis(v, a), Axis(v, b), Axis(v, d)); },
                [a, b, d](iVec3& v, const iVec3& u) {
                    // With v = (1, 2, 3), assigning v to its own "yzx" gives y = 1, z = 2, x = 3,
                    // so (3, 1, 2). Without the copy the 1 written to y would be read back for z
                    // and then for x, ending as (1, 1, 1).
                    iVec3 source = u; // u may be v itself
                    Axis(v, a) = source.x;
                    Axis(v, b) = source.y;
                    Axis(v, d) = source.z;
                });
        }

        // Numbers pass through single precision and are truncated toward zero
        // (saturated beyond the range, NaN to 0).
        Lua::Function(L, "iVec3",
            [](float a, float b, float d) {
                // Whole numbers above 2^24 can lose their last digits in the float parameters
                // before they are turned into integers; 16777217 arrives as 16777216. The iVec2
                // form copies integers and so has no such step.
                return iVec3(Core::SaturatingInteger<int>(a), Core::SaturatingInteger<int>(b),
                             Core::SaturatingInteger<int>(d));
            },
            [](const iVec2& v) { return iVec3(v.x, v.y, 0); });
    }

    void BindIVec4(lua_State* L)
    {
        // width and height are second names for z and w, which lets a script treat the value as a
        // rectangle with its corner in x and y. Writing width changes z.
        Lua::Class<iVec4>(L, "iVec4")
            .Constructor<>()
            .Field("x", &iVec4::x)
            .Field("y", &iVec4::y)
            .Field("z", &iVec4::z)
            .Field("w", &iVec4::w)
            .Field("width", &iVec4::z)
            .Field("height", &iVec4::w)
            .Meta("__add", [](const iVec4& a, const iVec4& b) { return a + b; })
            .Meta("__sub", [](const iVec4& a, const iVec4& b) { return a - b; })
            .Meta("__unm", [](const iVec4& a) { return -a; })
            .Meta("__tostring", [](const iVec4& v) {
                // The text is built from the object's address and not from its components, so two
                // vectors with equal values in different objects print differently. Scripts cannot
                // compare or parse values through it.
                return String("iVec4: ") + Hex(reinterpret_cast<uintptr_t>(&v));
            });
        // As with iVec2, the function takes over the global name of the class, so it has to be
        // registered after it. It accepts four integers and has no shorter form.
        Lua::Function(L, "iVec4", [](int a, int b, int c, int d) { return iVec4(a, b, c, d); });
    }

    void BindVec2(lua_State* L)
    {
        // The class object is kept in a local because the two shared helpers below add the
        // arithmetic and the swizzles to it. The function "Vec2" then takes over the global name,
        // so it must stay last.
        Lua::Class<Vec2> c(L, "Vec2");
        c.Constructor<>()
            .Field("x", &Vec2::x)
            .Field("y", &Vec2::y)
            .Field("r", &Vec2::x)
            .Field("g", &Vec2::y)
            .Method("Length", &Vec2::Length)
            .Method("Normalize", &Vec2::Normalize)
            .Method("Distance", &Vec2::Distance)
            .Meta("__lt", [](const Vec2& a, const Vec2& b) { return a < b; })
            .Meta("__tostring",
                  [](const Vec2& v) { return String("Vec2: ") + Hex(reinterpret_cast<uintptr_t>(&v)); })
            .IntegerIndex(
                [](Vec2& v, int n) { return v[n]; },
                [](Vec2& v, int n, float value) { v[n] = value; });

        // The number is widened to a Vec2 and the vector division does the work, in contrast to
        // Vec3, whose own number operator is used.
        Detail::BindVectorArithmetic(c, [](const Vec2& a, float n) { return a / Vec2(n); });
        // The value type is Vec2 itself, so a script can assign a vector to its own "yx"; the copy
        // made in the setter of BindSwizzles is what makes that a clean swap.
        Detail::BindSwizzles<Vec2, Vec2>(c, {"xy", "yx", "rg", "gr"}, &Detail::AlwaysReadable);

        Lua::Function(L, "Vec2", [](float n) { return Vec2(n); }, [](float a, float b) { return Vec2(a, b); });
    }

    void BindVec3(lua_State* L)
    {
        Lua::Class<Vec3> c(L, "Vec3");
        // Fields, methods and index access are registered here; the arithmetic operators and
        // swizzles are added to the same class object afterwards.
        c.Constructor<>()
            .Field("x", &Vec3::x)
            .Field("y", &Vec3::y)
            .Field("z", &Vec3::z)
            .Field("r", &Vec3::x)
            .Field("g", &Vec3::y)
            .Field("b", &Vec3::z)
            .Method("Rgb", &Vec3::Rgb)
            .Method("Hsl", &Vec3::Hsl)
            .Method("Length", &Vec3::Length)
            .Method("Cross", [](const Vec3& a, const Vec3& b) { return a.Cross(b); })
            .Method("Dot", &Vec3::Dot)
            .Method("Normalize", &Vec3::Normalize)
            .Method("Inverse", &Vec3::Inverse)
            .Method("Reflect", &Vec3::Reflect)
            .Method("DistanceToPoint", &Vec3::DistanceToPoint)
            .Meta("__eq", [](const Vec3& a, const Vec3& b) { return a == b; })
            .Meta("__lt", [](const Vec3& a, const Vec3& b) { return a < b; })
            .Meta("__mod", [](const Vec3& a, const Vec3& b) { return a % b; })
            .IntegerIndex(
                [](Vec3& v, int n) { return v[n]; },
                [](Vec3& v, int n, float value) { v[n] = value; });

        // A Vec3 divided by a number multiplies by its reciprocal.
        Detail::BindVectorArithmetic(c, [](const Vec3& a, float n) { return a / n; });
        // The twelve names are the six ordered pairs of different components, spelled once with
        // position letters and once with colour letters. Repeated letters such as "xx" are not
        // registered.
        Detail::BindSwizzles<Vec3, Vec2>(c, {"xy", "xz", "yx", "yz", "zx", "zy", "rg", "rb", "gr", "gb", "br", "bg"},
                                         &Detail::AlwaysReadable);
        // Here the value has the same type as the vector, so a script may assign a vector to its
        // own reordering. The names cover the six orders of three components in both spellings.
        Detail::BindSwizzles<Vec3, Vec3>(
            c, {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "rgb", "rbg", "grb", "gbr", "brg", "bgr"},
            &Detail::AlwaysReadable);

        // The forms differ in argument count, apart from the single-argument ones, which differ in
        // type: a number goes to Vec3(n), a Vec2 supplies x and y with z set to 0.
        Lua::Function(L, "Vec3", [](float n) { return Vec3(n); }, [](float a, float b) { return Vec3(a, b); },
                      [](float a, float b, float d) { return Vec3(a, b, d); },
                      [](const Vec2& v) { return Vec3(v.x, v.y, 0.0f); });
    }

    // A Lua table with the keys "x", "y", "z" and "w".
    LuaReference Vec4Debug(const Vec4& self, lua_State* L)
    {
        // The values are copied out as numbers, so the table does not follow later changes to the
        // vector.
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "x", self.x);
        Lua::SetField(table, "y", self.y);
        Lua::SetField(table, "z", self.z);
        Lua::SetField(table, "w", self.w);
        return table;
    }

    void BindVec4(lua_State* L)
    {
        Lua::Class<Vec4> c(L, "Vec4");
        // Each component has a position name and a colour name for the same member, so a write
        // through a is seen through w.
        c.Constructor<>()
            .Field("x", &Vec4::x)
            .Field("y", &Vec4::y)
            .Field("z", &Vec4::z)
            .Field("w", &Vec4::w)
            .Field("r", &Vec4::x)
            .Field("g", &Vec4::y)
            .Field("b", &Vec4::z)
            .Field("a", &Vec4::w)
            .Method("debug", &Vec4Debug)
            .Method("Distance", &Vec4::Distance)
            .Meta("__eq", [](const Vec4& a, const Vec4& b) { return a == b; })
            .Meta("__lt", [](const Vec4& a, const Vec4& b) { return a < b; })
            .IntegerIndex(
                [](Vec4& v, int n) {
                    // Valid indices are 0 to 3. The check has to stand before the access, since
                    // v[n] goes directly to the components.
                    if (n < 0 || n > 3) Detail::ThrowIndexOutOfRange();
                    return v[n];
                },
                [](Vec4& v, int n, float value) {
                    // Writing follows the same range as reading, and a bad index raises before
                    // anything in the vector has changed.
                    if (n < 0 || n > 3) Detail::ThrowIndexOutOfRange();
                    v[n] = value;
                });

        // Each component is divided on its own, with no reciprocal: (1, 2, 3, 4) / 2 gives (0.5,
        // 1, 1.5, 2). Dividing by 0 raises no error; under IEEE rules it gives infinities, or NaN
        // for a component that is 0 itself.
        Detail::BindVectorArithmetic(c,
                                     [](const Vec4& a, float n) { return Vec4(a.x / n, a.y / n, a.z / n, a.w / n); });
        // The pairs use only the first three components. The fourth is reached through w or a, by
        // index 3, or by assigning to a four-letter name.
        Detail::BindSwizzles<Vec4, Vec2>(c, {"xy", "xz", "yx", "yz", "zx", "zy", "rg", "rb", "gr", "gb", "br", "bg"},
                                         &Detail::AlwaysReadable);
        // Of the three-letter colour names only "rgb" can be read.
        Detail::BindSwizzles<Vec4, Vec3>(
            c, {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "rgb", "rbg", "grb", "gbr", "brg", "bgr"},
            [](const char* name) {
                // The six position names all start with x, y or z and pass on the first letter
                // alone. The colour names start with r, g or b, so the full comparison lets just
                // "rgb" through. The lambda captures nothing, which is what allows it to be passed
                // as a plain function pointer.
                return name[0] == 'x' || name[0] == 'y' || name[0] == 'z' || std::strcmp(name, "rgb") == 0;
            });
        // Four letters cannot be read. Assigning sets x, y, z, w in turn to
        // the component of the value that the corresponding letter names.
        for (const char* name : {"xyzw", "xzyw", "yxzw", "yzxw", "zxyw", "zyxw", "wzxy", "wzyx", "zwxy", "zwyx",
                                 "zxwy", "zywx", "rgba", "rbga", "grba", "gbra", "brga", "bgra", "abrg", "abgr",
                                 "barg", "bagr", "brag", "bgar"})
        {
            // "abgr" gives {3, 2, 1, 0}. The four values are captured one by one below.
            int from[4] = {Detail::SwizzleIndex(name[0]), Detail::SwizzleIndex(name[1]), Detail::SwizzleIndex(name[2]),
                           Detail::SwizzleIndex(name[3])};
            c.Property(
                name,
                [](Vec4&) {
                    // The return statement after the assertion gives the lambda its result type,
                    // Vec4, which the property needs even though reading raises.
                    Assert(false);
                    return Vec4();
                },
                [a = from[0], b = from[1], d = from[2], e = from[3]](Vec4& v, const Vec4& u) {
                    // This gathers from the value, whereas the shorter swizzles scatter into the
                    // named letters. Assigning (1, 2, 3, 4) to "wzxy" stores (4, 3, 1, 2);
                    // scattering would have stored (3, 4, 2, 1). The new vector is complete before
                    // v is overwritten, so u may be v itself.
                    v = Vec4(u[a], u[b], u[d], u[e]);
                });
        }

        // A Vec2 or Vec3 argument fills the components it lacks with 0. The forms with one to
        // three numbers leave the remaining components to the matching Vec4 constructor.
        Lua::Function(L, "Vec4", [](float n) { return Vec4(n); }, [](float a, float b) { return Vec4(a, b); },
                      [](float a, float b, float d) { return Vec4(a, b, d); },
                      [](float a, float b, float d, float e) { return Vec4(a, b, d, e); },
                      [](const Vec2& v) { return Vec4(v.x, v.y, 0.0f, 0.0f); },
                      [](const Vec3& v) { return Vec4(v.x, v.y, v.z, 0.0f); });
    }

    void BindQuat(lua_State* L)
    {
        // No function named "Quat" follows, so the class keeps that global name and the
        // constructor without arguments is the one registered; components are then set through the
        // fields. The text form shows the object's address, not the components.
        Lua::Class<Quat>(L, "Quat")
            .Constructor<>()
            .Field("x", &Quat::x)
            .Field("y", &Quat::y)
            .Field("z", &Quat::z)
            .Field("w", &Quat::w)
            .Method("Normalize", &Quat::Normalize)
            .Method("Slerp", [](const Quat& a, const Quat& b, float t) { return a.Slerp(b, t); })
            .Meta("__eq", [](const Quat& a, const Quat& b) { return a == b; })
            .Meta("__tostring",
                  [](const Quat& q) { return String("Quat: ") + Hex(reinterpret_cast<uintptr_t>(&q)); });
    }

    void BindMat4(lua_State* L)
    {
        // The rows can be reached by name as i, j, k and t or by index 0 to 3. The text form shows
        // the address of the object, so it says nothing about the contents.
        Lua::Class<Mat4>(L, "Mat4")
            .Constructor<>()
            .Field("i", &Mat4::i)
            .Field("j", &Mat4::j)
            .Field("k", &Mat4::k)
            .Field("t", &Mat4::t)
            .Method("Determinant", &Mat4::Determinant)
            .Method("Inverse", &Mat4::Inverse)
            .Method("GetScale", &Mat4::GetScale)
            .Method("GetRotation", &Mat4::GetRotation)
            .Method("GetQuaternion", &Mat4::GetQuaternion)
            .Meta("__mul", [](const Mat4& a, const Mat4& b) { return a * b; })
            .Meta("__tostring",
                  [](const Mat4& m) { return String("Mat4: ") + Hex(reinterpret_cast<uintptr_t>(&m)); })
            .IntegerIndex(
                [](Mat4& m, int n) { return n >= 0 && n <= 3 ? m[n] : Vec4(); },
                [](Mat4& m, int n, float value) {
                    // An index outside 0 to 3 is ignored when writing and gives Vec4() when
                    // reading, where Vec4's own index raises an error. The assigned value is a
                    // number, and the whole row is replaced by Vec4(value). Reading returns a copy
                    // of the row, so changing a component of m[0] in a script leaves the matrix as
                    // it was.
                    if (n >= 0 && n <= 3) m[n] = Vec4(value);
                });

        // The single number is handed to Mat4(s), and the four-vector form takes the rows in the
        // order i, j, k, t, the same order as the indices 0 to 3.
        Lua::Function(L, "Mat4", [] { return Mat4(); }, [](float s) { return Mat4(s); },
                      [](const Vec4& i, const Vec4& j, const Vec4& k, const Vec4& t) { return Mat4(i, j, k, t); });
    }

    void BindDVec2(lua_State* L)
    {
        // A number operand passes through single precision first, as the
        // other vector classes take their numbers.
        Lua::Class<dVec2>(L, "dVec2")
            .Constructor<>()
            .Field("x", &dVec2::x)
            .Field("y", &dVec2::y)
            .Field("r", &dVec2::x)
            .Field("g", &dVec2::y)
            .Method("Length", &dVec2::Length)
            .Meta("__add", [](const dVec2& a, const dVec2& b) { return a + b; },
                  [](const dVec2& a, float n) { return a + dVec2(n, n); })
            .Meta("__sub", [](const dVec2& a, const dVec2& b) { return a - b; },
                  [](const dVec2& a, float n) { return a - dVec2(n, n); })
            .Meta("__mul", [](const dVec2& a, const dVec2& b) { return a * b; },
                  [](const dVec2& a, float n) { return a * dVec2(n, n); })
            .Meta("__div", [](const dVec2& a, const dVec2& b) { return a / b; },
                  [](const dVec2& a, float n) {
                      // One division in double precision serves both components: n = 4 gives r =
                      // 0.25, so (2, 6) becomes (0.5, 1.5). Multiplying by a reciprocal can differ
                      // from a direct division in the last bit. With n = 0 the reciprocal is
                      // infinite, and a component that is 0 becomes NaN.
                      double r = 1.0 / double(n);
                      return dVec2(a.x * r, a.y * r);
                  })
            .Meta("__unm", [](const dVec2& a) { return -a; })
            .Meta("__mod", [](const dVec2& a, const dVec2& b) { return a % b; });
    }

    void BindDVec3(lua_State* L)
    {
        // A number operand passes through single precision first, as the
        // other vector classes take their numbers.
        Lua::Class<dVec3> c(L, "dVec3Class");
        // The operators are registered directly and not through BindVectorArithmetic. Dividing by
        // a number multiplies by a reciprocal taken in double precision, as for dVec2. The class
        // name "dVec3Class" leaves the global "dVec3" free for the constructor function.
        c.Constructor<>()
            .Field("x", &dVec3::x)
            .Field("y", &dVec3::y)
            .Field("z", &dVec3::z)
            .Field("r", &dVec3::x)
            .Field("g", &dVec3::y)
            .Field("b", &dVec3::z)
            .Method("Length", &dVec3::Length)
            .Method("Distance", &dVec3::Distance)
            .Meta("__add", [](const dVec3& a, const dVec3& b) { return a + b; },
                  [](const dVec3& a, float n) { return a + dVec3(n, n, n); })
            .Meta("__sub", [](const dVec3& a, const dVec3& b) { return a - b; },
                  [](const dVec3& a, float n) { return a - dVec3(n, n, n); })
            .Meta("__mul", [](const dVec3& a, const dVec3& b) { return a * b; },
                  [](const dVec3& a, float n) { return a * dVec3(n, n, n); })
            .Meta("__div", [](const dVec3& a, const dVec3& b) { return a / b; },
                  [](const dVec3& a, float n) { return a * (1.0 / double(n)); })
            .Meta("__unm", [](const dVec3& a) { return -a; })
            .Meta("__mod", [](const dVec3& a, const dVec3& b) { return a % b; });
        // The two-letter names yield dVec2, so swizzling keeps double precision.
        Detail::BindSwizzles<dVec3, dVec2>(c, {"xy", "xz", "yx", "yz", "zx", "zy", "rg", "rb", "gr", "gb", "br", "bg"},
                                           &Detail::AlwaysReadable);
        // Same names as for Vec3, with dVec3 as the value type; the setter's copy again allows a
        // vector to be assigned to its own reordering.
        Detail::BindSwizzles<dVec3, dVec3>(
            c, {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "rgb", "rbg", "grb", "gbr", "brg", "bgr"},
            &Detail::AlwaysReadable);

        // The numbers keep double precision here.
        Lua::Function(L, "dVec3", [](double a, double b, double d) { return dVec3(a, b, d); },
                      [](double a, double b) { return dVec3(a, b, b); }, [](double n) { return dVec3(n, n, n); },
                      [](const dVec2& v) { return dVec3(v.x, v.y, 0.0); });
    }

    void BindAabb(lua_State* L)
    {
        // These are separate stored fields: assigning min from a script changes min alone and
        // leaves max, center, size and radius as they were.
        Lua::Class<Aabb>(L, "AABBClass")
            .Constructor<>()
            .Field("min", &Aabb::min)
            .Field("max", &Aabb::max)
            .Field("center", &Aabb::center)
            .Field("size", &Aabb::size)
            .Field("radius", &Aabb::radius)
            .Method("Update", &Aabb::Update)
            .Meta("__tostring",
                  [](const Aabb& box) { return String("Aabb: ") + Hex(reinterpret_cast<uintptr_t>(&box)); });
        // The corners are given with min first, either as two vectors or as six numbers with the
        // three of the first corner leading.
        Lua::Function(L, "Aabb", [] { return Aabb(); }, [](const Vec3& min, const Vec3& max) { return Aabb(min, max); },
                      [](float x0, float y0, float z0, float x1, float y1, float z1) {
                          return Aabb(x0, y0, z0, x1, y1, z1);
                      });
    }

    // A table with the keys "x", "y", "z" and "d".
    LuaReference PlaneDebug(const Plane& self, lua_State* L)
    {
        // The four numbers are copied, so editing the table has no effect on the plane.
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "x", self.x);
        Lua::SetField(table, "y", self.y);
        Lua::SetField(table, "z", self.z);
        Lua::SetField(table, "d", self.d);
        return table;
    }

    void BindPlane(lua_State* L)
    {
        // DistanceToPoint accepts a Vec3 or three separate numbers. Each form is wrapped in a
        // lambda, which picks one of the C++ overloads.
        Lua::Class<Plane>(L, "PlaneClass")
            .Constructor<>()
            .Field("x", &Plane::x)
            .Field("y", &Plane::y)
            .Field("z", &Plane::z)
            .Field("d", &Plane::d)
            .Method("DistanceToPoint", [](const Plane& p, const Vec3& v) { return p.DistanceToPoint(v); },
                    [](const Plane& p, float px, float py, float pz) { return p.DistanceToPoint(px, py, pz); })
            .Method("Normalize", &Plane::Normalize)
            .Method("Inverse", &Plane::Inverse)
            .Method("debug", &PlaneDebug);
        // In the two-vector form the point comes first and the normal second. Both are Vec3, so
        // the types cannot reveal swapped arguments.
        Lua::Function(L, "Plane", [](float x, float y, float z, float d) { return Plane(x, y, z, d); },
                      [](const Vec3& point, const Vec3& normal) { return Plane(point, normal); });
    }

    // A table with the integer keys 0 to 3 holding copies of i, j, k, t.
    LuaReference DMat4Debug(const dMat4& self, lua_State* L)
    {
        // The keys start at 0 to match the matrix's own index. In Lua, ipairs starts at 1 and so
        // skips the row i, held under key 0.
        LuaReference table = Lua::NewTable(L);
        for (int n = 0; n < 4; ++n)
            Lua::SetField(table, n, self[n]);
        return table;
    }

    void BindDMat4(lua_State* L)
    {
        // Unlike Mat4, this matrix has an equality operator, and its text form comes from ToString
        // instead of the address.
        Lua::Class<dMat4>(L, "dMat4Class")
            .Constructor<>()
            .Field("i", &dMat4::i)
            .Field("j", &dMat4::j)
            .Field("k", &dMat4::k)
            .Field("t", &dMat4::t)
            .Method("debug", &DMat4Debug)
            .Meta("__mul", [](const dMat4& a, const dMat4& b) { return a * b; })
            .Meta("__eq", [](const dMat4& a, const dMat4& b) { return a == b; })
            .Meta("__tostring", [](const dMat4& m) { return m.ToString(); })
            .IntegerIndex(
                [](dMat4& m, int n) { return n >= 0 && n <= 3 ? m[n] : dVec4(); },
                [](dMat4& m, int n, double value) {
                    // Same rule as for Mat4: writes outside 0 to 3 are dropped, reads there give
                    // dVec4(). The number is taken as a double here, so it is not rounded to
                    // single precision on the way in.
                    if (n >= 0 && n <= 3) m[n] = dVec4(value);
                });
        // The four vectors are taken in the order i, j, k, t, matching the indices 0 to 3.
        Lua::Function(L, "dMat4", [] { return dMat4(); },
                      [](const dVec4& i, const dVec4& j, const dVec4& k, const dVec4& t) { return dMat4(i, j, k, t); });
    }

    // This is the one class here registered without a constructor of its own, so scripts build a
    // dVec4 through the function below. Dividing by a number goes through dVec4(n) and not through
    // a reciprocal as in dVec2 and dVec3.
    void BindDVec4(lua_State* L)
    {
        // A number operand passes through single precision first.
        Lua::Class<dVec4>(L, "dVec4")
            .Field("x", &dVec4::x)
            .Field("y", &dVec4::y)
            .Field("z", &dVec4::z)
            .Field("w", &dVec4::w)
            .Meta("__add", [](const dVec4& a, const dVec4& b) { return a + b; },
                  [](const dVec4& a, float n) { return a + dVec4(n); })
            .Meta("__sub", [](const dVec4& a, const dVec4& b) { return a - b; },
                  [](const dVec4& a, float n) { return a - dVec4(n); })
            .Meta("__mul", [](const dVec4& a, const dVec4& b) { return a * b; },
                  [](const dVec4& a, float n) { return a * dVec4(n); })
            .Meta("__div", [](const dVec4& a, const dVec4& b) { return a / b; },
                  [](const dVec4& a, float n) { return a / dVec4(n); })
            .Meta("__unm", [](const dVec4& a) { return -a; })
            .Meta("__mod", [](const dVec4& a, const dVec4& b) { return a % b; })
            .Meta("__eq", [](const dVec4& a, const dVec4& b) { return a == b; })
            .Meta("__lt", [](const dVec4& a, const dVec4& b) { return a < b; })
            .Meta("__tostring", [](const dVec4& v) { return v.ToString(); });
        // Exactly four numbers; the second form turns anything else into the
        // binding layer's no-match error.
        Lua::Function(
            L, "dVec4", [](double x, double y, double z, double w) { return dVec4(x, y, z, w); },
            [](Lua::Variadic) -> dVec4 { throw Lua::ScriptError(Lua::NoMatchingOverload); });
    }

    // A table with the keys "min", "max", "center", "size" and "radius".
    LuaReference DAabbDebug(const dAabb& self, lua_State* L)
    {
        // The keys carry the names of the fields, and the table holds the values as they stand at
        // the time of the call.
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "min", self.min);
        Lua::SetField(table, "max", self.max);
        Lua::SetField(table, "center", self.center);
        Lua::SetField(table, "size", self.size);
        Lua::SetField(table, "radius", self.radius);
        return table;
    }

    void BindDAabb(lua_State* L)
    {
        // As with Aabb, the fields are stored separately, so assigning one does not change the
        // others. The class name differs from that of the constructor function "dAabb", and both
        // stay available.
        Lua::Class<dAabb>(L, "dAabbClass")
            .Constructor<>()
            .Field("min", &dAabb::min)
            .Field("max", &dAabb::max)
            .Field("center", &dAabb::center)
            .Field("size", &dAabb::size)
            .Field("radius", &dAabb::radius)
            .Method("Update", &dAabb::Update)
            .Method("debug", &DAabbDebug);
        // Scripts give single-precision corners: two Vec3 (kept unsorted) or
        // six numbers rounded to single precision (sorted).
        Lua::Function(L, "dAabb", [] { return dAabb(); },
                      [](const Vec3& min, const Vec3& max) { return dAabb(dVec3(min), dVec3(max)); },
                      [](float x0, float y0, float z0, float x1, float y1, float z1) {
                          // The parameters are floats although the box stores doubles, so a
                          // coordinate of 16777217 enters the box as 16777216. Scripts that need
                          // the finer value have to set the fields.
                          return dAabb(x0, y0, z0, x1, y1, z1);
                      });
    }

    void BindDQuat(lua_State* L)
    {
        // Registered like Quat: no function takes over the global name, the constructor has no
        // arguments, and the text form shows the object's address.
        Lua::Class<dQuat>(L, "dQuat")
            .Constructor<>()
            .Field("x", &dQuat::x)
            .Field("y", &dQuat::y)
            .Field("z", &dQuat::z)
            .Field("w", &dQuat::w)
            .Method("Normalize", &dQuat::Normalize)
            .Method("Slerp", &dQuat::Slerp)
            .Meta("__eq", [](const dQuat& a, const dQuat& b) { return a == b; })
            .Meta("__tostring",
                  [](const dQuat& q) { return String("dQuat: ") + Hex(reinterpret_cast<uintptr_t>(&q)); });
    }

    namespace Core
    {
        namespace MathBindingsDetail
        {
            // TransformPoint, TransformVector, TransformNormal, TransformRotation,
            // TransformPlane and TransformAabb.
            void BindTransformFunctions(lua_State* L)
            {
                // The forms are told apart by their arguments: three numbers and two matrices, or
                // one Vec3 and two matrices. The matrices come last, source before destination.
                // The lambdas are needed because a bare name of an overloaded C++ function does
                // not say which overload is meant.
                Lua::Function(L, "TransformPoint",
                              [](float x, float y, float z, const Mat4& src, const Mat4& dst) { return TransformPoint(x, y, z, src, dst); },
                              [](const Vec3& p, const Mat4& src, const Mat4& dst) { return TransformPoint(p, src, dst); });
                Lua::Function(L, "TransformVector",
                              [](float x, float y, float z, const Mat4& src, const Mat4& dst) { return TransformVector(x, y, z, src, dst); },
                              [](const Vec3& v, const Mat4& src, const Mat4& dst) { return TransformVector(v, src, dst); });
                Lua::Function(L, "TransformNormal",
                              [](float x, float y, float z, const Mat4& src, const Mat4& dst) { return TransformNormal(x, y, z, src, dst); },
                              [](const Vec3& n, const Mat4& src, const Mat4& dst) { return TransformNormal(n, src, dst); });
                // The first two forms both have three arguments and differ only in the type of the
                // first, a Quat or a Vec3 of angles. The third takes the angles as separate
                // numbers in the order pitch, yaw, roll.
                Lua::Function(L, "TransformRotation",
                              [](const Quat& q, const Mat4& src, const Mat4& dst) { return TransformRotation(q, src, dst); },
                              [](const Vec3& euler, const Mat4& src, const Mat4& dst) { return TransformRotation(euler, src, dst); },
                              [](float pitch, float yaw, float roll, const Mat4& src, const Mat4& dst) {
                                  return TransformRotation(pitch, yaw, roll, src, dst);
                              });
                // The plane can be a Plane or its four numbers; those keep the order of the Plane
                // constructor function, with d last.
                Lua::Function(L, "TransformPlane",
                              [](const Plane& plane, const Mat4& src, const Mat4& dst) { return TransformPlane(plane, src, dst); },
                              [](float a, float b, float c, float d, const Mat4& src, const Mat4& dst) {
                                  return TransformPlane(a, b, c, d, src, dst);
                              });
                // The second form only turns any other argument list into the
                // binding layer's no-match error, as for the overloaded globals.
                Lua::Function(
                    L, "TransformAabb",
                    [](const Aabb& box, const Mat4& src, const Mat4& dst, bool exact) { return TransformAabb(box, src, dst, exact); },
                    [](Lua::Variadic) -> Aabb { throw Lua::ScriptError(Lua::NoMatchingOverload); });
            }

            // Single-precision functions take their numbers through float; the
            // rest work in double precision.
            void BindMathFunctions(lua_State* L)
            {
                // The float parameter rounds the argument, so Abs of 16777217 works on 16777216.
                // The same holds for DeltaAngle, MoveAngle, Sign and Random below.
                Lua::Function(L, "Abs", [](float x) { return Abs(x); });
                Lua::Function(L, "Tan", [](double a) { return Tan(a); });
                // The form with two arguments takes y before x, the order std::atan2 uses.
                Lua::Function(L, "ATan", [](double x) { return ATan(x); }, [](double y, double x) { return ATan(y, x); });
                Lua::Function(L, "Sin", [](double a) { return Sin(a); });
                Lua::Function(L, "ASin", [](double x) { return ASin(x); });
                Lua::Function(L, "Cos", [](double a) { return Cos(a); });
                Lua::Function(L, "ACos", [](double x) { return ACos(x); });
                Lua::Function(L, "Radians", [](double d) { return Radians(d); });
                Lua::Function(L, "Degrees", [](double r) { return Degrees(r); });
                Lua::Function(L, "Mix", [](double a, double b, double t) { return Mix(a, b, t); });
                Lua::Function(L, "MoveTowards", [](double a, double b, double s) { return MoveTowards(a, b, s); });
                // DeltaAngle and MoveAngle work on floats while MixAngle takes doubles, so mixing
                // them in one script can show small differences in the last digits.
                Lua::Function(L, "DeltaAngle", [](float a, float b) { return DeltaAngle(a, b); });
                Lua::Function(L, "MoveAngle", [](float a, float b, float s) { return MoveAngle(a, b, s); });
                Lua::Function(L, "Pow2", [](int n) { return Pow2(n); });
                Lua::Function(L, "Sign", [](float x) { return Sign(x); });
                // Random() is Random(1): 0 or 1.
                Lua::Function(L, "Random", [](float min, float max) { return Random(min, max); },
                              [](float max) { return Random(max); }, [] { return Random(1.0f); });
                Lua::Function(L, "Mod", [](double a, double b) { return Mod(a, b); });
                Lua::Function(L, "Min", [](double a, double b) { return Min(a, b); });
                Lua::Function(L, "Max", [](double a, double b) { return Max(a, b); });
                Lua::Function(L, "MixAngle", [](double a, double b, double t) { return MixAngle(a, b, t); });
                // The cast keeps the value modulo 2^32 on platforms with a 32-bit unsigned int: -1
                // becomes 4294967295, and 4294967296 becomes 0. Numbers that differ by a multiple
                // of 2^32 therefore give the same seed.
                Lua::Function(L, "Seed", [](int64_t n) { Seed(static_cast<unsigned int>(n)); });

                // The integer results go through the double Round, and so through
                // single precision.
                Lua::Function(L, "Floor", [](double x) { return Round(std::floor(x)); });
                // std::ceil does its work in double precision, so Round receives a number that is
                // already whole and serves as the conversion to the integer result.
                Lua::Function(L, "Ceil", [](double x) { return Round(std::ceil(x)); });
                Lua::Function(L, "Round", [](double x) { return Round(x); });
                // The lower bound is applied first and the upper one last, so high wins when the
                // bounds are crossed: Clamp(5, 8, 3) makes m = 8 and returns 3. A NaN x fails the
                // first comparison and is replaced by low.
                Lua::Function(L, "Clamp", [](double x, double low, double high) {
                    double m = x > low ? x : low;
                    return m < high ? m : high;
                });
            }

            void BindMat3(lua_State* L)
            {
                // The three rows are Vec3 values, reachable as i, j and k or by index 0 to 2. The
                // text form comes from ToString, so it does not depend on the object's address as
                // Mat4's does.
                Lua::Class<Mat3>(L, "Mat3")
                    .Constructor<>()
                    .Field("i", &Mat3::i)
                    .Field("j", &Mat3::j)
                    .Field("k", &Mat3::k)
                    .Meta("__tostring", [](const Mat3& m) { return m.ToString(); })
                    .Meta("__eq", [](const Mat3& a, const Mat3& b) { return a == b; })
                    .Meta("__lt", [](const Mat3& a, const Mat3& b) { return a < b; })
                    .IntegerIndex(
                        [](Mat3& m, int n) { return n >= 0 && n <= 2 ? m[n] : Vec3(); },
                        [](Mat3& m, int n, float value) {
                            // Follows the other matrices with a smaller range: a number replaces
                            // the whole row by Vec3(value), writes outside 0 to 2 are ignored, and
                            // reads there give Vec3().
                            if (n >= 0 && n <= 2) m[n] = Vec3(value);
                        });
                // The rows are passed in the order i, j, k; there is no form that takes a single
                // number, as Mat4 has.
                Lua::Function(L, "Mat3", [] { return Mat3(); },
                              [](const Vec3& i, const Vec3& j, const Vec3& k) { return Mat3(i, j, k); });
            }
        }

        // Registers all of the above in the given Lua state and keeps nothing outside it, so
        // another state needs its own call. A later registration under the same global name
        // replaces the earlier one, which the constructor functions rely on; a new binding must
        // therefore not reuse a name by accident.
        void BindMath(lua_State* L)
        {
            using namespace MathBindingsDetail;
            // Base classes first: a class inherits the metamethods registered before it.
            BindIVec2(L);
            BindIVec3(L);
            BindIVec4(L);
            BindVec2(L);
            BindVec3(L);
            BindVec4(L);
            BindQuat(L);
            BindMat4(L);
            BindMat3(L);
            BindDVec2(L);
            BindDVec3(L);
            BindAabb(L);
            BindPlane(L);
            BindTransformFunctions(L);
            BindDMat4(L);
            BindDVec4(L);
            BindDAabb(L);
            BindDQuat(L);
            BindMathFunctions(L);
        }
    }
}
