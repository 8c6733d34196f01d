#include "Core/Table.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quorvell
{
    namespace tabledetail
    {
        [[noreturn]] void ThrowNotObject()
        {
            throw std::runtime_error("Table value is not an object.");
        }

        void ThrowTooDeep()
        {
            throw std::runtime_error("Table is nested deeper than 512 levels.");
        }

        // The standard stream's default formatting: %g with 6 significant digits.
        void AppendNumber(std::string& out, double value)
        {
            char buffer[32];
            auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
            out.append(buffer, result.ptr);
        }

        void AppendInteger(std::string& out, int64_t value)
        {
            char buffer[24];
            auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
            out.append(buffer, result.ptr);
        }

        // A cycle (a table that holds itself, which a script can build) is
        // copied as the same cycle inside the copy, so copying always ends
        // and still shares nothing with the source.
        struct CopyFrame
        {
            const tablemap* source;
            std::shared_ptr<tablemap> target;
        };

        // The value's kind and scalar fields, without its map.
        table ScalarCopy(const table& value)
        {
            table result(nullptr);
            result.number = value.number;
            result.integer = value.integer;
            result.boolean = value.boolean;
            result.text = value.text;
            result.kind = value.kind;
            return result;
        }

        table DeepCopy(const table& value, std::vector<CopyFrame>& path)
        {
            table result = ScalarCopy(value);
            if (!value.is_object()) return result;
            for (const CopyFrame& frame : path)
            {
                if (frame.source == value.map.get())
                {
                    result.map = frame.target;
                    return result;
                }
            }
            if (path.size() >= max_depth) ThrowTooDeep();
            result.map = std::make_shared<tablemap>();
            if (!value.map) return result;
            path.push_back({value.map.get(), result.map});
            for (const auto& [key, entry] : *value.map)
                result.map->emplace_hint(result.map->end(), key, DeepCopy(entry, path));
            path.pop_back();
            return result;
        }

        void AppendEscaped(std::string& out, const std::string& text)
        {
            static const char hex[] = "0123456789abcdef";
            size_t start = 0;
            for (size_t i = 0; i < text.size(); ++i)
            {
                unsigned char c = static_cast<unsigned char>(text[i]);
                if (c >= 0x20 && c != '"' && c != '\\') continue;
                out.append(text, start, i - start);
                start = i + 1;
                switch (c)
                {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                    break;
                }
            }
            out.append(text, start, std::string::npos);
        }

        // True for a non-empty map whose keys are exactly 0, 1, ..., n-1.
        // A map with a text key fails at its first entry (numbers sort first).
        bool IsPlainArray(const tablemap* map)
        {
            if (!map || map->empty()) return false;
            int64_t expected = 0;
            for (const auto& entry : *map)
                if (entry.first.kind != 0 || entry.first.number != expected++) return false;
            return true;
        }

        // `path` holds the maps being written, so a table that contains
        // itself is written as null where it repeats instead of forever.
        void WriteJson(const table& value, std::string& indent, std::string& out, std::vector<const tablemap*>& path)
        {
            switch (value.kind)
            {
            case tabletype::null:
                out += indent;
                out += "null";
                return;
            case tabletype::boolean:
                out += indent;
                out += value.boolean ? "true" : "false";
                return;
            case tabletype::integer:
                out += indent;
                AppendInteger(out, value.integer);
                return;
            case tabletype::number:
                out += indent;
                // JSON has no infinities or NaN.
                if (std::isfinite(value.number)) AppendNumber(out, value.number);
                else out += "null";
                return;
            case tabletype::string:
                out += indent;
                out += '"';
                AppendEscaped(out, value.text);
                out += '"';
                return;
            case tabletype::object: break;
            }

            const tablemap* map = value.map.get();
            for (const tablemap* open : path)
            {
                if (open == map)
                {
                    out += indent;
                    out += "null";
                    return;
                }
            }

            if (path.size() >= max_depth) ThrowTooDeep();

            // Only a table whose keys are exactly 0 ... n-1 is an array: any
            // other key would be lost, so such tables are written as objects.
            if (IsPlainArray(map))
            {
                path.push_back(map);
                out += indent;
                out += '[';
                indent += '\t';
                bool first = true;
                for (const auto& entry : *map)
                {
                    // Each element is followed by "," and a line feed, except
                    // the last by a line feed only. An empty object stays in
                    // its place, so positions survive.
                    out += first ? "\n" : ",\n";
                    first = false;
                    WriteJson(entry.second, indent, out, path);
                }
                indent.pop_back();
                out += '\n';
                out += indent;
                out += ']';
                path.pop_back();
                return;
            }

            // Null entries are left out; the braces open at the first entry
            // written, so an object with none of them is "{}" and a line feed.
            path.push_back(map);
            const size_t opened = out.size();
            out += indent;
            out += '{';
            bool first = true;
            std::string empty;
            if (map)
            {
                for (const auto& [key, entry] : *map)
                {
                    if (entry.is_null()) continue;
                    out += first ? "\n" : ",\n";
                    first = false;
                    out += indent;
                    out += "\t\"";
                    if (key.kind == 0) AppendInteger(out, key.number);
                    else AppendEscaped(out, key.text);
                    out += "\":";
                    if (entry.is_object())
                    {
                        out += '\n';
                        indent += '\t';
                        WriteJson(entry, indent, out, path);
                        indent.pop_back();
                    }
                    else
                    {
                        out += ' ';
                        WriteJson(entry, empty, out, path);
                    }
                }
            }
            path.pop_back();
            if (first)
            {
                out.resize(opened);
                out += indent;
                out += "{}\n";
                return;
            }
            out += '\n';
            out += indent;
            out += '}';
        }
    }

    std::string tablekey::to_string() const
    {
        if (kind != 0) return text;
        std::string result;
        tabledetail::AppendInteger(result, number);
        return result;
    }

    table::table() : map(std::make_shared<tablemap>()) {}

    table::~table()
    {
        // Only the last owner frees a map. The maps nested in it are taken out
        // first and freed in turn from a list, so no destructor runs another
        // one that frees a map of its own.
        if (!map || map.use_count() != 1) return;
        std::vector<std::shared_ptr<tablemap>> pending;
        std::shared_ptr<tablemap> current = std::move(map);
        while (current)
        {
            for (auto& entry : *current)
                if (entry.second.map) pending.push_back(std::move(entry.second.map));
            current.reset();
            while (!current && !pending.empty())
            {
                current = std::move(pending.back());
                pending.pop_back();
                // Still shared: its other owner frees it.
                if (current.use_count() != 1) current.reset();
            }
        }
    }

    table& table::entry(tablekey&& key)
    {
        if (kind == tabletype::null) kind = tabletype::object;
        else if (kind != tabletype::object) tabledetail::ThrowNotObject();
        if (!map) map = std::make_shared<tablemap>();
        return map->try_emplace(std::move(key), nullptr).first->second;
    }

    table& table::operator[](const std::string& key)
    {
        return entry(tablekey(key));
    }

    table& table::operator[](const char* key)
    {
        return entry(tablekey(key));
    }

    table& table::operator[](int key)
    {
        return entry(tablekey(static_cast<int32_t>(key)));
    }

    tablemap::iterator table::find(const std::string& key)
    {
        auto m = get_map();
        return m->find(tablekey(key));
    }

    std::shared_ptr<tablemap> table::get_map()
    {
        if (!map) map = std::make_shared<tablemap>();
        return map;
    }

    bool table::is_array() const
    {
        return kind == tabletype::object && map && map->find(tablekey(0)) != map->end();
    }

    size_t table::size() const
    {
        if (kind != tabletype::object) tabledetail::ThrowNotObject();
        if (!map) return 0;
        // Number keys are sorted before text keys, so the run 0, 1, 2, ...
        // is a run of neighbouring entries.
        size_t count = 0;
        for (auto it = map->lower_bound(tablekey(0)); it != map->end(); ++it)
        {
            if (it->first.kind != 0 || it->first.number != static_cast<int64_t>(count)) break;
            ++count;
        }
        return count;
    }

    bool table::empty() const
    {
        return !(kind == tabletype::object && map && !map->empty());
    }

    table::operator std::string() const
    {
        std::string result;
        switch (kind)
        {
        case tabletype::string: return text;
        case tabletype::integer: tabledetail::AppendInteger(result, integer); return result;
        case tabletype::number: tabledetail::AppendNumber(result, number); return result;
        case tabletype::boolean: return boolean ? "true" : "false";
        default: return "null";
        }
    }

    table::operator double() const
    {
        if (kind == tabletype::number) return number;
        if (kind == tabletype::integer) return static_cast<double>(integer);
        return 0;
    }

    table::operator float() const
    {
        return static_cast<float>(operator double());
    }

    table::operator bool() const
    {
        return kind == tabletype::boolean && boolean;
    }

    bool table::operator==(const table& other) const
    {
        if (kind != other.kind)
        {
            if (is_number() && other.is_number()) return operator double() == static_cast<double>(other);
            return false;
        }
        switch (kind)
        {
        case tabletype::object: return map == other.map;
        case tabletype::null: return true;
        case tabletype::number: return number == other.number;
        case tabletype::integer: return integer == other.integer;
        case tabletype::boolean: return boolean == other.boolean;
        case tabletype::string: return text == other.text;
        }
        return false;
    }

    void table::clear()
    {
        number = 0;
        integer = 0;
        boolean = false;
        text.clear();
        map.reset();
        kind = tabletype::null;
    }

    table table::copy(bool recursive) const
    {
        if (recursive)
        {
            std::vector<tabledetail::CopyFrame> path;
            return tabledetail::DeepCopy(*this, path);
        }
        return tabledetail::ScalarCopy(*this);
    }

    std::string table::to_json_string(const std::string& indent) const
    {
        std::string out;
        std::string prefix = indent;
        std::vector<const tablemap*> path;
        tabledetail::WriteJson(*this, prefix, out, path);
        return out;
    }
}
