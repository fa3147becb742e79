/*
 * Keeps a queue whose front frame is the standing offer at each arbitration. A frame leaves only
 * when the bus reports it sent, so a failed one is simply offered again. A matching remote frame
 * puts its stored answer at the back of the same queue.
 */
#include "sim/can_node.h"

#include <algorithm>

namespace sim {

CanNode::CanNode(CanBus& bus) : bus_(bus)
{
    bus_.attach(this);
}

CanNode::~CanNode()
{
    // Takes this node's hold out of the bus's count, which would otherwise keep the bus stuck
    // after the node is gone.
    hold_dominant(false);
    bus_.detach(this);
}

void CanNode::send(const CanFrame& frame)
{
    queue_.push_back(frame);
    // Behind other frames the offer is unchanged, and the end of each frame arbitrates again.
    if (queue_.size() == 1) {
        bus_.contend();
    }
}

void CanNode::answer_remote(const CanFrame& answer)
{
    stop_answering(answer.id, answer.extended);
    CanFrame data = answer;
    data.remote = false;
    answers_.push_back(data);
}

void CanNode::stop_answering(uint32_t id, bool extended)
{
    answers_.erase(std::remove_if(answers_.begin(), answers_.end(),
                                  [&](const CanFrame& a) { return a.id == id && a.extended == extended; }),
                   answers_.end());
}

void CanNode::hold_dominant(bool hold)
{
    if (hold != holding_) {
        holding_ = hold;
        bus_.hold_dominant(hold);
    }
}

bool CanNode::offer(CanFrame* frame, uint32_t* tag)
{
    if (queue_.empty()) {
        return false;
    }
    *frame = queue_.front();
    *tag = 0;
    return true;
}

void CanNode::sent(uint32_t, Picoseconds, Picoseconds)
{
    queue_.pop_front();
    ++sent_;
}

void CanNode::failed(uint32_t, CanError)
{
    ++failed_;
}

void CanNode::received(const CanFrame& frame, Picoseconds sof, Picoseconds eof)
{
    received_.push_back(Seen{frame, sof, eof});
    if (frame.remote) {
        for (const CanFrame& a : answers_) {
            if (a.id == frame.id && a.extended == frame.extended) {
                send(a);
            }
        }
    }
    if (on_frame) {
        on_frame(frame);
    }
}

} // namespace sim
