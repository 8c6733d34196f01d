/*
 * Drives one device source per speaker and keeps the list of speakers that Sound::Play started.
 * Setters store a value and forward it to the source, while GetState, GetPitch and GetVolume read
 * the source back into the stored fields. The played list holds weak references, because the sound
 * and its speaker already own each other. ReleaseStoppedSpeakers breaks that ring; it runs when a
 * speaker is created, stopped or destroyed and after Sound::Play, so there is no timer and a
 * finished speaker waits for the next such call.
 */
#include "Audio/Speaker.h"

#include <list>
#include <vector>

#include "Audio/Sound.h"
#include "Audio/SoundDevice.h"
#include "Platform/Audio.h"

namespace Veltrane
{
    namespace SpeakerDetail
    {
        using Platform::SourceFloat;
        using Platform::SourceVector;

        // The speakers Sound::Play started, weakly: a sound holds its own
        // speaker until a release finds it stopped.
        std::list<std::weak_ptr<Speaker>> played;
        // True while ReleaseStoppedSpeakers runs; it turns nested calls into no-ops, so the list
        // is not changed under the walk.
        bool releasing = false;
    }
    using namespace SpeakerDetail;

    Speaker::~Speaker()
    {
        state = SPEAKER_STOPPED;
        Platform::StopSource(source);
        savedoffset = 0.0f;
        // Weak references to this speaker have expired by now, so the walk drops its entries
        // without reaching the object being destroyed.
        ReleaseStoppedSpeakers();
        if (source != 0)
        {
            Platform::DeleteAudioSource(source);
            source = 0;
        }
    }

    uint32_t Speaker::GetHandle()
    {
        return source;
    }

    std::shared_ptr<Speaker> Speaker::Copy()
    {
        auto copy = CreateSpeaker();
        if (!copy) return nullptr;
        copy->SetPosition(position);
        copy->SetVolume(volume);
        if (sound) copy->SetSound(sound);
        copy->SetLooping(looping);
        copy->SetPitch(pitch);
        // Follows SetPosition because range 0 must have the last word on the source's place. With
        // position (5, 0, 0) and range 0, the copy first sends (5, 0, 0), then SetRange makes the
        // source relative and sends the origin.
        copy->SetRange(range);
        copy->SetVelocity(velocity);
        copy->SetTime(savedoffset);
        return copy;
    }

    void Speaker::SetTime(float seconds)
    {
        Platform::SetSourceFloat(source, SourceFloat::SecondOffset, seconds);
    }

    float Speaker::GetTime()
    {
        float seconds = 0.0f;
        return Platform::GetSourceFloat(source, SourceFloat::SecondOffset, seconds) ? seconds : 0.0f;
    }

    void Speaker::Play()
    {
        if (!sound) return;
        state = SPEAKER_PLAYING;
        // Read before the source starts, so savedoffset tells where it stood ahead of this call.
        savedoffset = GetTime();
        Platform::PlaySource(source);
    }

    // The source gets no command, so for a speaker with a source the mark lasts until GetState
    // next reads a known state from it.
    void Speaker::MarkPlaying()
    {
        if (!sound) return;
        state = SPEAKER_PLAYING;
        savedoffset = GetTime();
    }

    void Speaker::Pause()
    {
        state = SPEAKER_PAUSED;
        savedoffset = GetTime();
        Platform::PauseSource(source);
    }

    void Speaker::Resume()
    {
        // GetState asks the source, so a sound that has run out since is started again, while one
        // still playing is not sent a second start.
        if (!sound || GetState() == SPEAKER_PLAYING) return;
        state = SPEAKER_PLAYING;
        Platform::PlaySource(source);
    }

    void Speaker::Stop()
    {
        state = SPEAKER_STOPPED;
        savedoffset = 0.0f;
        // Stopped first, so the release below reads it as stopped.
        Platform::StopSource(source);
        ReleaseStoppedSpeakers();
    }

    void Speaker::SetDirection(const Vec3& d)
    {
        direction = d;
        Platform::SetSourceVector(source, SourceVector::Direction, d.x, d.y, d.z);
        Platform::SetSourceFloat(source, SourceFloat::ConeOuterGain, coneoutergain);
    }

    void Speaker::SetConeAngles(float inner, float outer)
    {
        coneinnerangle = inner;
        coneouterangle = outer;
        Platform::SetSourceFloat(source, SourceFloat::ConeInnerAngle, inner);
        Platform::SetSourceFloat(source, SourceFloat::ConeOuterAngle, outer);
        Platform::SetSourceFloat(source, SourceFloat::ConeOuterGain, coneoutergain);
    }

    void Speaker::SetSound(std::shared_ptr<Sound> s)
    {
        // A playing source keeps its buffer: the samples change only once
        // it is stopped.
        if (s != sound || !s) Platform::StopSource(source);
        sound = std::move(s);
        // The handle is taken from the member because the parameter has been moved from. A handle
        // of 0 detaches the buffer.
        Platform::SetSourceBuffer(source, sound ? sound->GetHandle() : 0);
    }

    int Speaker::GetState()
    {
        if (source == 0) return state;
        switch (Platform::GetSourceState(source))
        {
        case Platform::SourceState::Initial: state = SPEAKER_STOPPED; break;
        case Platform::SourceState::Playing: state = SPEAKER_PLAYING; break;
        case Platform::SourceState::Paused: state = SPEAKER_PAUSED; break;
        case Platform::SourceState::Stopped:
            // Pausing a source that has already ended leaves it stopped in the device. The
            // recorded pause wins here, so a release keeps such a speaker listed until Stop is
            // called or it plays to its end again.
            if (state != SPEAKER_PAUSED) state = SPEAKER_STOPPED;
            break;
        // An unreadable source leaves the last known state in place.
        case Platform::SourceState::Unknown: break;
        }
        return state;
    }

