// The CAN device "CanDev0" and the CAN bus to the module boards, as the fuzz
// programs of the device and of the bus drive them: the application's status
// and register calls with the answers of the device's tables, a CAN bus task that reads
// every entry after each wake-up as the application does, a node on the bus
// (a module board) that acknowledges, answers remote frames, sends frames and
// destroys or blocks frames on demand, and the checks: every entry is of
// something that happened (a frame the node sent, an answer to a remote
// request, a single shot), every frame the controller put on the bus is one
// the application gave it, and the counts agree.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "canHal.h"
#include "fuzz/support/harness.h"
#include "sim/can_bus.h"
#include "sim/can_node.h"

namespace fuzz {

class CanFuzz : public Target {
public:
    CanFuzz();

    void after_boot() override;
    void reset() override;
    void check() override;

    // The application's calls, with their answers checked.
    void write_status(Value kind, const CanObject& record, Value length = sizeof(CanObject));
    void read_status(Value kind, Value length);
    void write_register(Value reg, Value value = 0);
    void read_register(Value reg);
    // What the application's CAN bus object does: queue and send, ask a node
    // (which answers when told to), a single shot, reception on or off.
    void send(const CanObject& record);
    void remote_request(const CanObject& record, bool answered, const std::vector<uint8_t>& answer);
    // The same from an input: the record, then whether and with which data the node answers.
    void remote_request(Reader& in);
    void single_shot(const CanObject& record);

    // The bus.
    void node_send(const sim::CanFrame& frame);
    void node_acknowledge(bool on);
    void bus_fault(unsigned frames, sim::CanError error);
    void hold_dominant(sim::Picoseconds length);

    // Record and frame from input bytes.
    static CanObject record_from(Reader& in);
    static sim::CanFrame frame_from(Reader& in);

private:
    void bus_task();
    void check_entry(const uint8_t* entry);
    bool matches_record(const sim::CanFrame& f) const;

    IODevice dev_ = nullptr;
    std::unique_ptr<sim::CanNode> node_;
    uint32_t mr_ = 0, br_ = 0, imr_ = 0;

    // This input.
    std::vector<CanObject> queued_;  // accepted by status write kind 1
    std::vector<CanObject> remote_;  // remote-request templates sent (register 2 accepted)
    std::vector<CanObject> shots_;   // single-shot templates sent (register 6 accepted)
    CanObject remote_template_ = {}; // as the device holds it
    CanObject shot_template_ = {};
    std::vector<sim::CanFrame> node_sent_;
    std::vector<sim::CanFrame> answers_; // what the node answers remote frames with
    unsigned entries_[6] = {};
    bool holding_ = false;
};

} // namespace fuzz
