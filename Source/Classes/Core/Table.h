#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Complete, so that a JSON value never looks convertible to an unknown type
// when a table is constructed from it.
#include "Core/LuaReference.h"

namespace quorvell
{
    enum class tabletype : int32_t
    {
        object = 0,
        null = 1,
        number = 2,
        integer = 3,
        boolean = 4,
        string = 5,
    };

    // A key is a 32-bit number or a text. Every number key orders before
    // every text key, so array-like entries come first in every walk.
    class tablekey
    {
    public:
        int32_t kind = 0; // 0 number, 1 string
        std::string text;
        int32_t number = 0;

        tablekey() = default;
        tablekey(int32_t n) : kind(0), number(n) {}
        tablekey(const std::string& s) : kind(1), text(s) {}
        tablekey(std::string&& s) : kind(1), text(std::move(s)) {}
        tablekey(const char* s) : kind(1), text(s ? s : "") {}

        std::string to_string() const;
        bool operator<(const tablekey& other) const noexcept
        {
            if (kind != other.kind) return kind < other.kind;
            if (kind == 0) return number < other.number;
            return text < other.text;
        }
    };

    class table;
    using tablemap = std::map<tablekey, table>;

    // Objects nest at most this deep, the outermost counting as 1. The JSON
    // and Lua bridges, copy(true) and the JSON writer walk nested objects
    // recursively, so they refuse deeper values with the runtime error
    // "Table is nested deeper than 512 levels." instead of exhausting the
    // stack.
    inline constexpr size_t max_depth = 512;

    // The engine's dynamic value: null, boolean, number, 64-bit integer,
    // text, or an object whose entries live in a map shared by every copy of
    // the value. Copies are cheap handles; copy(true) makes an independent one.
    class table
    {
    public:
        double number = 0;
        int64_t integer = 0;
        bool boolean = false;
        std::string text;
        tabletype kind = tabletype::object;
        std::shared_ptr<tablemap> map;

        table();
        table(std::nullptr_t) : kind(tabletype::null) {}
        table(bool b) : boolean(b), kind(tabletype::boolean) {}
        table(double d) : number(d), kind(tabletype::number) {}
        table(const std::string& s) : text(s), kind(tabletype::string) {}
        table(std::string&& s) : text(std::move(s)), kind(tabletype::string) {}
        // Without this a literal would pick the bool constructor.
        table(const char* s) : text(s ? s : ""), kind(tabletype::string) {}
        // Integers of any width are the integer kind (an unsigned value
        // above the signed range keeps its bit pattern).
        template <std::integral I>
            requires(!std::same_as<I, bool>)
        table(I i) : integer(static_cast<int64_t>(i)), kind(tabletype::integer)
        {
        }
        explicit table(const nlohmann::json& j);
        // Converts a Lua table (anything else gives an empty object).
        explicit table(const Veltrane::LuaReference& luatable);

        table(const table&) = default;
        table(table&&) noexcept = default;
        table& operator=(const table&) = default;
        table& operator=(table&&) noexcept = default;
        // Frees nested maps one after another, not by recursion, so a table
        // of any depth is destroyed in constant stack space.
        ~table();

        table& operator[](const std::string& key);
        table& operator[](const char* key);
        table& operator[](int key);
        tablemap::iterator find(const std::string& key);
        std::shared_ptr<tablemap> get_map();

        bool is_object() const noexcept { return kind == tabletype::object; }
        bool is_null() const noexcept { return kind == tabletype::null; }
        bool is_boolean() const noexcept { return kind == tabletype::boolean; }
        bool is_integer() const noexcept { return kind == tabletype::integer; }
        bool is_string() const noexcept { return kind == tabletype::string; }
        bool is_number() const noexcept { return kind == tabletype::number || kind == tabletype::integer; }
        bool is_array() const;
        size_t size() const;
        bool empty() const;

        operator std::string() const;
        operator double() const;
        operator float() const;
        operator bool() const;

        bool operator==(const table& other) const;
        bool operator==(bool b) const { return kind == tabletype::boolean && boolean == b; }

        void clear();
        table copy(bool recursive) const;

        // JSON text with `indent` before each line; nested values go one tab deeper.
        std::string to_json_string(const std::string& indent) const;
        nlohmann::json to_json() const;

    private:
        table& entry(tablekey&& key);
    };

    namespace tabledetail
    {
        [[noreturn]] void ThrowTooDeep();
    }
}