    void Speaker::SetVolume(float v)
    {
        volume = v;
        Platform::SetSourceFloat(source, SourceFloat::Gain, v);
    }

    void Speaker::SetPitch(float p)
    {
        // The field starts at 1, so SetPitch(1) on a new speaker sends nothing.
        if (p == pitch) return;
        pitch = p;
        Platform::SetSourceFloat(source, SourceFloat::Pitch, p);
    }

    void Speaker::SetVelocity(const Vec3& v)
    {
        if (v == velocity) return;
        velocity = v;
        Platform::SetSourceVector(source, SourceVector::Velocity, v.x, v.y, v.z);
    }

    void Speaker::SetRange(float r)
    {
        range = r;
        // Negative ranges take the else branch, the same as 0.
        if (r > 0.0f)
        {
            Platform::SetSourceFloat(source, SourceFloat::ReferenceDistance, 0.0f);
            Platform::SetSourceFloat(source, SourceFloat::RolloffFactor, 1.0f);
            Platform::SetSourceFloat(source, SourceFloat::MaxDistance, r);
            Platform::SetSourceFlag(source, Platform::SourceFlag::Relative, false);
            // Sent again because the other branch puts the source at the origin without changing
            // the position field. With position (3, 0, 0), SetRange(0) sends (0, 0, 0), and a
            // later SetRange(10) brings back (3, 0, 0).
            Platform::SetSourceVector(source, SourceVector::Position, position.x, position.y, position.z);
        }
        else
        {
            // Relative coordinates count from the listener, so the zero position below places the
            // source on it wherever it moves.
            Platform::SetSourceFlag(source, Platform::SourceFlag::Relative, true);
            Platform::SetSourceVector(source, SourceVector::Position, 0.0f, 0.0f, 0.0f);
        }
    }

    void Speaker::SetLooping(bool loop)
    {
        looping = loop;
        Platform::SetSourceFlag(source, Platform::SourceFlag::Looping, loop);
    }

    void Speaker::SetPosition(const Vec3& p)
    {
        position = p;
        Platform::SetSourceVector(source, SourceVector::Position, p.x, p.y, p.z);
    }

    float Speaker::GetPitch()
    {
        // The value read replaces the stored pitch, which is also what SetPitch compares against.
        Platform::GetSourceFloat(source, SourceFloat::Pitch, pitch);
        return pitch;
    }

    float Speaker::GetVolume()
    {
        Platform::GetSourceFloat(source, SourceFloat::Gain, volume);
        return volume;
    }

    std::shared_ptr<Speaker> CreateSpeaker(std::shared_ptr<Sound> sound)
    {
        if (!InitSoundDevice()) return nullptr;
        auto speaker = std::make_shared<Speaker>();
        speaker->source = Platform::CreateAudioSource();
        if (sound) speaker->SetSound(std::move(sound));
        // Creating speakers also trims the played list; the new speaker is not on it, so it cannot
        // be released here although it is stopped.
        ReleaseStoppedSpeakers();
        return speaker;
    }

    // Walks the played list, keeps speakers that are playing or paused, and removes stopped or
    // expired entries. Removed speakers move into a local vector along with the reference their
    // sound holds, which undoes the ownership ring. A speaker listed twice is handled by both
    // entries: the first takes the sound's reference, and the second still locks because the
    // vector holds the speaker, then finds the sound's reference already null.
    void ReleaseStoppedSpeakers()
    {
        if (releasing) return;
        releasing = true;
        // Letting go of a speaker can free it and its sound, whose
        // destructors come back here: they are let go only after the walk,
        // and find the release under way.
        std::vector<std::shared_ptr<Object>> released;
        for (auto entry = played.begin(); entry != played.end();)
        {
            std::shared_ptr<Speaker> speaker = entry->lock();
            if (speaker && speaker->GetState() != SPEAKER_STOPPED)
            {
                ++entry;
                continue;
            }
            // Erase returns the following entry, so the loop advances itself here and steps
            // forward by hand for kept entries.
            entry = played.erase(entry);
            if (!speaker) continue;
            // The sound's reference is taken only if it is this very speaker; a speaker given
            // another sound must not cost that sound its own voice.
            if (speaker->sound && speaker->sound->speaker == speaker)
                released.push_back(std::move(speaker->sound->speaker));
            released.push_back(std::move(speaker));
        }
        // Has to run before the flag is lowered, since the speaker destructors it can trigger call
        // this function again.
        released.clear();
        releasing = false;
    }

    namespace Core
    {
        void AddPlayedSpeaker(const std::shared_ptr<Speaker>& speaker)
        {
            // Repeats are not filtered out, so each Sound::Play adds an entry.
            played.push_back(speaker);
        }
    }

    size_t CountPlayedSpeakers()
    {
        return played.size();
    }

    bool SoundCulled(bool cull, int channels, bool loop, float range, const Vec3& source, const Vec3& listener)
    {
        // Written as a negated comparison so that a NaN range also counts as no range and is never
        // culled.
        if (!cull || channels != 1 || loop || !(range > 0.0f)) return false;
        // The limit itself is still heard: with range 10, a distance of 10 gives false and 10.5
        // gives true.
        return source.DistanceToPoint(listener) > range;
    }
}
