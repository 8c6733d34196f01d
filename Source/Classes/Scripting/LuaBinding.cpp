#include "Scripting/LuaBinding.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

#include "Core/Print.h"

namespace Veltrane::Lua
{
    namespace
    {
        // Registry keys (addresses of these statics).
        char objectTableKey;
        char ownedMetatableKey;
        char recordTableKey;

        // Slots of a class's record: what its index and new-index handlers
        // consult, kept out of the metatable, which any script can get.
        enum RecordSlot
        {
            SlotProperties = 1, // name -> Property userdata
            SlotClassTable = 2, // the class table (methods, statics)
            SlotIntegerKeys = 3,
            SlotUnknownKeys = 4,
            SlotClassName = 5,
            SlotBaseRecord = 6, // the base class's record
        };

        // Deeper than any class chain; a longer walk means a record was
        // tampered with (the debug library reaches everything) and made a loop.
        constexpr int MaxClassDepth = 64;

        // Upvalues of the index and new-index closures of a class.
        constexpr int ClassTableUpvalue = lua_upvalueindex(1);
        constexpr int RecordUpvalue = lua_upvalueindex(2);

        // The kinds of boxes the layer keeps for itself, each with its own
        // magic: a box is cast only to the kind it was made as.
        enum class OwnedKind : uint64_t
        {
            Property = 1,
            KeyHandler = 2,
            Callable = 3,
        };
        constexpr uint64_t OwnedMagicBase = 0x56454c54424e4400ull;

        template <class T>
        constexpr OwnedKind KindOf();
        template <>
        constexpr OwnedKind KindOf<Detail::Property>() { return OwnedKind::Property; }
        template <>
        constexpr OwnedKind KindOf<Detail::KeyHandler>() { return OwnedKind::KeyHandler; }
        template <>
        constexpr OwnedKind KindOf<Detail::Callable>() { return OwnedKind::Callable; }

        constexpr uint64_t OwnedMagic(OwnedKind kind) { return OwnedMagicBase + static_cast<uint64_t>(kind); }

        const char* KindName(uint64_t magic)
        {
            switch (magic)
            {
            case OwnedMagic(OwnedKind::Property): return "property";
            case OwnedMagic(OwnedKind::KeyHandler): return "key handler";
            case OwnedMagic(OwnedKind::Callable): return "function";
            default: return "value";
            }
        }

        // The box of any owned kind at the index, or null.
        Box* ToOwnedBox(lua_State* L, int index) noexcept
        {
            auto* b = static_cast<Box*>(lua_touserdata(L, index));
            if (!b || lua_rawlen(L, index) < sizeof(Box)) return nullptr;
            uint64_t kind = b->magic - OwnedMagicBase;
            return kind >= 1 && kind <= 3 ? b : nullptr;
        }

        // Object classes known to the binding, for finding the most derived
        // registered class of an object. Only touched on the Lua thread.
        std::vector<ClassInfo*>& ObjectClasses()
        {
            static std::vector<ClassInfo*> classes;
            return classes;
        }
        std::unordered_map<std::type_index, ClassInfo*>& RealClassCache()
        {
            static std::unordered_map<std::type_index, ClassInfo*> cache;
            return cache;
        }

        ClassInfo* RealClass(const Object* object)
        {
            auto& cache = RealClassCache();
            std::type_index type(typeid(*object));
            auto it = cache.find(type);
            if (it != cache.end()) return it->second;
            ClassInfo* best = &ClassOf<Object>();
            int bestDepth = -1;
            for (ClassInfo* c : ObjectClasses())
            {
                if (c->isInstance && c->isInstance(object))
                {
                    int depth = c->Depth();
                    if (depth > bestDepth)
                    {
                        best = c;
                        bestDepth = depth;
                    }
                }
            }
            cache.emplace(type, best);
            return best;
        }

        void PushObjectTable(lua_State* L);

        // Also reached from scripts (getmetatable(v).__gc(v)): the box stops
        // being ours, so every later use of it is an argument error, and an
        // object's entry in the identity table goes, so the next push of the
        // object makes a live userdata.
        int FinaliseBox(lua_State* L)
        {
            Box* b = ToBox(L, 1);
            if (!b || !b->destroy) return 0;
            if (b->cls && b->cls->isObject)
            {
                PushObjectTable(L);
                lua_rawgetp(L, -1, b->ptr);
                if (lua_rawequal(L, -1, 1))
                {
                    lua_pushnil(L);
                    lua_rawsetp(L, -3, b->ptr);
                }
                lua_pop(L, 2);
            }
            auto destroy = b->destroy;
            b->destroy = nullptr;
            b->magic = 0;
            destroy(b);
            return 0;
        }

