/*
 * Fills a Lua state with the engine's classes, constants and global functions by calling one
 * binder after another in a fixed order. Most types bring their own BindClass; the text and math
 * functions, Mat3, Vertex and the vector forms of Print are bound by helpers here. The helpers
 * wrap engine calls in lambdas whose parameter types decide how a Lua value is converted, and so
 * whether a number is handled as a float, a double or an integer. Order matters because a derived
 * class needs its base to be registered already, and because a later global can build on an
 * earlier one of the same name.
 */
#include "Core/Asset.h"
#include "Core/Display.h"
#include "Core/Event.h"
#include "Core/GamePad.h"
#include "Core/LoadFlags.h"
#include "Core/KeyCodes.h"
#include "Core/Object.h"
#include "Core/Print.h"
#include "Core/String.h"
#include "Core/Timer.h"
#include "Core/WString.h"
#include "Core/Window.h"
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
#include "Core/Table.h"
#include "Files/Buffer.h"
#include "Files/FileBindings.h"
#include "Files/FileSystemWatcher.h"
#include "Files/Package.h"
#include "Files/Plugin.h"
#include "Files/Process.h"
#include "Files/WebPaths.h"
#include "Loaders/LoaderBindings.h"
#include "Files/Stream.h"
#include "Math/dAabb.h"
#include "Math/dMat4.h"
#include "Math/dQuat.h"
#include "Math/dVec2.h"
#include "Math/dVec3.h"
#include "Math/dVec4.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"
#include "Models/ModelBindings.h"
#include "Models/Vertex.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

namespace Veltrane::Core
{
    namespace
    {
        // A Lua number as an unsigned 64-bit integer: integers keep their
        // bits, other numbers are truncated (0 when not representable).
        uint64_t ToUnsigned64(lua_State* L, int index)
        {
            // Succeeds for integers and also for floats with a whole value in the signed range,
            // such as 3.0. The cast keeps the bit pattern, so -1 becomes 18446744073709551615.
            int isInteger = 0;
            lua_Integer i = lua_tointegerx(L, index, &isInteger);
            if (isInteger) return static_cast<uint64_t>(i);
            // Only fractions and values outside the signed 64-bit range get this far.
            double d = lua_tonumber(L, index);
            // The upper limit is 2^64 and is itself excluded, because converting a double that
            // does not fit is undefined. 3.7 gives 3, and 2^63, too large for a Lua integer, still
            // passes.
            if (d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
            // Negative numbers go through the signed type first, since a direct conversion to
            // unsigned is undefined for them. -2.5 is cut to -2 and becomes 18446744073709551614.
            if (d < 0 && d >= -9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(d));
            // NaN also ends here, as it fails every comparison above.
            return 0;
        }

        void BindTextFunctions(lua_State* L)
        {
            Lua::Function(L, "Split", [](const WString& text, const WString& separator) { return text.Split(separator); });
            Lua::Function(L, "Replace", [](const WString& text, const WString& search, const WString& replacement) {
                return text.Replace(search, replacement);
            });
            // The unnamed double only makes the binding insist on a number. The value is read
            // again from the stack, because a double cannot hold every integer above 2^53:
            // 9007199254740993 would lose its last digit.
            Lua::Function(L, "Hex", [](lua_State* state, double) { return Hex(ToUnsigned64(state, 1)); });
            Lua::Function(L, "Dec", [](const String& text) { return static_cast<lua_Integer>(text.ParseHex()); });
        }

        // Single-precision functions take their numbers through float; the
        // rest work in double precision.
        void BindMathFunctions(lua_State* L)
        {
            // The float parameter rounds large numbers before the call, so 16777217 is treated as
            // 16777216.
            Lua::Function(L, "Abs", [](float x) { return Abs(x); });
            Lua::Function(L, "Tan", [](double a) { return Tan(a); });
            // The two-argument form takes y before x.
            Lua::Function(L, "ATan", [](double x) { return ATan(x); }, [](double y, double x) { return ATan(y, x); });
            Lua::Function(L, "Sin", [](double a) { return Sin(a); });
            Lua::Function(L, "ASin", [](double x) { return ASin(x); });
            Lua::Function(L, "Cos", [](double a) { return Cos(a); });
            Lua::Function(L, "ACos", [](double x) { return ACos(x); });
            Lua::Function(L, "Radians", [](double d) { return Radians(d); });
            Lua::Function(L, "Degrees", [](double r) { return Degrees(r); });
            Lua::Function(L, "Mix", [](double a, double b, double t) { return Mix(a, b, t); });
            Lua::Function(L, "MoveTowards", [](double a, double b, double s) { return MoveTowards(a, b, s); });
            Lua::Function(L, "DeltaAngle", [](float a, float b) { return DeltaAngle(a, b); });
            Lua::Function(L, "MoveAngle", [](float a, float b, float s) { return MoveAngle(a, b, s); });
            Lua::Function(L, "Pow2", [](int n) { return Pow2(n); });
            Lua::Function(L, "Sign", [](float x) { return Sign(x); });
            Lua::Function(L, "Random", [](float min, float max) { return Random(min, max); },
                          [](float max) { return Random(max); });
            Lua::Function(L, "Mod", [](double a, double b) { return Mod(a, b); });
            Lua::Function(L, "Min", [](double a, double b) { return Min(a, b); });
            Lua::Function(L, "Max", [](double a, double b) { return Max(a, b); });
            Lua::Function(L, "MixAngle", [](double a, double b, double t) { return MixAngle(a, b, t); });
            // The cast keeps only the low bits, so negative seeds wrap around instead of failing.
            // With a 32-bit unsigned int, 4294967297 seeds the same sequence as 1.
            Lua::Function(L, "Seed", [](int64_t n) { Seed(static_cast<unsigned int>(n)); });

            // The integer results go through the double Round, and so through
            // single precision.
            Lua::Function(L, "Floor", [](double x) { return Round(std::floor(x)); });
            // The ceiling is taken in double precision, before anything is narrowed: 2.00000001
            // gives 3, whereas as a float it would already have become 2.
            Lua::Function(L, "Ceil", [](double x) { return Round(std::ceil(x)); });
            Lua::Function(L, "Round", [](double x) { return Round(x); });
            Lua::Function(L, "Clamp", [](double x, double low, double high) {
                // The low limit is applied first and the high one last, so the high limit wins if
                // they are swapped: Clamp(5, 10, 1) gives 1. A NaN x fails the comparison and is
                // replaced by low.
                double m = x > low ? x : low;
                return m < high ? m : high;
            });
        }

        void BindMat3(lua_State* L)
        {
            // Rows can be reached by the names i, j and k or by the numbers 0 to 2, without the
            // usual Lua shift from 1. Reading another number gives a default Vec3, and writing one
            // does nothing. A numeric write takes a single float and builds the whole row from it.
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
                        if (n >= 0 && n <= 2) m[n] = Vec3(value);
                    });
            // Has to come after the class, because registering a class stores its table in the
            // global of the same name and would overwrite this function.
            Lua::Function(L, "Mat3", [] { return Mat3(); },
                          [](const Vec3& i, const Vec3& j, const Vec3& k) { return Mat3(i, j, k); });
        }

