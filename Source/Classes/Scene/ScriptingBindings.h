#pragma once

#include <memory>
#include <string>

#include "Core/LoadFlags.h"
#include "Core/LuaReference.h"
#include "Core/Table.h"
#include "Core/WString.h"

struct lua_State;

namespace Veltrane
{
    class Entity;
    class LuaComponent;
    class Map;
    class Stream;
}

namespace Veltrane::Core
{
    // The script face of components: the "ComponentClass" and
    // "LuaComponentClass" class tables and the global "RegisterComponent".
    // Registered before the faces whose objects hold components.
    void BindScripting(lua_State* L);

    // Script component classes that scene files name. The class table is
    // kept by reference under the name, in place of an earlier class of
    // that name, so later changes to it reach components made afterwards.
    // Kept for the whole run.
    void RegisterComponent(const std::string& name, const LuaReference& classtable);

    // For the scene loader: a script component of the class registered
    // under the name (UTF-8), named so, its fields the class table's
    // string-keyed entries, attached to the entity as any added component.
    // Its path stays empty, and starting it is the caller's, once the
    // scene is built. Null, making nothing, when no class has the name.
    std::shared_ptr<LuaComponent> MakeRegisteredComponent(const std::shared_ptr<Entity>& entity, const WString& name);
    // The same, then Load with the component's saved properties.
    std::shared_ptr<LuaComponent> LoadRegisteredComponent(const std::shared_ptr<Entity>& entity, const WString& name,
                                                          const quorvell::table& properties,
                                                          std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                                                          LoadFlags flags);
}