        template <class T>
        void DestroyOwned(Box* b) noexcept
        {
            delete static_cast<T*>(b->ptr);
        }

        // The finaliser of owned boxes; like FinaliseBox, a box finalised
        // early (by hand, through the debug library) is dead for good.
        int FinaliseOwned(lua_State* L)
        {
            Box* b = ToOwnedBox(L, 1);
            if (!b || !b->destroy) return 0;
            auto destroy = b->destroy;
            b->destroy = nullptr;
            b->magic = 0;
            destroy(b);
            return 0;
        }

        // Pushes a userdata that owns a heap object and deletes it when
        // collected (callables, properties, key handlers).
        template <class T>
        T* PushOwned(lua_State* L, std::unique_ptr<T> object)
        {
            void* mem = lua_newuserdatauv(L, sizeof(Box), 0);
            Box* b = static_cast<Box*>(mem);
            b->magic = 0;
            b->cls = nullptr;
            b->ptr = object.release();
            b->destroy = &DestroyOwned<T>;
            if (lua_rawgetp(L, LUA_REGISTRYINDEX, &ownedMetatableKey) != LUA_TTABLE)
            {
                lua_pop(L, 1);
                lua_createtable(L, 0, 2);
                lua_pushcfunction(L, &FinaliseOwned);
                lua_setfield(L, -2, "__gc");
                lua_pushliteral(L, "binding");
                lua_setfield(L, -2, "__name");
                lua_pushvalue(L, -1);
                lua_rawsetp(L, LUA_REGISTRYINDEX, &ownedMetatableKey);
            }
            lua_setmetatable(L, -2);
            b->magic = OwnedMagic(KindOf<T>());
            return static_cast<T*>(b->ptr);
        }

        // What OwnedAt does with anything but a live box of the kind asked:
        // kept out of line, so the common case stays small.
        [[gnu::cold, gnu::noinline]] void* OwnedMismatch(lua_State* L, int index, OwnedKind expected)
        {
            auto* b = static_cast<Box*>(lua_touserdata(L, index));
            if (b && lua_rawlen(L, index) >= sizeof(Box) && b->magic == 0) return nullptr;
            if (lua_type(L, index) == LUA_TNIL) return nullptr;
            Box* other = ToOwnedBox(L, index);
            throw ScriptError(std::string("damaged binding: ") + KindName(OwnedMagic(expected)) + " expected, got " +
                              (other ? std::string(KindName(other->magic)) : TypeNameAt(L, index)));
        }

        // The owned T at the index; null for nil (nothing there) and for a
        // box finalised by hand. Anything else raises: a script put it
        // there through the debug library, and casting it would crash.
        template <class T>
        T* OwnedAt(lua_State* L, int index)
        {
            auto* b = static_cast<Box*>(lua_touserdata(L, index));
            if (b && lua_rawlen(L, index) >= sizeof(Box) && b->magic == OwnedMagic(KindOf<T>()))
                return static_cast<T*>(b->ptr);
            return static_cast<T*>(OwnedMismatch(L, index, KindOf<T>()));
        }

        // A Lua error is raised only from these small frames, which hold no
        // C++ objects; the work happens in functions that return normally.
        using Work = int (*)(lua_State*, std::string&);

        std::atomic<ExceptionHandler> exceptionHandler{nullptr};

        // The handler reports and raises; its exception ends here, the text
        // goes on as the Lua error.
        void HandOver(const std::string& message) noexcept
        {
            ExceptionHandler handler = exceptionHandler.load(std::memory_order_acquire);
            if (!handler) return;
            try
            {
                handler(message);
            }
            catch (...)
            {
            }
        }

        int RunGuarded(lua_State* L, Work work)
        {
            std::string message;
            int results = -1;
            try
            {
                results = work(L, message);
            }
            catch (const ScriptError& e)
            {
                message = e.what();
            }
            catch (const Core::RuntimeErrorException& e)
            {
                message = e.what();
            }
            catch (const std::exception& e)
            {
                message = e.what();
                HandOver(message);
            }
            catch (const char* text)
            {
                message = text ? text : "Unknown exception";
                HandOver(message);
            }
            catch (...)
            {
                message = "Unknown exception";
                HandOver(message);
            }
            if (results >= 0) return results;
            lua_pushlstring(L, message.data(), message.size());
            return -1;
        }