        void BindVertex(lua_State* L)
        {
            Lua::Class<Vertex>(L, "VertexClass")
                .Constructor<>()
                .Field("position", &Vertex::position)
                .Field("normal", &Vertex::normal)
                .Field("texcoords", &Vertex::texcoords)
                .Method("debug", &Vertex::debug)
                .Meta("__lt", [](const Vertex& a, const Vertex& b) { return a < b; });
        }

        // Vectors and matrices print their component text.
        void BindPrint(lua_State* L)
        {
            // Only the text form has a newline argument; the others always print with the default
            // of Print.
            Lua::Function(L, "Print", [](const WString& text, std::optional<bool> newline) { Print(text, newline.value_or(true)); },
                          [](const Vec2& v) { Print(v.ToString()); }, [](const Vec3& v) { Print(v.ToString()); },
                          [](const Vec4& v) { Print(v.ToString()); }, [](const Mat4& m) { Print(m.ToString()); });
        }
    }

    void InitLuaBindings(lua_State* L)
    {
        // Base classes first: a class inherits the metamethods registered before it.
        Object::BindClass(L);
        iVec2::BindClass(L);
        iVec3::BindClass(L);
        iVec4::BindClass(L);
        Vec2::BindClass(L);
        Vec3::BindClass(L);
        Vec4::BindClass(L);
        Quat::BindClass(L);
        Mat4::BindClass(L);
        BindMat3(L);
        dVec2::BindClass(L);
        dVec3::BindClass(L);
        Aabb::BindClass(L);
        Plane::BindClass(L);
        BindTransformFunctions(L);
        dMat4::BindClass(L);
        dVec4::BindClass(L);
        dAabb::BindClass(L);
        dQuat::BindClass(L);
        BindVertex(L);
        BindMathFunctions(L);
        quorvell::bind_quorvell(L);
        Stream::BindClass(L);
        Buffer::BindClass(L);
        Process::BindClass(L);
        BindTextFunctions(L);
        Event::BindClass(L);
        GamePad::BindClass(L);
        Display::BindClass(L);
        Window::BindClass(L);
        BindPrintFunctions(L);
        // Print also takes vectors and matrices: registered after the text form it extends.
        BindPrint(L);
        BindFileFunctions(L);
        // Handed out as plain integers, the form in which LoadPackage and LoadPlugin take their
        // optional flags.
        Lua::Constant(L, "LOAD_DEFAULT", int(LOAD_DEFAULT));
        Lua::Constant(L, "LOAD_UNMANAGED", int(LOAD_UNMANAGED));
        Lua::Constant(L, "LOAD_QUIET", int(LOAD_QUIET));
        // Goes before Package and Plugin, which both name Asset as their base.
        Asset::BindClass(L);
        Package::BindClass(L);
        Plugin::BindClass(L);
        BindLoaderClasses(L);
        BindModelClasses(L);
        BindInputConstants(L);
        Timer::BindClass(L);
        BindWebFunctions(L);
        FileSystemWatcher::BindClass(L);
    }
}
