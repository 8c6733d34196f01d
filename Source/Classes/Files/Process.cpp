/*
 * Starts a child program and follows it to its end through three pipe streams, two that the engine
 * reads and one that it writes. CreateProcess fills in the process id and the pipe ends; an id
 * below zero means there is no child, and Wait and Close then return 0 at once. Status, waiting
 * and closing all go through CheckEnded, which records the end of the child and its exit code.
 */
#include "Files/Process.h"

#include <string>
#include <vector>

#include "Files/Buffer.h"
#include "Files/PathText.h"
#include "Files/PipeStream.h"
#include "Platform/Process.h"

namespace Veltrane
{
    namespace ProcessDetail
    {
        std::shared_ptr<PipeStream> MakePipeStream(bool reading)
        {
            auto stream = std::make_shared<PipeStream>();
            stream->data = CreateBuffer();
            stream->readpermission = reading;
            stream->writepermission = !reading;
            return stream;
        }
    }

    Process::Process()
        : readstream(ProcessDetail::MakePipeStream(true)), writestream(ProcessDetail::MakePipeStream(false)),
          errorstream(ProcessDetail::MakePipeStream(true))
    {
    }

    Process::~Process()
    {
        Close();
    }

    int64_t Process::GetHandle()
    {
        return pid;
    }

    bool Process::CheckEnded()
    {
        if (pid < 0) return true;
        // Once the end is recorded the system is not asked again: a reaped child's id may already
        // belong to another program.
        if (!ended && !Platform::ChildRunning(pid, exitcode)) ended = true;
        return ended;
    }

    ProcessStatus Process::GetStatus()
    {
        return CheckEnded() ? PROCESS_FINISHED : PROCESS_RUNNING;
    }

    void Process::DrainOutputs()
    {
        readstream->Drain();
        errorstream->Drain();
    }

    int Process::Wait()
    {
        if (pid < 0) return 0;
        // The child may block writing into a full pipe until we read, so we
        // keep reading while we wait. Pipes whose writer is gone leave the
        // watch; once none is left only the exit is waited for.
        std::vector<int> watched = {readstream->pipe, errorstream->pipe};
        while (!CheckEnded())
        {
            DrainOutputs();
            std::erase(watched, -1);
            if (watched.empty())
            {
                exitcode = Platform::WaitForChild(pid);
                ended = true;
                break;
            }
            for (int closed : Platform::WaitForPipes(watched, 50)) std::erase(watched, closed);
        }
        // The child may have written between the last drain and its end, so the pipes are emptied
        // once more.
        DrainOutputs();
        return exitcode;
    }

    int Process::Close()
    {
        if (pid < 0) return 0;
        int result = 0;
        if (!CheckEnded())
        {
            Platform::KillChild(pid);
            ended = true;
            // A child ended by force has no exit code of its own, so 0 is reported.
            exitcode = 0;
        }
        else
            result = exitcode;
        // Draining has to come before closing, or output still in the pipes would be lost.
        DrainOutputs();
        readstream->Close();
        writestream->Close();
        errorstream->Close();
        // Makes a second Close, such as the destructor's, return without doing anything.
        pid = -1;
        exitcode = 0;
        return result;
    }

    std::shared_ptr<Process> CreateProcess(const WString& path, const WString& arguments)
    {
        auto process = std::make_shared<Process>();
        process->path = path;
        std::string program = Core::SystemPath(path);
        std::vector<std::string> argv = Platform::SplitCommandLine(arguments.ToUtf8());
        // By convention a program's first argument is its own path: the text "a b" gives path, a,
        // b.
        argv.insert(argv.begin(), program);
        Platform::ChildPipes pipes;
        int pid = Platform::StartChild(program, argv, pipes);
        if (pid < 0) return nullptr;
        process->pid = pid;
        process->readstream->pipe = pipes.output;
        process->writestream->pipe = pipes.input;
        process->errorstream->pipe = pipes.error;
        return process;
    }
}