        int InvokeCallable(lua_State* L, std::string&)
        {
            auto* callable = OwnedAt<Detail::Callable>(L, lua_upvalueindex(1));
            if (!callable) throw ScriptError("function was released");
            return callable->Call(L);
        }

        int CallableTrampoline(lua_State* L)
        {
            int results = RunGuarded(L, &InvokeCallable);
            if (results < 0) return lua_error(L);
            return results;
        }

        [[noreturn]] void ThrowDamagedRecord()
        {
            throw ScriptError("damaged binding: class record expected");
        }

        // Pushes the record of the class whose handler runs. Only the debug
        // library can put anything else in its place.
        void PushRecord(lua_State* L)
        {
            lua_pushvalue(L, RecordUpvalue);
            if (lua_type(L, -1) != LUA_TTABLE) ThrowDamagedRecord();
        }

        // Replaces the record at the top of the stack with its base class's;
        // false at the root of the chain.
        bool NextRecord(lua_State* L, int& depth)
        {
            int type = lua_rawgeti(L, -1, SlotBaseRecord);
            if (type == LUA_TNIL) return false;
            if (type != LUA_TTABLE || ++depth > MaxClassDepth) ThrowDamagedRecord();
            lua_remove(L, -2);
            return true;
        }

        template <class T>
        T* FindHandler(lua_State* L, int slot)
        {
            int top = lua_gettop(L);
            PushRecord(L);
            T* found = nullptr;
            for (int depth = 0;;)
            {
                lua_rawgeti(L, -1, slot);
                found = OwnedAt<T>(L, -1);
                lua_pop(L, 1);
                if (found || !NextRecord(L, depth)) break;
            }
            lua_settop(L, top);
            return found;
        }

        // The property of that name along the class chain, or null.
        Detail::Property* FindProperty(lua_State* L)
        {
            int top = lua_gettop(L);
            PushRecord(L);
            Detail::Property* found = nullptr;
            for (int depth = 0;;)
            {
                if (lua_rawgeti(L, -1, SlotProperties) != LUA_TTABLE) ThrowDamagedRecord();
                lua_pushvalue(L, 2);
                lua_rawget(L, -2);
                found = OwnedAt<Detail::Property>(L, -1);
                lua_pop(L, 2);
                if (found || !NextRecord(L, depth)) break;
            }
            lua_settop(L, top);
            return found;
        }

        std::string ClassNameOf(lua_State* L)
        {
            std::string name = "userdata";
            if (lua_type(L, RecordUpvalue) == LUA_TTABLE)
            {
                if (lua_rawgeti(L, RecordUpvalue, SlotClassName) == LUA_TSTRING) name = lua_tostring(L, -1);
                lua_pop(L, 1);
            }
            return name;
        }

        std::string KeyDescription(lua_State* L, int index)
        {
            if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER)
            {
                size_t n = 0;
                lua_pushvalue(L, index);
                const char* s = lua_tolstring(L, -1, &n);
                std::string text(s, n);
                lua_pop(L, 1);
                return "'" + text + "'";
            }
            return "of type " + TypeNameAt(L, index);
        }

        // What the class tables did not answer: properties, integer keys,
        // then unknown keys.
        int IndexWork(lua_State* L, std::string&)
        {
            lua_settop(L, 2);
            int keyType = lua_type(L, 2);
            if (keyType == LUA_TSTRING)
                if (auto* property = FindProperty(L)) return property->Get(L);
            if (keyType == LUA_TNUMBER)
                if (auto* keys = FindHandler<Detail::KeyHandler>(L, SlotIntegerKeys)) return keys->Get(L);
            if (auto* unknown = FindHandler<Detail::KeyHandler>(L, SlotUnknownKeys)) return unknown->Get(L);
            if (FindHandler<Detail::KeyHandler>(L, SlotIntegerKeys))
                throw ScriptError("bad key " + KeyDescription(L, 2) + " for " + ClassNameOf(L) +
                                  ": not a member name or an integer");
            lua_pushnil(L);
            return 1;
        }

