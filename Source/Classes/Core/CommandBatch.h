#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Veltrane::Core
{
    class ThreadManager;

    // A batch of commands: any move-constructible callables taking no
    // argument, each constructed in place in an arena of chunks that the
    // batch keeps when it is cleared, so a recycled batch records and runs
    // without touching the heap. Commands run in the order they were added
    // and each is destroyed right after it runs. A batch may reserve its
    // first slot: it runs before every other command and is filled in later
    // (until then it does nothing). Only its ThreadManager fills and runs it;
    // anyone holding it may look at what it holds.
    //
    // Batches sit on cache lines of their own: the recording thread writes
    // one while the worker runs another, once per command each.
    class alignas(64) CommandBatch
    {
    public:
        CommandBatch() = default;
        ~CommandBatch();
        CommandBatch(const CommandBatch&) = delete;
        CommandBatch& operator=(const CommandBatch&) = delete;

        // The number of commands, the reserved first slot included.
        std::size_t Size() const { return names.size() + (reserved ? 1 : 0); }
        // The operation name given with command i, or nullptr when none was
        // given or i is out of range.
        const char* Operation(std::size_t i) const;

    private:
        friend class ThreadManager;

        enum class Action
        {
            Run,     // run, then destroy (also when it throws)
            Destroy, // destroy without running
        };
        using Invoker = void (*)(void* command, Action action);

        // Every record starts on this boundary, so a command right behind its
        // header is aligned for any fundamental type.
        static constexpr std::size_t RecordAlignment = alignof(std::max_align_t);
        struct alignas(RecordAlignment) Header
        {
            Invoker invoke;      // null: moved to the reserved slot, passed over in order
            std::uint32_t size;  // of the whole record, to the next one
        };
        struct Chunk
        {
            std::unique_ptr<std::byte[]> data;
            std::size_t capacity = 0;
            std::size_t used = 0;
        };

        template <class T>
        static void Invoke(void* command, Action action)
        {
            T& callable = *static_cast<T*>(command);
            if (action == Action::Run)
            {
                struct Destroyer
                {
                    T& callable;
                    ~Destroyer() { callable.~T(); }
                } destroyer{callable};
                callable();
            }
            else
                callable.~T();
        }

        template <class T>
        static constexpr std::size_t RecordSize()
        {
            return (sizeof(Header) + sizeof(T) + RecordAlignment - 1) / RecordAlignment * RecordAlignment;
        }

        template <class F>
        Header* Construct(F&& command)
        {
            using T = std::decay_t<F>;
            static_assert(std::is_invocable_v<T&>, "a command is called with no arguments");
            static_assert(alignof(T) <= RecordAlignment, "a command may not be over-aligned");
            constexpr std::size_t size = RecordSize<T>();
            static_assert(size <= UINT32_MAX, "a command this large belongs on the heap");
            if (static_cast<std::size_t>(limit - cursor) < size) Grow(size);
            std::byte* place = cursor;
            // Until the command is constructed the chunk does not own the
            // record, so a throwing constructor leaves the batch as it was.
            ::new (static_cast<void*>(place + sizeof(Header))) T(std::forward<F>(command));
            cursor += size;
            return ::new (static_cast<void*>(place)) Header{&Invoke<T>, static_cast<std::uint32_t>(size)};
        }

        template <class F>
        void Add(const char* operation, F&& command)
        {
            names.push_back(operation);
            try
            {
                Construct(std::forward<F>(command));
            }
            catch (...)
            {
                names.pop_back();
                throw;
            }
        }

        void Reserve(const char* operation);
        // Puts the record just constructed into the reserved slot, replacing
        // what it held; the record leaves the ordinary order.
        void FillReserved(const char* operation, Header* record);

        // Makes room for a record of the size: the next kept chunk, or a new one.
        void Grow(std::size_t size);
        // Writes down how far the chunk being filled is used.
        void Seal();
        // Runs the commands not run yet, checking stop before each; false
        // when it stopped. A command that throws is destroyed, and the
        // commands behind it stay for Clear.
        bool Run(const bool& stop);
        // Destroys every command not run and empties the batch, keeping its
        // memory (up to a limit) for the next use.
        void Clear();

        std::vector<Chunk> chunks;
        // The chunk records are added to, and the free room in it. Recording
        // writes only these, in the batch itself: the chunk list is a small
        // block of its own that may share a cache line with another batch's
        // list, which the worker reads.
        std::size_t fill = 0;
        std::byte* cursor = nullptr;
        std::byte* limit = nullptr;
        std::vector<const char*> names;     // one per ordinary command
        // Where Run goes on: the chunk and the offset in it.
        std::size_t runchunk = 0;
        std::size_t runoffset = 0;

        bool reserved = false;
        const char* reservedname = nullptr;
        // The command in the reserved slot; null while it is empty or once
        // it has run.
        Invoker reservedinvoke = nullptr;
        void* reservedcommand = nullptr;
        bool reserveddone = false;
    };
}
