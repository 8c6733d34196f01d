#pragma once

// Lua binding pieces shared by the float vector classes.

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "Core/Print.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane::Detail
{
    // Component index of a swizzle letter: x/r 0, y/g 1, z/b 2, w/a 3.
    constexpr int SwizzleIndex(char letter)
    {
        switch (letter)
        {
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
        constexpr int size = sizeof(S) / sizeof(Component);
        for (const char* name : names)
        {
            int from[3] = {SwizzleIndex(name[0]), SwizzleIndex(name[1]), size > 2 ? SwizzleIndex(name[2]) : 0};
            bool canRead = readable(name);
            c.Property(
                name,
                [from, canRead](V& v) {
                    if (!canRead) Assert(false);
                    S result;
                    for (int n = 0; n < size; ++n)
                        result[n] = v[from[n]];
                    return result;
                },
                [from](V& v, const S& u) {
                    S source = u; // u may be v itself
                    for (int n = 0; n < size; ++n)
                        v[from[n]] = source[n];
                });
        }
    }

    inline bool AlwaysReadable(const char*)
    {
        return true;
    }
}
