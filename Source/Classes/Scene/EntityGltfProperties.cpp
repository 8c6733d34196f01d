#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "Scene/Entity.h"

namespace Veltrane
{
    namespace
    {
        using json = nlohmann::json;

        // A number written without sign, fraction or exponent. Parsed text
        // gives an unsigned number; a document built in code may hold the
        // same value as a signed one.
        std::optional<int> WholeNumber(const json& properties, const char* key)
        {
            const auto found = properties.find(key);
            if (found == properties.end()) return std::nullopt;
            if (found->is_number_unsigned())
            {
                const uint64_t value = found->get<uint64_t>();
                if (value > uint64_t(std::numeric_limits<int>::max())) return std::nullopt;
                return int(value);
            }
            if (found->is_number_integer())
            {
                const int64_t value = found->get<int64_t>();
                if (value < 0 || value > int64_t(std::numeric_limits<int>::max())) return std::nullopt;
                return int(value);
            }
            return std::nullopt;
        }

        // Any number a float can hold.
        std::optional<float> Number(const json& value)
        {
            if (!value.is_number()) return std::nullopt;
            const double d = value.get<double>();
            if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max())) return std::nullopt;
            return float(d);
        }

        // A number written with a fraction part or an exponent.
        std::optional<float> Fraction(const json& properties, const char* key)
        {
            const auto found = properties.find(key);
            if (found == properties.end() || !found->is_number_float()) return std::nullopt;
            return Number(*found);
        }

        std::optional<bool> Boolean(const json& properties, const char* key)
        {
            const auto found = properties.find(key);
            if (found == properties.end() || !found->is_boolean()) return std::nullopt;
            return found->get<bool>();
        }
    }

    void Entity::ApplyProperties(nlohmann::json& properties)
    {
        // An exporter writes null when an entity had nothing of its own.
        if (!properties.is_object()) return;

        const auto color = properties.find("color");
        if (color != properties.end() && color->is_array() && (color->size() == 3 || color->size() == 4))
        {
            float c[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            bool usable = true;
            for (size_t n = 0; n < color->size() && usable; ++n)
            {
                const std::optional<float> v = Number((*color)[n]);
                if (v)
                    c[n] = *v;
                else
                    usable = false;
            }
            if (usable) SetColor(c[0], c[1], c[2], c[3], false);
        }
        if (const auto mode = WholeNumber(properties, "physicsmode")) SetPhysicsMode(*mode);
        if (const auto mass = Fraction(properties, "mass")) SetMass(*mass);
        if (const auto type = WholeNumber(properties, "collisiontype")) SetCollisionType(*type, false);
        if (const auto elasticity = Fraction(properties, "elasticity")) SetElasticity(*elasticity);
        if (const auto mode = WholeNumber(properties, "pickmode")) SetPickMode(*mode, false);
        if (const auto on = Boolean(properties, "navobstacle")) SetNavObstacle(*on);
        if (const auto on = Boolean(properties, "gravity")) SetGravityMode(*on);
        if (const auto on = Boolean(properties, "shadows")) SetShadows(*on);
        if (const auto hide = Boolean(properties, "hidden")) SetHidden(*hide);
    }
}