        int NewIndexWork(lua_State* L, std::string&)
        {
            lua_settop(L, 3);
            int keyType = lua_type(L, 2);
            if (keyType == LUA_TSTRING)
            {
                if (auto* property = FindProperty(L))
                {
                    if (!property->Writable())
                        throw ScriptError("property '" + property->name + "' of " + ClassNameOf(L) + " is read-only");
                    property->Set(L);
                    return 0;
                }
            }
            if (keyType == LUA_TNUMBER)
            {
                if (auto* keys = FindHandler<Detail::KeyHandler>(L, SlotIntegerKeys))
                {
                    if (!keys->Set(L)) throw ScriptError("integer keys of " + ClassNameOf(L) + " are read-only");
                    return 0;
                }
            }
            if (auto* unknown = FindHandler<Detail::KeyHandler>(L, SlotUnknownKeys))
                if (unknown->Set(L)) return 0;
            throw ScriptError("cannot set field " + KeyDescription(L, 2) + " of " + ClassNameOf(L));
        }

        // Member lookup of every registered class. Methods are answered
        // without leaving this frame: a string key is looked up in the class
        // table, whose metatable leads to the base classes' tables, so
        // functions added to a class table at run time are found too. Only
        // keys no class table holds take the guarded path. (The class table
        // itself cannot be __index: Lua would hand a fallback on its
        // metatable the class table, not the value properties need.)
        int IndexHandler(lua_State* L)
        {
            if (lua_type(L, 2) == LUA_TSTRING)
            {
                lua_pushvalue(L, 2);
                if (lua_gettable(L, ClassTableUpvalue) != LUA_TNIL) return 1;
                lua_pop(L, 1);
            }
            int results = RunGuarded(L, &IndexWork);
            if (results < 0) return lua_error(L);
            return results;
        }

        int NewIndexHandler(lua_State* L)
        {
            int results = RunGuarded(L, &NewIndexWork);
            if (results < 0) return lua_error(L);
            return results;
        }

        bool IsInternalMetamethod(const char* name)
        {
            static const char* const internal[] = {"__index", "__newindex", "__gc", "__name", "__metatable", "__close", "__mode"};
            for (const char* n : internal)
                if (std::strcmp(n, name) == 0) return true;
            return false;
        }

        // The registry's table of class records, keyed by ClassInfo.
        void PushRecordTable(lua_State* L)
        {
            if (lua_rawgetp(L, LUA_REGISTRYINDEX, &recordTableKey) == LUA_TTABLE) return;
            lua_pop(L, 1);
            lua_createtable(L, 0, 64);
            lua_pushvalue(L, -1);
            lua_rawsetp(L, LUA_REGISTRYINDEX, &recordTableKey);
        }

        void PushObjectTable(lua_State* L)
        {
            if (lua_rawgetp(L, LUA_REGISTRYINDEX, &objectTableKey) == LUA_TTABLE) return;
            lua_pop(L, 1);
            lua_createtable(L, 0, 0);
            lua_createtable(L, 0, 1);
            lua_pushliteral(L, "v");
            lua_setfield(L, -2, "__mode");
            lua_setmetatable(L, -2);
            lua_pushvalue(L, -1);
            lua_rawsetp(L, LUA_REGISTRYINDEX, &objectTableKey);
        }

        // Boxes of values with nothing to destroy get no finaliser: the
        // collector frees them in one pass instead of calling back for each.
        void SetFinaliser(lua_State* L, int metatable, const ClassInfo* cls)
        {
            if (cls->needsFinaliser) lua_pushcfunction(L, &FinaliseBox);
            else lua_pushnil(L);
            lua_setfield(L, metatable, "__gc");
        }

