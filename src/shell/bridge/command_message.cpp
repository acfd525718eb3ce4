/*
 * Passes the first answer to the send callback as JSON text; copies of a Responder share one
 * State, so they answer once between them.
 */
#include "shell/bridge/command_message.h"

#include "core/json.h"

#include <atomic>

namespace orvane::shell {

struct Responder::State {
    Send send;
    std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : m_state(std::make_shared<State>())
{
    m_state->send = std::move(send);
}

void Responder::resolve(const json& value) const
{
    // One atomic exchange both tests and claims, so two racing threads cannot both send.
    if (!m_state->answered.exchange(true))
        m_state->send(true, dump_json(value));
}

void Responder::resolve_ordered(const ordered_json& value) const
{
    if (!m_state->answered.exchange(true))
        m_state->send(true, dump_json(value));
}

void Responder::reject(const std::string& error_text) const
{
    if (!m_state->answered.exchange(true))
        m_state->send(false, dump_json(json(error_text)));
}

bool Responder::answered() const
{
    // Already true while the winning send is still running.
    return m_state->answered.load();
}

}  // namespace orvane::shell
