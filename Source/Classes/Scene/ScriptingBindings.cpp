// The script face of components.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <lua.hpp>

#include "Files/Stream.h"
#include "Scene/Component.h"
#include "Scene/Entity.h"
#include "Scene/LuaComponent.h"
#include "Scene/ScriptingBindings.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/TableLua.h"

namespace Veltrane::ScriptingBindingsDetail
{
    // What RegisterComponent takes from a script: a table, or the call
    // fails naming the argument.
    struct ClassTable
    {
        LuaReference table;
    };
}

namespace Veltrane::Lua
{
    // Teaches the binding layer to take a ClassTable argument: Check decides whether the value at
    // a stack index will do, Get wraps it in a reference, and Name supplies the word for the
    // expected type.
    template <>
    struct Stack<ScriptingBindingsDetail::ClassTable>
    {
        // Compares the raw Lua type, so nil, strings and userdata are refused, even userdata whose
        // metatable makes it act like a table.
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
        static ScriptingBindingsDetail::ClassTable Get(lua_State* L, int i) { return {LuaReference(L, i)}; }
        static int Push(lua_State* L, const ScriptingBindingsDetail::ClassTable& c)
        {
            c.table.Push(L);
            return 1;
        }
        static const char* Name() { return "table"; }
    };
}

namespace Veltrane
{
    namespace ScriptingBindingsDetail
    {
        // Never destroyed: its references would outlive the Lua state at exit.
        std::map<std::string, LuaReference>& ComponentRegistry()
        {
            // Built on the first call; every later call returns the same map, so registration and
            // lookup share one set of classes.
            static auto* registry = new std::map<std::string, LuaReference>;
            return *registry;
        }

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
            // Hands back the same class builder it was given, so a caller can chain members that
            // only its own type has.
            return cls
                .Method("Start", [](T& self) { self.Start(); })
                .Method("Copy", [](T& self) { return self.Copy(); })
                .Method("Load",
                        [](T& self, const quorvell::tablewrapper& properties, StreamPtr stream,
                           std::optional<LuaReference>, std::optional<int> flags) {
                            // The third script argument is accepted but unused, and the map passed
                            // on is always null. Only omitted flags become LOAD_DEFAULT: an
                            // explicit 0 stays LoadFlags(0).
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
                                 // Keys that match no member registered here end up as fields of
                                 // the component, read through GetField and written through
                                 // LuaSetField, both under the key's text.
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
        // Names Component as the base, which is why ComponentClass is bound first.
        script.Base<Component>();
        // The shared members are bound a second time with T as LuaComponent, so their lambdas take
        // the derived type directly.
        ComponentMembers(script)
            .Method("Connect",
                    [](LuaComponent& self, const LuaReference& output, const std::shared_ptr<Component>& target,
                       const LuaReference& input, const LuaReference& arguments) {
                        // The cast gives null both for a null target and for a component that is
                        // not a script component; either way the script gets false and no
                        // connection is attempted.
                        auto receiver = std::dynamic_pointer_cast<LuaComponent>(target);
                        if (!receiver) return false;
                        return self.Connect(LuaFunction(output), receiver, LuaFunction(input), arguments);
                    })
            .ReadOnly("path", [](LuaComponent& self) { return self.GetPath(); });
    }

    void Core::BindScripting(lua_State* L)
    {
        using namespace ScriptingBindingsDetail;
        Component::BindClass(L);
        Lua::Function(L, "RegisterComponent", [](const std::string& name, const ClassTable& definition) {
            RegisterComponent(name, definition.table);
        });
    }

    void Core::RegisterComponent(const std::string& name, const LuaReference& classtable)
    {
        // Assignment through the index adds a new name or replaces the reference held under an
        // existing one, so registering "Door" twice leaves one entry, the later table.
        ScriptingBindingsDetail::ComponentRegistry()[name] = classtable;
    }

    std::shared_ptr<LuaComponent> Core::MakeRegisteredComponent(const std::shared_ptr<Entity>& entity,
                                                                const WString& name)
    {
        const auto& registry = ScriptingBindingsDetail::ComponentRegistry();
        // Keys are the byte strings passed to RegisterComponent, so the wide name is converted to
        // UTF-8 before the lookup.
        auto found = registry.find(name.ToUtf8());
        // A null entity is treated like an unknown name, and both are settled before a component
        // is created.
        if (!entity || found == registry.end()) return nullptr;
        const LuaReference& classtable = found->second;
        auto component = std::make_shared<LuaComponent>();
        component->name = name;
        // Native callers can register a reference that is not a table, as only the script route
        // checks the type. Such a class still yields a named, attached component, just without
        // fields from a class.
        if (classtable.IsTable()) component->SetFieldsFrom(classtable);
        // Attached last, so the entity receives a component that already has its name and class
        // fields.
        entity->AttachComponent(component);
        return component;
    }

    std::shared_ptr<LuaComponent> Core::LoadRegisteredComponent(const std::shared_ptr<Entity>& entity,
                                                                const WString& name,
                                                                const quorvell::table& properties,
                                                                std::shared_ptr<Stream> stream,
                                                                std::shared_ptr<Map> map, LoadFlags flags)
    {
        std::shared_ptr<LuaComponent> component = MakeRegisteredComponent(entity, name);
        // Load runs after the class fields are set and the component is attached, so saved
        // properties are applied on top of the class's values. When nothing was made, the stream
        // is left unread and null is returned.
        if (component) component->Load(properties, std::move(stream), std::move(map), flags);
        return component;
    }
}