        void DestroyObject(Box* b) noexcept
        {
            Detail::BoxedObject(b).~shared_ptr<Object>();
        }
    }

    void SetClassMetatable(lua_State* L, ClassInfo* cls)
    {
        if (lua_rawgetp(L, LUA_REGISTRYINDEX, cls) != LUA_TTABLE)
        {
            lua_pop(L, 1);
            lua_createtable(L, 0, 2);
            SetFinaliser(L, lua_gettop(L), cls);
            lua_pushstring(L, cls->LuaName());
            lua_setfield(L, -2, "__name");
            lua_pushvalue(L, -1);
            lua_rawsetp(L, LUA_REGISTRYINDEX, cls);
        }
        lua_setmetatable(L, -2);
    }

    void PushObject(lua_State* L, const std::shared_ptr<Object>& object)
    {
        if (!object)
        {
            lua_pushnil(L);
            return;
        }
        PushObjectTable(L);
        if (lua_rawgetp(L, -1, object.get()) == LUA_TUSERDATA)
        {
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
        void* storage = Detail::NewBox(L, sizeof(std::shared_ptr<Object>), alignof(std::shared_ptr<Object>));
        Box* b = static_cast<Box*>(lua_touserdata(L, -1));
        new (storage) std::shared_ptr<Object>(object);
        b->cls = RealClass(object.get());
        b->ptr = object.get();
        b->destroy = &DestroyObject;
        b->magic = Box::Magic;
        SetClassMetatable(L, b->cls);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, -3, object.get());
        lua_remove(L, -2);
    }

    lua_Integer ToInteger(lua_State* L, int index)
    {
        int isInteger = 0;
        lua_Integer i = lua_tointegerx(L, index, &isInteger);
        if (isInteger) return i;
        return Core::SaturatingInteger<lua_Integer>(std::round(lua_tonumber(L, index)));
    }

    void SetExceptionHandler(ExceptionHandler handler)
    {
        exceptionHandler.store(handler, std::memory_order_release);
    }

    int ZeroBasedIndex(lua_Integer index, int argument, const char* function)
    {
        if (index <= std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
            throw ScriptError("bad argument #" + std::to_string(argument) + " to '" + function +
                              "' (index out of range)");
        return static_cast<int>(index - 1);
    }

    std::string TypeNameAt(lua_State* L, int index)
    {
        if (Box* b = ToBox(L, index); b && b->cls) return b->cls->LuaName();
        return luaL_typename(L, index);
    }

    LuaReference NewTable(lua_State* L)
    {
        lua_newtable(L);
        return LuaReference::Pop(L);
    }

    LuaReference MakeDebugTable(Object& object, lua_State* L)
    {
        return Detail::DebugTableOf(RealClass(&object), object, L);
    }

    namespace Detail
    {
        void RememberObjectClass(ClassInfo* info)
        {
            auto& classes = ObjectClasses();
            for (ClassInfo* c : classes)
                if (c == info) return;
            classes.push_back(info);
            RealClassCache().clear();
        }

        LuaReference DebugTableOf(const ClassInfo* cls, Object& object, lua_State* L)
        {
            for (; cls; cls = cls->parent)
                if (cls->debugTable) return cls->debugTable(object, L);
            // Object's own table: the script fields a debugger shows.
            lua_newtable(L);
            if (auto fields = object.ScriptFields())
            {
                for (const auto& [key, value] : *fields)
                {
                    if (value.Type() == LUA_TFUNCTION || (!key.empty() && key[0] == '_')) continue;
                    lua_pushlstring(L, key.data(), key.size());
                    value.Push(L);
                    lua_rawset(L, -3);
                }
            }
            return LuaReference::Pop(L);
        }

        void* NewBox(lua_State* L, size_t size, size_t align)
        {
            if (align < alignof(Box)) align = alignof(Box);
            void* mem = lua_newuserdatauv(L, sizeof(Box) + size + align - 1, 0);
            auto* b = static_cast<Box*>(mem);
            b->magic = 0;
            b->cls = nullptr;
            b->ptr = nullptr;
            b->destroy = nullptr;
            auto address = reinterpret_cast<uintptr_t>(b + 1);
            address = (address + align - 1) & ~(uintptr_t(align) - 1);
            return reinterpret_cast<void*>(address);
        }

        void ThrowBadArgument(lua_State* L, int index, const std::string& function, const char* expected)
        {
            throw ScriptError("bad argument #" + std::to_string(index) + " to '" + function + "' (" + expected +
                              " expected, got " + TypeNameAt(L, index) + ")");
        }

        void PushCallable(lua_State* L, std::unique_ptr<Callable> callable)
        {
            PushOwned(L, std::move(callable));
            lua_pushcclosure(L, &CallableTrampoline, 1);
        }

        ClassBuilder::ClassBuilder(lua_State* L, ClassInfo* cls, const char* name) : L(L), cls(cls)
        {
            cls->name = name;
            if (cls->isObject) RememberObjectClass(cls);

            if (lua_rawgetp(L, LUA_REGISTRYINDEX, cls) != LUA_TTABLE)
            {
                lua_pop(L, 1);
                lua_createtable(L, 0, 8);
                lua_pushvalue(L, -1);
                lua_rawsetp(L, LUA_REGISTRYINDEX, cls);
            }
            metatable = lua_gettop(L);
            // The record lives where no plain script reaches it: the registry
            // and the upvalues of the class's handlers.
            PushRecordTable(L);
            if (lua_rawgetp(L, -1, cls) != LUA_TTABLE)
            {
                lua_pop(L, 1);
                lua_createtable(L, 6, 0);
                lua_pushvalue(L, -1);
                lua_rawsetp(L, -3, cls);
            }
            lua_remove(L, -2);
            record = lua_gettop(L);

            SetFinaliser(L, metatable, cls);
            lua_pushstring(L, name);
            lua_setfield(L, metatable, "__name");
            lua_pushstring(L, name);
            lua_rawseti(L, record, SlotClassName);
            lua_newtable(L);
            lua_rawseti(L, record, SlotProperties);
            lua_pushnil(L);
            lua_rawseti(L, record, SlotIntegerKeys);
            lua_pushnil(L);
            lua_rawseti(L, record, SlotUnknownKeys);

            lua_newtable(L);
            classTable = lua_gettop(L);
            lua_pushvalue(L, classTable);
            lua_rawseti(L, record, SlotClassTable);
            lua_pushvalue(L, classTable);
            lua_setglobal(L, name);

            lua_pushvalue(L, classTable);
            lua_pushvalue(L, record);
            lua_pushcclosure(L, &IndexHandler, 2);
            lua_setfield(L, metatable, "__index");
            lua_pushvalue(L, classTable);
            lua_pushvalue(L, record);
            lua_pushcclosure(L, &NewIndexHandler, 2);
            lua_setfield(L, metatable, "__newindex");
        }

        ClassBuilder::~ClassBuilder()
        {
            // Metamethods of the base chain that the class does not define itself.
            if (cls->parent && lua_rawgetp(L, LUA_REGISTRYINDEX, cls->parent) == LUA_TTABLE)
            {
                int parent = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, parent))
                {
                    if (lua_type(L, -2) == LUA_TSTRING)
                    {
                        const char* key = lua_tostring(L, -2);
                        if (key[0] == '_' && key[1] == '_' && !IsInternalMetamethod(key))
                        {
                            lua_pushvalue(L, -2);
                            if (lua_rawget(L, metatable) == LUA_TNIL)
                            {
                                lua_pushvalue(L, -3);
                                lua_pushvalue(L, -3);
                                lua_rawset(L, metatable);
                            }
                            lua_pop(L, 1);
                        }
                    }
                    lua_pop(L, 1);
                }
            }
            lua_settop(L, metatable - 1);
        }

        void ClassBuilder::SetBase(ClassInfo* base)
        {
            if (base == cls) base = nullptr;
            // The class table's metatable leads member lookup on to the base
            // class's table.
            if (base)
            {
                int top = lua_gettop(L);
                PushRecordTable(L);
                if (lua_rawgetp(L, -1, base) != LUA_TTABLE || lua_rawgeti(L, -1, SlotClassTable) != LUA_TTABLE)
                {
                    lua_settop(L, top);
                    throw std::logic_error("Lua class " + cls->name +
                                           ": its base class is not registered yet (register base classes first)");
                }
                lua_createtable(L, 0, 1);
                lua_insert(L, -2);
                lua_setfield(L, -2, "__index");
                lua_setmetatable(L, classTable);
                lua_rawseti(L, record, SlotBaseRecord);
                lua_settop(L, top);
            }
            else
            {
                lua_pushnil(L);
                lua_setmetatable(L, classTable);
                lua_pushnil(L);
                lua_rawseti(L, record, SlotBaseRecord);
            }
            cls->parent = base;
        }

        void ClassBuilder::AddMember(const char* name)
        {
            lua_setfield(L, classTable, name);
        }

        void ClassBuilder::AddMeta(const char* name)
        {
            lua_setfield(L, metatable, name);
        }

        void ClassBuilder::AddProperty(std::unique_ptr<Property> p)
        {
            lua_rawgeti(L, record, SlotProperties);
            lua_pushstring(L, p->name.c_str());
            PushOwned(L, std::move(p));
            lua_rawset(L, -3);
            lua_pop(L, 1);
        }

        void ClassBuilder::SetIntegerKeys(std::unique_ptr<KeyHandler> handler)
        {
            PushOwned(L, std::move(handler));
            lua_rawseti(L, record, SlotIntegerKeys);
        }

        void ClassBuilder::SetFallbackKeys(std::unique_ptr<KeyHandler> handler)
        {
            PushOwned(L, std::move(handler));
            lua_rawseti(L, record, SlotUnknownKeys);
        }
    }
}
