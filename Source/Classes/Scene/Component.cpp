/*
 * Gives components their default behaviour and carries signals between them. A signal starts in
 * FireOutputs, which walks the connections stored under an output name and passes it on to a
 * callable, a Lua function or the target's ReceiveInput. Update and Collide decline by default;
 * Decline counts that on the owning entity, which compares the count with its number of
 * components. The gates work beside this count: a change of one is reported to the entity, which
 * passes it on to its world. The owner is held weakly, so code that needs it locks the pointer
 * first and does nothing when it is gone.
 */
#include "Scene/Component.h"

#include <lua.hpp>

#include "Scene/Entity.h"
#include "Scene/LuaComponent.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"
#include "Window/Events.h"

namespace Veltrane
{
    void Component::LuaSetField(const std::string& key, const LuaReference& value)
    {
        if (value.IsFunction())
        {
            // Without an owner the gates stay as they are, but the value is still stored below.
            if (std::shared_ptr<Entity> owner = entity.lock())
            {
                if (key == "Update")
                {
                    SetUpdateGate(true);
                    owner->AddToUpdateSet();
                }
                else if (key == "Collision")
                {
                    SetCollideGate(true);
                    owner->SetCollisionCallbacks(true);
                }
            }
        }
        SetField(key, value);
    }

    void Component::ReceiveInput(std::shared_ptr<Component>, const WString&, std::vector<std::any>)
    {
    }

    void Component::Start()
    {
    }

    void Component::Update()
    {
        Decline();
    }

    void Component::Collide(std::shared_ptr<Entity>, const Vec3&, const Vec3&, float)
    {
        Decline();
    }

    std::shared_ptr<Component> Component::Copy()
    {
        return nullptr;
    }

    bool Component::Load(quorvell::table, std::shared_ptr<Stream>, std::shared_ptr<Map>, LoadFlags)
    {
        return true;
    }

    bool Component::Save(quorvell::table, std::shared_ptr<Stream>, std::shared_ptr<Map>, SaveFlags)
    {
        return true;
    }

    int Component::FireOutputs(const WString& output)
    {
        // The list may grow while it fires (an input connecting again), so
        // it is walked by index through the map entry, which stays put.
        std::vector<ComponentConnection>& connections = outputs[output];
        std::shared_ptr<Component> self = std::static_pointer_cast<Component>(Self());
        int count = 0;
        for (size_t n = 0; n < connections.size(); ++n)
        {
            const ComponentConnection& connection = connections[n];
            if (connection.callback)
            {
                // A copy: the callable may change the list it sits in.
                std::function<void()> callback = connection.callback;
                callback();
                // The callable may have grown the list and moved its elements, so the connection
                // reference is not read again after the call.
                continue;
            }
            std::shared_ptr<Component> target = connection.target.lock();
            if (!target) continue;
            if (connection.lua)
            {
                if (!dynamic_cast<LuaComponent*>(target.get())) continue;
                lua_State* L = GetLuaState();
                const int top = GetLuaStackTop();
                connection.inputfunction.Push(L);
                Lua::PushObject(L, target);
                // The target is the first argument and the table's values follow it: a table of 2
                // values makes 3 arguments.
                int values = 1;
                if (connection.argumenttable.Type() == LUA_TTABLE)
                {
                    connection.argumenttable.Push(L);
                    const int table = lua_gettop(L);
                    lua_pushnil(L);
                    while (lua_next(L, table) != 0)
                    {
                        // The value stays as an argument; a copy of the key
                        // goes on top for the next step.
                        lua_pushvalue(L, -2);
                        lua_remove(L, -3);
                        ++values;
                        // A step of lua_next replaces the key on top with a key and a value, and
                        // the copy of the key adds one more, so the next round needs two free
                        // slots beyond the present top.
                        lua_checkstack(L, 2);
                    }
                    // Taking the table out from under the values leaves the function, the target
                    // and the values next to each other, as the call expects them.
                    lua_remove(L, table);
                }
                ProtectedLuaCall(values, 0, 0);
                RestoreLuaStack(top);
                continue;
            }
            std::shared_ptr<Entity> owner = target->entity.lock();
            if (!owner) continue;
            target->ReceiveInput(self, connection.input, connection.arguments);
            ++count;
        }
        return count;
    }

    void Component::MatrixChanged()
    {
    }

    bool Component::ProcessEvent(const Event&)
    {
        return true;
    }

    std::shared_ptr<Entity> Component::GetEntity()
    {
        return entity.lock();
    }

    // The target is held weakly, so a connection does not keep it alive; FireOutputs passes over
    // it once it is gone.
    void Component::Connect(const WString& output, std::shared_ptr<Component> target, const WString& input,
                            std::vector<std::any> arguments)
    {
        ComponentConnection connection;
        connection.target = target;
        connection.input = input;
        connection.arguments = std::move(arguments);
        outputs[output].push_back(std::move(connection));
    }

    void Component::Connect(const WString& output, std::function<void()> callable)
    {
        ComponentConnection connection;
        connection.callback = std::move(callable);
        outputs[output].push_back(std::move(connection));
    }

    // The component travels as the event's extra object, which is how the captureless callback
    // finds it again. An extra that is no component answers true, which keeps the listener.
    void Component::Listen(EventId id, std::shared_ptr<Object> source)
    {
        ListenEvent(
            id, std::move(source),
            [](const Event& event, std::shared_ptr<Object> extra) {
                auto component = std::dynamic_pointer_cast<Component>(extra);
                return component ? component->ProcessEvent(event) : true;
            },
            Self());
    }

    void Component::Decline()
    {
        if (std::shared_ptr<Entity> e = entity.lock()) ++e->declinedcount;
    }

    // A gate already in the wanted state reports nothing, so repeated assignments do not raise the
    // world's count of component changes.
    void Component::SetUpdateGate(bool open)
    {
        if (updategate == open) return;
        updategate = open;
        NotifyComponentsChanged();
    }

    void Component::SetCollideGate(bool open)
    {
        if (collidegate == open) return;
        collidegate = open;
        NotifyComponentsChanged();
    }

    void Component::NotifyComponentsChanged()
    {
        if (std::shared_ptr<Entity> owner = entity.lock()) owner->ComponentsChanged();
    }
}
