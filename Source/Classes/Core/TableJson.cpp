#include "Core/Table.h"

#include <nlohmann/json.hpp>

namespace quorvell
{
    table::table(const nlohmann::json& j)
    {
        using value_t = nlohmann::json::value_t;
        switch (j.type())
        {
        case value_t::boolean:
            kind = tabletype::boolean;
            boolean = j.get<bool>();
            break;
        case value_t::number_float:
            kind = tabletype::number;
            number = j.get<double>();
            break;
        case value_t::number_integer:
            kind = tabletype::integer;
            integer = j.get<int64_t>();
            break;
        case value_t::number_unsigned:
            kind = tabletype::integer;
            integer = static_cast<int64_t>(j.get<uint64_t>());
            break;
        case value_t::string:
            kind = tabletype::string;
            text = j.get_ref<const std::string&>();
            break;
        case value_t::array:
        {
            kind = tabletype::object;
            map = std::make_shared<tablemap>();
            int32_t index = 0;
            for (const auto& element : j)
                map->emplace_hint(map->end(), std::piecewise_construct, std::forward_as_tuple(index++),
                                  std::forward_as_tuple(element));
            break;
        }
        case value_t::object:
        {
            kind = tabletype::object;
            map = std::make_shared<tablemap>();
            // Member names stay text keys even when they look like numbers.
            for (const auto& [name, member] : j.get_ref<const nlohmann::json::object_t&>())
                map->emplace_hint(map->end(), std::piecewise_construct, std::forward_as_tuple(name),
                                  std::forward_as_tuple(member));
            break;
        }
        default:
            kind = tabletype::null;
            break;
        }
    }

    nlohmann::json table::to_json() const
    {
        return nlohmann::json::parse(to_json_string(std::string()));
    }
}
