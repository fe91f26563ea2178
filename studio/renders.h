// Which renders may run: a newer preview cancels every older one still running (their picture
// would be stale when it arrived), and at most MAX_RENDERS run at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

struct render_gate {
    std::mutex lock;
    std::condition_variable finished;                         // signalled when a render ends
    std::vector<std::shared_ptr<std::atomic<bool>>> running;  // the cancel flag of each running render
};

// A render's place at the gate: its cancel flag, and whether it got a place at all.
struct render_ticket {
    render_gate* gate = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Cancels the renders running now and waits up to WAIT_MS for one of the MAX_RENDERS places.
// A ticket without a gate when none came free (the caller answers "busy").
render_ticket enter_render(render_gate* gate, int wait_ms);
// Gives the place back.
void leave_render(render_ticket* ticket);
