// A small program the process tests start as a child. The first argument
// picks what it does:
//   letters [crlf]   writes "abcde" (then CR LF) to standard output
//   echo             copies standard input to standard output until it ends
//   flood N          writes N bytes to standard output and N / 4 to standard error
//   sleep            sleeps for 60 seconds
//   exit N           ends with exit code N
//   args ...         writes each further argument in brackets on its own line
//   stderr           writes "oops" to standard error
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "letters")
    {
        std::fputs(argc > 2 && std::string(argv[2]) == "crlf" ? "abcde\r\n" : "abcde", stdout);
        return 0;
    }
    if (mode == "echo")
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
        return 0;
    }
    if (mode == "flood" && argc > 2)
    {
        size_t total = std::strtoull(argv[2], nullptr, 10);
        std::vector<char> block(65536);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
        auto write = [&](FILE* out, size_t count) {
            for (size_t done = 0; done < count;)
            {
                size_t piece = std::min(block.size(), count - done);
                if (std::fwrite(block.data(), 1, piece, out) != piece) std::exit(3);
                done += piece;
            }
            std::fflush(out);
        };
        write(stdout, total);
        write(stderr, total / 4);
        return 0;
    }
    if (mode == "sleep")
    {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "args")
    {
        for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (mode == "stderr")
    {
        std::fputs("oops", stderr);
        return 0;
    }
    return 2;
}
