#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Core/WString.h"

namespace Veltrane
{
    class PipeStream;

    enum ProcessStatus
    {
        PROCESS_RUNNING = 0,
        PROCESS_FINISHED = 1
    };

    // A child program whose standard input, output and error are pipes to
    // the engine, offered as streams. The output streams keep everything the
    // child wrote, also after the child has ended or the process was closed.
    // A Process and its streams belong to one thread.
    class Process : public Object
    {
    public:
        std::shared_ptr<PipeStream> readstream;  // the child's standard output
        std::shared_ptr<PipeStream> writestream; // the child's standard input
        std::shared_ptr<PipeStream> errorstream; // the child's standard error
        WString path;                            // as given to CreateProcess

        Process();
        Process(const Process&) = delete;
        Process& operator=(const Process&) = delete;
        ~Process() override;

        // The child's process id until Close; -1 when there is none.
        virtual int64_t GetHandle();
        virtual ProcessStatus GetStatus();
        // Waits for the child to end and returns its exit code (0 without a
        // child). Both output pipes are drained while it waits, so a child
        // that writes more than a pipe holds cannot stall it.
        virtual int Wait();
        // Ends the relation: a child still running is terminated and 0 is
        // returned, else its exit code. The pipes are drained and closed; the
        // streams keep what arrived.
        virtual int Close();

    private:
        int pid = -1;
        bool ended = false; // the child has ended and was reaped
        int exitcode = 0;

        void DrainOutputs();
        bool CheckEnded();

        friend std::shared_ptr<Process> CreateProcess(const WString& path, const WString& arguments);
    };

    // Starts the program at `path` ("\" read as "/"; no search in $PATH) with
    // the arguments text split as a command line; no shell ever reads it.
    // Null when the program cannot be started.
    std::shared_ptr<Process> CreateProcess(const WString& path, const WString& arguments = WString());
}
