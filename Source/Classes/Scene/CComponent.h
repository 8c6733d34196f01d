#pragma once

#include <any>
#include <memory>

#include "Scene/Component.h"

namespace Veltrane
{
    // The callbacks of a component written outside the engine's classes
    // (in a plugin, say), in this fixed order of seven pointer-sized
    // entries. Each is handed the component's user data first; any may be
    // null: a null update or collide declines like the base component.
    struct ComponentCallbacks
    {
        void (*start)(void* userdata) = nullptr;
        void (*update)(void* userdata) = nullptr;
        void (*collide)(void* userdata, Entity* other, const Vec3* position, const Vec3* normal,
                        float speed) = nullptr;
        // The user data for a copy of the component; null when it cannot be copied.
        void* (*copy)(void* userdata) = nullptr;
        // Kept in place for the callers' layout; the engine never calls them.
        void* reserved1 = nullptr;
        void* reserved2 = nullptr;
        // The input's name, then its arguments as a count of values from the first.
        void (*input)(void* userdata, const char16_t* name, const std::any* arguments, int count) = nullptr;
    };

    // A component driven by a block of callbacks and an opaque pointer
    // handed back to each of them, which the engine never frees. Made by
    // Entity::AddComponent with the block. No callback runs once the
    // component's entity is gone.
    class CComponent : public Component
    {
    public:
        CComponent(const ComponentCallbacks& callbacks, void* userdata);

        const ComponentCallbacks callbacks;
        void* const userdata;

        void ReceiveInput(std::shared_ptr<Component> source, const WString& input,
                          std::vector<std::any> arguments) override;
        void Start() override;
        void Update() override;
        void Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed) override;
        // A component with the same callbacks and the user data the copy
        // callback gives; null without a copy callback or when it gives null.
        // The copy belongs to no entity yet.
        std::shared_ptr<Component> Copy() override;
    };
}
