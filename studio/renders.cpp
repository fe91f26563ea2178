// The render gate.
#include "renders.h"

#include <algorithm>
#include <chrono>

#include "guard.h"

render_ticket enter_render(render_gate* gate, int wait_ms)
{
    std::unique_lock<std::mutex> hold(gate->lock);
    for (auto& flag : gate->running)
        flag->store(true);
    render_ticket ticket;
    if (!gate->finished.wait_for(hold, std::chrono::milliseconds(wait_ms),
                                 [&] { return gate->running.size() < static_cast<size_t>(MAX_RENDERS); }))
        return ticket;
    ticket.gate = gate;
    ticket.cancel = std::make_shared<std::atomic<bool>>(false);
    gate->running.push_back(ticket.cancel);
    return ticket;
}

void leave_render(render_ticket* ticket)
{
    if (!ticket->gate)
        return;
    {
        std::lock_guard<std::mutex> hold(ticket->gate->lock);
        auto& running = ticket->gate->running;
        running.erase(std::remove(running.begin(), running.end(), ticket->cancel), running.end());
    }
    ticket->gate->finished.notify_all();
    ticket->gate = nullptr;
}
