// kelvac-lsp: a language server for kelvac's shading language over standard input and output.
// One thread: the loop waits on the client's input and on the running compile at once, so that
// requests are answered while a compile runs and changes that arrive meanwhile are folded into
// the next one.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options.h"
#include "protocol.h"
#include "server.h"

static const char usage[] =
    "usage: kelvac-lsp [--kelvac PATH] [--timeout SECONDS] [--debounce MS] [--stdio]\n"
    "       kelvac-lsp --help | --version\n"
    "A language server for kelvac shaders, speaking the Language Server Protocol on standard input\n"
    "and output. --kelvac names the compiler (default: kelvac beside this program, else from PATH);\n"
    "--timeout stops a compile that runs longer (default 20 seconds); --debounce waits that long\n"
    "after a change for the next one before compiling (default 50 ms, 0 compiles at once).\n";

static volatile sig_atomic_t stop_signal = 0;  // the signal that asks the server to end, 0 for none

static void on_stop_signal(int sig)
{
    stop_signal = sig;
}

static bool write_all(const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(1, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

static bool flush_outbox(server& s)
{
    bool ok = true;
    for (const nlohmann::json& message : s.outbox)
        ok = ok && write_all(frame_message(serialize(message)));
    s.outbox.clear();
    return ok;
}

static bool input_waiting()
{
    struct pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// A count of milliseconds: digits only, at most a minute.
static bool is_number(const char* text)
{
    size_t n = std::strlen(text);
    return n > 0 && n <= 5 && std::strspn(text, "0123456789") == n && std::atoi(text) <= 60000;
}

// A bad option value: one line naming the option, status 2.
[[noreturn]] static void bad_value(const std::string& message)
{
    std::fprintf(stderr, "kelvac-lsp: %s\n", message.c_str());
    std::exit(2);
}

static std::string own_path(const char* argv0)
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        return std::string(buffer, static_cast<size_t>(n));
    return std::strchr(argv0, '/') != nullptr ? argv0 : "";
}

int main(int argc, char** argv)
{
    std::string given;
    int seconds = COMPILE_SECONDS;
    int debounce = DEBOUNCE_MS;
    KvoOptions args("kelvac-lsp", usage, argc, argv);
    while (args.next()) {
        std::string value;
        long long count = 0;
        if (args.option("--kelvac", &value, "PATH")) {
            given = value;
        } else if (args.option("--timeout", &value, "SECONDS")) {
            if (!kvo_parse_count(value, &count) || count > INT_MAX)
                bad_value("--timeout needs a number of seconds from 1 to 2147483647, not \"" + value + "\"");
            seconds = static_cast<int>(count);
        } else if (args.option("--debounce", &value, "MS")) {
            if (!is_number(value.c_str()))
                bad_value("--debounce needs a number of milliseconds from 0 to 60000, not \"" + value + "\"");
            debounce = std::atoi(value.c_str());
        } else if (args.flag("--stdio")) {
            // Clients that start servers by convention pass it; standard input and output are all we speak.
        } else if (args.is_operand()) {
            args.usage_error(std::string("takes no file: ") + args.arg());
        } else {
            args.unknown();
        }
    }
    // A client that goes away must end the server through the closed input, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // An editor that ends the server by a signal still gets the running compile stopped and its
    // folder removed. Without SA_RESTART the wait returns at once to see the flag.
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &stop, nullptr);

    server s;
    s.compiler = find_compiler(given, own_path(argv[0]));
    s.compile_seconds = seconds;
    s.debounce_ms = debounce;
    if (s.compiler.empty())
        std::fprintf(stderr, "kelvac-lsp: the compiler %s was not found\n",
                     given.empty() ? "kelvac" : given.c_str());

    message_reader reader;
    bool input_open = true;
    while (input_open && !s.exit_requested && stop_signal == 0) {
        // Changes already sent are read before a compile starts, so that only the newest is compiled.
        long long due = next_compile_due(s);
        if (!s.job.running && due >= 0 && due <= monotonic_ms() && !input_waiting()) {
            start_next_compile(s);
            if (!flush_outbox(s))
                break;
        }
        struct pollfd fds[2] = {{0, POLLIN, 0}, {s.job.running ? s.job.stderr_fd : -1, POLLIN, 0}};
        int timeout = -1;
        if (s.job.running)
            timeout = static_cast<int>(std::max(0LL, s.job.deadline_ms - monotonic_ms()));
        else if ((due = next_compile_due(s)) >= 0)
            timeout = static_cast<int>(std::max(0LL, due - monotonic_ms()));
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (stop_signal != 0)
            break;
        if (s.job.running &&
            ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 || monotonic_ms() >= s.job.deadline_ms)) {
            bool timed_out = false;
            if (!read_compile_output(s.job) || (timed_out = monotonic_ms() >= s.job.deadline_ms)) {
                end_compile(s, timed_out);
            } else {
                compile_output_arrived(s);
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[65536];
            ssize_t n = read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                input_open = false;
            } else {
                reader.buffer.append(chunk, static_cast<size_t>(n));
                std::string body, problem;
                for (;;) {
                    read_status status = next_message(reader, body, problem);
                    if (status == read_more)
                        break;
                    if (status == read_refused)
                        report_bad_input(s, problem);
                    else
                        handle_message(s, body);
                    if (s.exit_requested)
                        break;
                }
            }
        }
        if (!flush_outbox(s))
            break;
    }
    if (s.job.running)
        finish_compile(s.job, true);
    if (stop_signal != 0) {
        signal(stop_signal, SIG_DFL);
        raise(stop_signal);
    }
    return s.exit_requested && s.shutdown_requested ? 0 : 1;
}
