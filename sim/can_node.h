// A simulated node on the CAN bus: a module board as far as the bus sees it.
//
// It receives every good frame on the bus and keeps it with its times, sends
// the frames it is given in order (each one again after an error until it gets
// through), answers remote frames for the identifiers it has been given data
// for, and acknowledges what it receives unless told to stop. For tests of the
// error paths it can destroy the next frames on the bus with an error flag
// and hold the bus dominant.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/can_bus.h"

namespace sim {

class CanNode : public CanStation {
  public:
    explicit CanNode(CanBus& bus);
    ~CanNode() override;

    // Queues a frame; frames go out in the order given.
    void send(const CanFrame& frame);
    // From now on a remote frame with this frame's identifier and format is
    // answered with this data frame.
    void answer_remote(const CanFrame& answer);
    void stop_answering(uint32_t id, bool extended);
    // A node that does not acknowledge leaves the ACK slot recessive.
    void set_acknowledge(bool on) { acknowledge_ = on; }
    // The next frames on the bus (anyone's) are destroyed; the controller sees error.
    void corrupt(unsigned frames, CanError error) { bus_.inject(frames, error); }
    void hold_dominant(bool hold);

    struct Seen {
        CanFrame frame;
        Picoseconds sof;
        Picoseconds eof;
    };
    const std::vector<Seen>& received() const { return received_; }
    void clear_received() { received_.clear(); }
    // Called for every frame the node receives (after it is kept).
    std::function<void(const CanFrame&)> on_frame;

    size_t queued() const { return queue_.size(); }
    uint64_t sent_frames() const { return sent_; }
    uint64_t failed_attempts() const { return failed_; }

    // CanStation
    bool offer(CanFrame* frame, uint32_t* tag) override;
    bool acknowledges() const override { return acknowledge_; }
    void sent(uint32_t tag, Picoseconds sof, Picoseconds eof) override;
    void failed(uint32_t tag, CanError error) override;
    void received(const CanFrame& frame, Picoseconds sof, Picoseconds eof) override;
    void receive_failed(CanError) override {}

  private:
    CanBus& bus_;
    std::deque<CanFrame> queue_;
    std::vector<CanFrame> answers_;
    std::vector<Seen> received_;
    bool acknowledge_ = true;
    bool holding_ = false;
    uint64_t sent_ = 0;
    uint64_t failed_ = 0;
};

} // namespace sim
