#include "Core/Table.h"

#include <nlohmann/json.hpp>

namespace quorvell
{
    namespace tabledetail
    {
        // `depth` is the level an array or object at j would have.
        table FromJson(const nlohmann::json& j, size_t depth)
        {
            using value_t = nlohmann::json::value_t;
            switch (j.type())
            {
            case value_t::boolean: return table(j.get<bool>());
            case value_t::number_float: return table(j.get<double>());
            case value_t::number_integer: return table(j.get<int64_t>());
            // An unsigned value above the signed range keeps its bit pattern.
            case value_t::number_unsigned: return table(j.get<uint64_t>());
            case value_t::string: return table(j.get_ref<const std::string&>());
            case value_t::array:
            {
                if (depth > max_depth) ThrowTooDeep();
                table result;
                int32_t index = 0;
                for (const auto& element : j)
                    result.map->emplace_hint(result.map->end(), index++, FromJson(element, depth + 1));
                return result;
            }
            case value_t::object:
            {
                if (depth > max_depth) ThrowTooDeep();
                table result;
                // Member names stay text keys even when they look like numbers.
                for (const auto& [name, member] : j.get_ref<const nlohmann::json::object_t&>())
                    result.map->emplace_hint(result.map->end(), name, FromJson(member, depth + 1));
                return result;
            }
            default: return table(nullptr);
            }
        }
    }

    table::table(const nlohmann::json& j) : table(tabledetail::FromJson(j, 1)) {}

    nlohmann::json table::to_json() const
    {
        return nlohmann::json::parse(to_json_string(std::string()));
    }
}
