// The script face of components.

#include <memory>
#include <optional>

#include "Files/Stream.h"
#include "Scene/Component.h"
#include "Scene/Entity.h"
#include "Scene/LuaComponent.h"
#include "Scene/ScriptingBindings.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/TableLua.h"

namespace Veltrane
{
    namespace ScriptingBindingsDetail
    {
        using StreamPtr = std::optional<std::shared_ptr<Stream>>;

        std::string KeyText(const LuaReference& key)
        {
            return Lua::Get<std::string>(key);
        }

        // The members of both class tables; the virtual calls reach a
        // script component's own operations.
        template <class T>
        Lua::Class<T>& ComponentMembers(Lua::Class<T>& cls)
        {
            return cls
                .Method("Start", [](T& self) { self.Start(); })
                .Method("Copy", [](T& self) { return self.Copy(); })
                .Method("Load",
                        [](T& self, const quorvell::tablewrapper& properties, StreamPtr stream,
                           std::optional<LuaReference>, std::optional<int> flags) {
                            return self.Load(properties.value, stream.value_or(nullptr), nullptr,
                                             LoadFlags(flags.value_or(LOAD_DEFAULT)));
                        })
                .Method("Save",
                        [](T& self, const quorvell::tablewrapper& properties, StreamPtr stream,
                           std::optional<LuaReference>, std::optional<int> flags) {
                            return self.Save(properties.value, stream.value_or(nullptr), nullptr,
                                             SaveFlags(flags.value_or(SAVE_DEFAULT)));
                        })
                // The count of deliveries stays with native callers.
                .Method("FireOutputs", [](T& self, const WString& output) { self.FireOutputs(output); })
                .ReadOnly("entity", [](T& self) { return self.GetEntity(); })
                .UnknownKeys([](T& self, const LuaReference& key) { return self.GetField(KeyText(key)); },
                             [](T& self, const LuaReference& key, const LuaReference& value) {
                                 self.LuaSetField(KeyText(key), value);
                             });
        }
    }

    void Component::BindClass(lua_State* L)
    {
        using namespace ScriptingBindingsDetail;
        {
            Lua::Class<Component> component(L, "ComponentClass");
            component.Constructor<>();
            ComponentMembers(component);
        }
        Lua::Class<LuaComponent> script(L, "LuaComponentClass");
        script.Base<Component>();
        ComponentMembers(script)
            .Method("Connect",
                    [](LuaComponent& self, const LuaReference& output, const std::shared_ptr<Component>& target,
                       const LuaReference& input, const LuaReference& arguments) {
                        auto receiver = std::dynamic_pointer_cast<LuaComponent>(target);
                        if (!receiver) return false;
                        return self.Connect(LuaFunction(output), receiver, LuaFunction(input), arguments);
                    })
            .ReadOnly("path", [](LuaComponent& self) { return self.GetPath(); });
    }

    void Core::BindScripting(lua_State* L)
    {
        Component::BindClass(L);
    }
}
