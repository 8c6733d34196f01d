#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Sound;

    enum SpeakerState : int
    {
        SPEAKER_STOPPED = 0,
        SPEAKER_PLAYING = 1,
        SPEAKER_PAUSED = 2,
    };

    // One source of the audio device playing one sound: placed in the world
    // with a range, or at the listener with range 0. Each setter stores its
    // value and sends it to the source at once, so the source carries what
    // was last set; a new source keeps the library's own defaults until
    // then. Main thread only.
    class Speaker : public Object
    {
    public:
        // The library's source name; 0 for a speaker made without a device.
        uint32_t source = 0;
        float volume = 1.0f;
        float pitch = 1.0f;
        // 0: not positional, played at the listener.
        float range = 0.0f;
        // Units per second.
        Vec3 velocity;
        bool looping = false;
        Vec3 position;
        Vec3 direction;
        std::shared_ptr<Sound> sound;
        // A SpeakerState, as last known: GetState refreshes it.
        int state = SPEAKER_STOPPED;
        // Seconds into the sound when last played or paused; Copy starts there.
        float savedoffset = 0.0f;
        // Degrees.
        float coneinnerangle = 45.0f;
        float coneouterangle = 90.0f;
        // Sent with every direction or cone change.
        float coneoutergain = 0.0f;

        Speaker() = default;
        Speaker(const Speaker&) = delete;
        Speaker& operator=(const Speaker&) = delete;
        // Stops and deletes the source.
        ~Speaker() override;

        virtual uint32_t GetHandle();
        // A new speaker with this one's place, volume, sound, looping, pitch,
        // range, velocity and saved offset; not playing.
        virtual std::shared_ptr<Speaker> Copy();
        // Seconds.
        virtual void SetTime(float seconds);
        // The source's play position in seconds; 0 when it cannot be read.
        virtual float GetTime();
        // Without a sound nothing happens.
        virtual void Play();
        // Counts the speaker as playing without starting it (a sound already
        // started elsewhere); nothing without a sound.
        virtual void MarkPlaying();
        // Recorded as paused even without a sound.
        virtual void Pause();
        virtual void Resume();
        virtual void Stop();
        virtual void SetDirection(const Vec3& direction);
        // Degrees.
        virtual void SetConeAngles(float inner, float outer);
        // Stops the source when the sound changes, so the new samples take;
        // null detaches the samples.
        virtual void SetSound(std::shared_ptr<Sound> sound);
        // Refreshed from the source: a speaker paused after its sound ran
        // out stays paused.
        virtual int GetState();
        virtual void SetVolume(float volume);
        // Sends only a changed pitch.
        virtual void SetPitch(float pitch);
        // Sends only a changed velocity.
        virtual void SetVelocity(const Vec3& velocity);
        // Above 0: full gain at the speaker fading to silence at the range.
        // Otherwise the sound plays at the listener, unattenuated, and later
        // positions count from the listener.
        virtual void SetRange(float range);
        virtual void SetLooping(bool loop);
        virtual void SetPosition(const Vec3& position);
        // Read back from the source into the stored values.
        virtual float GetPitch();
        virtual float GetVolume();
    };

    // A speaker with its own source, playing nothing until told; with a
    // sound, holding it. Null without a device.
    std::shared_ptr<Speaker> CreateSpeaker(std::shared_ptr<Sound> sound = nullptr);

    // Lets go of the fire-and-forget speakers (Sound::Play) that have
    // stopped, each with its sound when nothing else holds them. A call made
    // while a release is under way (from a speaker's destructor) returns at
    // once.
    void ReleaseStoppedSpeakers();
    // The fire-and-forget list's entries still standing, live or not; a
    // speaker played twice stands twice.
    size_t CountPlayedSpeakers();

    namespace Core
    {
        // Lists a speaker Sound::Play started.
        void AddPlayedSpeaker(const std::shared_ptr<Speaker>& speaker);
    }

    // Whether a sound asked to be culled is not started at source because
    // the listener is out of range: only a mono sound that does not loop
    // and has a range above 0 is ever culled.
    bool SoundCulled(bool cull, int channels, bool loop, float range, const Vec3& source, const Vec3& listener);
}
