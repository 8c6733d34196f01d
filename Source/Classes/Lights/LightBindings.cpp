// The script face of lights and probes.

#include <memory>

#include "Lights/BoxLight.h"
#include "Lights/DirectionalLight.h"
#include "Lights/Light.h"
#include "Lights/LightBindings.h"
#include "Lights/PointLight.h"
#include "Lights/Probe.h"
#include "Lights/SpotLight.h"
#include "Scene/Entity.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    namespace LightBindingsDetail
    {
        using ObjectPtr = std::shared_ptr<Object>;

        // Each value is the index a script passes as the face of SetFadeDistance, from 0 for
        // positive X to 5 for negative Z.
        constexpr Lua::NamedValue CubemapFaces[] = {
            {"CUBEMAP_POSITIVEX", CUBEMAP_POSITIVEX}, {"CUBEMAP_NEGATIVEX", CUBEMAP_NEGATIVEX},
            {"CUBEMAP_POSITIVEY", CUBEMAP_POSITIVEY}, {"CUBEMAP_NEGATIVEY", CUBEMAP_NEGATIVEY},
            {"CUBEMAP_POSITIVEZ", CUBEMAP_POSITIVEZ}, {"CUBEMAP_NEGATIVEZ", CUBEMAP_NEGATIVEZ},
        };

        // Scripts may hand the creators any object: what is not a world
        // makes a light in no world.
        std::shared_ptr<World> WorldOf(const ObjectPtr& object)
        {
            // The cast gives null for a null object as well as for one of another class, so the
            // creators below get either a real world or none.
            return std::dynamic_pointer_cast<World>(object);
        }

        // The entity's table with "area" (width, height).
        LuaReference BoxLightDebug(BoxLight& self, lua_State* L)
        {
            // The entity's fields come first and "area" is added to that same table, so a script
            // debugging a box light sees both together.
            LuaReference table = Lua::DebugTableAs<Entity>(self, L);
            Lua::SetField(table, "area", self.GetArea());
            return table;
        }
    }

    // Light is registered before the kinds that name it as their base, and each kind adds just
    // what it has beyond Light. A new kind belongs below the class it names in Base.
    void Core::BindLights(lua_State* L)
    {
        using namespace LightBindingsDetail;
        Lua::Constants(L, CubemapFaces);

        // Lights are entities to scripts too: placed, parented and picked
        // like any other.
        Lua::Class<Light>(L, "LightClass")
            .Base<Entity>()
            .Method(
                "SetRange", [](Light& self, float farrange) { self.SetRange(farrange); },
                [](Light& self, float nearrange, float farrange) { self.SetRange(nearrange, farrange); })
            .Method("GetRange", [](Light& self) { return self.GetRange(); })
            .Method("GetFalloff", [](Light& self) { return self.GetFalloff(); })
            .Method("SetFalloff", [](Light& self, int mode) { self.SetFalloff(mode); })
            .Method("SetShadowMapSize", [](Light& self, int size) { self.SetShadowMapSize(size); })
            .Method("GetShadowMapSize", [](Light& self) { return self.GetShadowMapSize(); });
        // Directional and point lights add no methods of their own: scripts reach their range,
        // falloff and shadow map size through LightClass.
        Lua::Class<DirectionalLight>(L, "DirectionalLightClass").Base<Light>();
        Lua::Class<PointLight>(L, "PointLightClass").Base<Light>();
        Lua::Class<SpotLight>(L, "SpotLightClass")
            .Base<Light>()
            .Method("GetConeAngles", [](SpotLight& self) { return self.GetConeAngles(); })
            .Method("SetConeAngles",
                    [](SpotLight& self, float outer, float inner) { self.SetConeAngles(outer, inner); });
        // DebugTable puts BoxLightDebug in place for this kind, which is how the area gets into
        // its table.
        Lua::Class<BoxLight>(L, "BoxLightClass")
            .Base<Light>()
            .DebugTable<&BoxLightDebug>()
            .Method("GetArea", [](BoxLight& self) { return self.GetArea(); })
            .Method("SetArea", [](BoxLight& self, float width, float height) { self.SetArea(width, height); });
        // The face goes through unchecked here; Probe::SetFadeDistance ignores one outside 0 to 5,
        // so a wrong face from a script changes nothing.
        Lua::Class<Probe>(L, "ProbeClass")
            .Base<Light>()
            .Method("SetFadeDistance",
                    [](Probe& self, float distance, int face) { self.SetFadeDistance(distance, face); });

        // This creator and those below pass their argument through WorldOf first.
        Lua::Function(L, "CreateDirectionalLight",
                      [](const ObjectPtr& world) { return CreateDirectionalLight(WorldOf(world)); });
        Lua::Function(L, "CreateSpotLight", [](const ObjectPtr& world) { return CreateSpotLight(WorldOf(world)); });
        // A lambda does not carry over the default argument of CreatePointLight, so the form
        // without a range repeats the 5 from PointLight.h. Change both together.
        Lua::Function(
            L, "CreatePointLight", [](const ObjectPtr& world) { return CreatePointLight(WorldOf(world), 5.0f); },
            [](const ObjectPtr& world, float range) { return CreatePointLight(WorldOf(world), range); });
        Lua::Function(L, "CreateBoxLight", [](const ObjectPtr& world) { return CreateBoxLight(WorldOf(world)); });
        Lua::Function(L, "CreateProbe", [](const ObjectPtr& world) { return CreateProbe(WorldOf(world)); });
    }
}
