#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/LoadFlags.h"
#include "Core/LuaReference.h"
#include "Core/Object.h"
#include "Core/Table.h"
#include "Core/WString.h"
#include "Math/Vec3.h"
#include "Window/Event.h"

struct lua_State;

namespace Veltrane
{
    class Component;
    class Entity;
    class Map;
    class Stream;

    // One receiver of a component's output. A native target gets the input
    // name and the arguments through ReceiveInput; a callback connection
    // only calls its callable; a connection made from a script calls the
    // input function of a script component with the values of the
    // argument table.
    struct ComponentConnection
    {
        std::weak_ptr<Component> target;
        WString input;
        std::function<void()> callback;
        std::vector<std::any> arguments;
        bool lua = false;
        LuaReference inputfunction;
        // Kept with the function; the call does not use it.
        LuaReference handler;
        LuaReference argumenttable;
    };

    // Behaviour attached to an entity, the class native code derives from.
    // The world calls Update once per World::Update and the entity calls
    // Collide for each collision the physics step reports; a component
    // with nothing to do there declines, and once every component of an
    // entity declined, the world stops calling (Entity::declinedcount).
    // Components signal each other through named outputs.
    //
    // Main thread only.
    class Component : public Object
    {
    public:
        // Empty until an entity takes the component, and again once it is gone.
        std::weak_ptr<Entity> entity;
        // Output name to its connections, in the order they were made.
        std::map<WString, std::vector<ComponentConnection>> outputs;
        // The class name: scene files keep the component's properties under
        // it and find registered script classes by it.
        WString name;

        // Both gates start open. A script component closes one when it
        // declines, and only a script storing a function under "Update" or
        // "Collision" opens it again; the entity's components pass hears
        // of every change.
        bool GetUpdateGate() const { return updategate; }
        bool GetCollideGate() const { return collidegate; }

        // A script's assignment component.key = value: a function under
        // "Update" opens the update gate and brings the entity back into
        // its world's components pass; one under "Collision" opens the
        // collide gate and switches the entity's collision reports on.
        // The value is stored in every case.
        virtual void LuaSetField(const std::string& key, const LuaReference& value);
        // An input sent to the component by name; nothing by default.
        virtual void ReceiveInput(std::shared_ptr<Component> source, const WString& input,
                                  std::vector<std::any> arguments);
        // The component begins its work; nothing by default.
        virtual void Start();
        // Once per world update; declines by default.
        virtual void Update();
        // The entity touched another in the last physics step; declines by default.
        virtual void Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed);
        // A component of the same kind for a copy of the entity, or null
        // when the kind is not copied (the default).
        virtual std::shared_ptr<Component> Copy();
        // The component's saved properties; both succeed without doing
        // anything here.
        virtual bool Load(quorvell::table properties, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                          LoadFlags flags);
        virtual bool Save(quorvell::table properties, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                          SaveFlags flags);
        // Signals every connection of the output in order (an unknown name
        // gets an empty list). Counts only the inputs native targets
        // received: callables and script inputs are called but not counted,
        // and targets that are gone, or whose entity is, are skipped. A
        // failing script input ends the process with status 1.
        virtual int FireOutputs(const WString& output);
        // The entity's matrix changed; nothing by default.
        virtual void MatrixChanged();
        // An event the component listens to (Listen); false stops it.
        virtual bool ProcessEvent(const Event& event);
        // The entity, or null when there is none or it is gone.
        virtual std::shared_ptr<Entity> GetEntity();
        // The target's input hears the output from now on, with a copy of
        // the arguments each time. The same pair may be connected twice,
        // and then hears it twice.
        virtual void Connect(const WString& output, std::shared_ptr<Component> target, const WString& input,
                             std::vector<std::any> arguments);
        virtual void Connect(const WString& output, std::function<void()> callable);
        // Events of the id from the source reach ProcessEvent. The event
        // queue keeps the component alive from then on.
        virtual void Listen(EventId id, std::shared_ptr<Object> source);

        void TransformChanged() { MatrixChanged(); }

        // The "ComponentClass" and "LuaComponentClass" class tables
        // (Scene/ScriptingBindings.cpp).
        static void BindClass(lua_State* L);

    protected:
        // Tells the entity this component has nothing to do in the current
        // Update or Collide call.
        void Decline();
        void SetUpdateGate(bool open);
        void SetCollideGate(bool open);
        // What the components pass may call has changed.
        void NotifyComponentsChanged();

    private:
        bool collidegate = true;
        bool updategate = true;
    };
}
