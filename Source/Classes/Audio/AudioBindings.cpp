/*
 * Registers the sound, speaker and audio filter classes with a Lua state, along with their global
 * functions and constants. Nearly every entry is a small lambda that forwards to the native
 * object, so the work done here is argument handling: optional arguments get their defaults,
 * overloads are told apart by parameter types, and script counting is turned into native counting.
 * BindAudio is the entry point and runs the three class binders in turn. The two debug functions
 * extend a base class's table with fields of their own.
 */
#include "Audio/AudioBindings.h"

#include <optional>

#include "Audio/AudioFilter.h"
#include "Audio/Sound.h"
#include "Audio/SoundDevice.h"
#include "Audio/Speaker.h"
#include "Files/Stream.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // Asset's table plus "length", "channels", "frequency" and "bitrate".
    LuaReference SoundDebug(Sound& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Asset>(self, L);
        Lua::SetField(table, "length", self.Length());
        // The casts hand all three values over as Lua integers, whatever integer type the members
        // have.
        Lua::SetField(table, "channels", static_cast<lua_Integer>(self.channels));
        Lua::SetField(table, "frequency", static_cast<lua_Integer>(self.frequency));
        Lua::SetField(table, "bitrate", static_cast<lua_Integer>(self.bits));
        return table;
    }

    // Object's table plus "sound".
    LuaReference SpeakerDebug(Speaker& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        // The field is added only when a sound is attached. The cast to Object passes it on as a
        // general object instead of a Sound pointer.
        if (self.sound) Lua::SetField(table, "sound", std::static_pointer_cast<Object>(self.sound));
        return table;
    }

    namespace Core
    {
        namespace AudioBindingsDetail
        {
            template <class T>
            using Opt = std::optional<T>;
            using SoundPtr = std::shared_ptr<Sound>;
            using StreamPtr = std::shared_ptr<Stream>;
            using FilterPtr = std::shared_ptr<AudioFilter>;

            constexpr Lua::NamedValue SpeakerStates[] = {
                {"SPEAKER_STOPPED", SPEAKER_STOPPED},
                {"SPEAKER_PLAYING", SPEAKER_PLAYING},
                {"SPEAKER_PAUSED", SPEAKER_PAUSED},
            };

            // Flags left out by the script become LOAD_DEFAULT. A number that is given replaces
            // the default entirely and is not combined with it.
            LoadFlags Flags(const Opt<int>& flags)
            {
                return static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT));
            }

            void BindSound(lua_State* L)
            {
                // Copy goes through a dynamic cast so that the script receives a Sound; a copy
                // that is null or of another type comes out as a null pointer.
                Lua::Class<Sound>(L, "Sound")
                    .Base<Asset>()
                    .DebugTable<&SoundDebug>()
                    .Method("Length", [](Sound& self) { return self.Length(); })
                    .Method("Play", [](Sound& self) { return self.Play(); })
                    .Method("Copy", [](Sound& self) { return std::dynamic_pointer_cast<Sound>(self.Copy()); });
                // Two overloads, one taking a path and one an open stream; the flags are optional
                // in both.
                Lua::Function(
                    L, "LoadSound",
                    [](const WString& path, Opt<int> flags) { return LoadSound(path, Flags(flags)); },
                    [](const StreamPtr& stream, Opt<int> flags) { return LoadSound(stream, Flags(flags)); });
                Lua::Function(L, "SetHrtf", [](bool enable) { return SetHrtf(enable); });
            }

            void BindSpeaker(lua_State* L)
            {
                Lua::Class<Speaker>(L, "Speaker")
                    .DebugTable<&SpeakerDebug>()
                    .Method("SetSound", [](Speaker& self, const SoundPtr& sound) { self.SetSound(sound); })
                    // Scripts count sends from 1.
                    .Method("SetFilter",
                            [](Speaker& self, const FilterPtr& filter, Opt<int> index) {
                                // A missing index counts as 1 and so reaches send 0; a script's 2
                                // reaches send 1.
                                self.SetFilter(filter, index.value_or(1) - 1);
                            })
                    .Method("SetPosition", [](Speaker& self, const Vec3& position) { self.SetPosition(position); },
                            [](Speaker& self, float x, float y, float z) { self.SetPosition(Vec3(x, y, z)); })
                    .Method("SetVolume", [](Speaker& self, float volume) { self.SetVolume(volume); })
                    .Method("SetPitch", [](Speaker& self, float pitch) { self.SetPitch(pitch); })
                    .Method("SetLooping", [](Speaker& self, bool loop) { self.SetLooping(loop); })
                    .Method("GetState", [](Speaker& self) { return self.GetState(); })
                    .Method("Play", [](Speaker& self) { self.Play(); })
                    .Method("SetRange", [](Speaker& self, float range) { self.SetRange(range); })
                    .Method("Pause", [](Speaker& self) { self.Pause(); })
                    .Method("Resume", [](Speaker& self) { self.Resume(); })
                    .Method("Stop", [](Speaker& self) { self.Stop(); })
                    .Method("Copy", [](Speaker& self) { return self.Copy(); });
                // Any object that is not a sound gives a speaker without one.
                Lua::Function(
                    L, "CreateSpeaker", []() { return CreateSpeaker(); },
                    [](const LuaReference& object) { return CreateSpeaker(Lua::Get<SoundPtr>(object)); });
            }

            void BindAudioFilter(lua_State* L)
            {
                // The script name differs from the C++ type's name. The class offers no way to
                // make a filter; LoadAudioFilter below returns one.
                Lua::Class<AudioFilter>(L, "AudioFilterClass")
                    .Base<Asset>()
                    .Method("GetHandle", [](AudioFilter& self) { return self.GetHandle(); });
                Lua::Function(L, "LoadAudioFilter",
                              [](const WString& path, Opt<int> flags) { return LoadAudioFilter(path, Flags(flags)); });
            }
        }

        void BindAudio(lua_State* L)
        {
            using namespace AudioBindingsDetail;
            // The binders below name Asset as the base of Sound and AudioFilterClass, which is why
            // Asset has to be registered before this function runs.
            Lua::Constants(L, SpeakerStates);
            BindSound(L);
            BindSpeaker(L);
            BindAudioFilter(L);
        }
    }
}
