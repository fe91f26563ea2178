// A minimal protocol client for the tests: starts kelvac-lsp with pipes, sends framed messages
// and reads the server's, with a time limit on every wait so that a hung server fails the test
// instead of blocking the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct lsp_client {
    pid_t pid = -1;
    int to_server = -1;
    int from_server = -1;
    std::string buffer;
    std::vector<nlohmann::json> seen;  // every message received, in order

    // Starts ARGS[0] with the arguments and the environment additions ENV ("NAME=value").
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_server = in[1];
        from_server = out[0];
        signal(SIGPIPE, SIG_IGN);
        return pid > 0;
    }

    void send_raw(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(to_server, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    static std::string framed(const nlohmann::json& message)
    {
        std::string body = message.dump();
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    void send(const nlohmann::json& message)
    {
        send_raw(framed(message));
    }

    void request(int id, const std::string& method, const nlohmann::json& params)
    {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    }

    void notify(const std::string& method, const nlohmann::json& params)
    {
        send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }

    // The next message, or null after TIMEOUT_MS or when the server closed its output.
    nlohmann::json receive(int timeout_ms = 10000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t at = buffer.find("Content-Length: ");
                size_t length = at < end ? std::stoul(buffer.substr(at + 16, end - at - 16)) : 0;
                if (buffer.size() >= end + 4 + length) {
                    nlohmann::json message =
                        nlohmann::json::parse(buffer.substr(end + 4, length), nullptr, false);
                    buffer.erase(0, end + 4 + length);
                    seen.push_back(message);
                    return message;
                }
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return nullptr;
            struct pollfd p = {from_server, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return nullptr;
            char chunk[65536];
            ssize_t n = read(from_server, chunk, sizeof chunk);
            if (n <= 0)
                return nullptr;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // The first message that satisfies WANTED, reading on; null when none comes in time.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& wanted, int timeout_ms = 10000)
    {
        for (;;) {
            nlohmann::json message = receive(timeout_ms);
            if (message.is_null() || wanted(message))
                return message;
        }
    }

    nlohmann::json response(int id)
    {
        return wait_for([id](const nlohmann::json& m) {
            return m.contains("id") && m["id"] == id && !m.contains("method");
        });
    }

    // The next diagnostics published for URI.
    nlohmann::json diagnostics(const std::string& uri)
    {
        return wait_for([&uri](const nlohmann::json& m) {
            return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
        });
    }

    // Closes the input and waits for the exit status; -1 when the server does not end in time.
    int finish(int timeout_ms = 10000)
    {
        if (to_server >= 0)
            close(to_server);
        to_server = -1;
        int status = 0;
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                close(from_server);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }

    ~lsp_client()
    {
        if (pid > 0)
            finish(2000);
    }
};
