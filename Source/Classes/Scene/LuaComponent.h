#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "Core/LuaReference.h"
#include "Core/WString.h"
#include "Scene/Component.h"

struct lua_State;

namespace Veltrane
{
    // A component whose behaviour is written in Lua. Its class, a table of
    // functions and default values (returned by a component script or
    // registered with RegisterComponent), is copied into the component's
    // script fields when it is made; every operation then calls the field
    // of its name as a method, the component first. It runs Lua only while
    // it belongs to an entity.
    //
    // Methods a script may define, with what they get after self:
    //     Start ()                 Update ()              -> false declines
    //     Collide (other, position, normal, speed)        -> false declines
    //     Copy ()                  -> the fields of the copy, as a table
    //     Load (properties, stream, map, flags)   Save (the same)
    // A missing Update or Collide declines and closes its gate until the
    // script stores a function under "Update" or "Collision"; an error in
    // any of them raises RuntimeError with its text.
    //
    // Main thread only.
    class LuaComponent : public Component
    {
    public:
        // The script file the class came from; empty for a registered class.
        const WString& GetPath() const { return path; }
        void SetPath(const WString& file) { path = file; }

        using Object::SetField;
        // The plain store; a store under "Update" tells the components pass,
        // which may hold on to the function it found there.
        void SetField(const std::string& key, const LuaReference& value) override;
        // SetField for each string key of the table; other keys are skipped.
        void SetFieldsFrom(const LuaReference& table);

        // Script inputs are Lua functions called by FireOutputs instead.
        void ReceiveInput(std::shared_ptr<Component> source, const WString& input,
                          std::vector<std::any> arguments) override;
        void Start() override;
        void Update() override;
        void Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed) override;
        // With a "Copy" method, the fields of the table it returns (null when
        // it returns none, or the component is not attached); without, all
        // the fields, their values shared. The copy keeps the path, and has
        // no entity, no outputs, no name and open gates.
        std::shared_ptr<Component> Copy() override;
        // The string-keyed properties become fields (arrays of 2 to 4 numbers
        // as vectors, other objects and arrays as tables, numbers as
        // floats; nulls are skipped), then "Load" is called.
        bool Load(quorvell::table properties, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                  LoadFlags flags) override;
        // "Save" writes into the caller's properties; "path" is set after it
        // whatever it wrote there.
        bool Save(quorvell::table properties, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                  SaveFlags flags) override;

        // Pushes the value as Lua sees it: numbers, text as UTF-8, vectors
        // as copies, objects as themselves; nil for any other type. 1.
        virtual int PushAny(lua_State* L, const std::any& value);
        // Calls the method with the arguments; the results replace the list.
        // False without calling when the component has no entity, there is
        // no Lua state or the field is not a function.
        virtual bool CallMethod(const WString& method, const std::vector<LuaReference>& arguments,
                                std::vector<LuaReference>& results);
        virtual bool CallMethod(const WString& method, const std::vector<LuaReference>& arguments);
        // The output is the field holding the output function, the input
        // the target's field holding the input function; false, connecting
        // nothing, when either is not found.
        virtual bool Connect(const LuaFunction& output, std::shared_ptr<Component> target, const LuaFunction& input,
                             const LuaReference& arguments);
        using Component::Connect;

        // For the world's components pass, which calls "Update" of open
        // components straight from references it holds while nothing
        // changes: the function to call, or an empty reference when the
        // general way must run (gate closed, no function, not attached).
        LuaReference PlannedUpdate();
        // After a planned call returned false.
        void DeclinePlannedUpdate();
        // Raises RuntimeError with the error value on top of the stack,
        // after setting the stack to top.
        [[noreturn]] static void RaiseCallError(lua_State* L, int top);

    private:
        WString path;

        enum class CallResult
        {
            NotCalled,
            Declined,
            Handled,
        };
        // Calls the method with `count` arguments pushed by push; whether it
        // ran and what its first result said.
        template <class Pusher>
        CallResult CallForFirstResult(const char* method, int count, Pusher push);
    };
}
