// A DMX port with RDM on, as the application's port task and RDM responder
// see it, and an RDM controller on the port's line: the UID written to
// registers 12 and 13, RDM enabled, reception started; a port task that
// copies every request out of the shared region after its event and, when
// told to, places an answer at offset 0x400 and writes register 3 = 7.
#pragma once

#include <cstdint>
#include <vector>

#include "at91sam926x_dmx_rdm.h"
#include "sim/rdm_controller.h"
#include "support/dmx_port.h"

namespace test {

constexpr sim::RdmUid kOurUid{0x00A1, 0xC0000001};

// A complete E1.20 answer to the request: UIDs exchanged, the class's
// response class, the given response type and parameter data, checksum.
std::vector<uint8_t> rdm_answer(const RdmHeader& request, const std::vector<uint8_t>& data, uint8_t response_type = 0);

class RdmPort : public DmxPort {
public:
    // What the port task saw at one wake-up.
    struct Wake {
        Value event;
        RdmHeader header; // copied from offset 0x200
        std::vector<uint8_t> data;
        sim::Picoseconds at;
        sim::Picoseconds answered_at; // when the task wrote register 3 = 7; 0: no answer
    };

    // index 1 = "DmxDev1", 2 = "DmxDev2"; the port is configured and started.
    explicit RdmPort(unsigned index = 1, const sim::RdmUid& uid = kOurUid);
    ~RdmPort();

    // The port task; answering is off until answer_with().
    void start_task();
    // After each event 4 (and 5 when also_after_ack_timer), wait `delay`,
    // place the answer (built by rdm_answer from the request, or `frame`
    // when given) and write register 3 = 7.
    void answer_with(const std::vector<uint8_t>& data, sim::Picoseconds delay = 0, bool also_after_ack_timer = false);
    void answer_with_frame(const std::vector<uint8_t>& frame, sim::Picoseconds delay = 0);
    const std::vector<Wake>& task_wakes() const { return wakes_; }

    // Places a frame at offset 0x400 (as the application does before register 3 = 7).
    void place_answer(const std::vector<uint8_t>& frame);

    // Sends a request and lets the board run until the line has been quiet for `settle`.
    sim::RdmController::Answer exchange(const sim::RdmRequest& request, sim::Picoseconds settle = sim::ms(3));
    sim::RdmController::Answer exchange(const std::vector<uint8_t>& bytes, sim::Picoseconds settle = sim::ms(3));

    sim::RdmController controller;
    sim::RdmUid uid;

private:
    void task();
    uint8_t* writable_region() const { return const_cast<uint8_t*>(region()); }

    bool answering_ = false;
    bool after_ack_timer_ = false;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> frame_;
    sim::Picoseconds delay_ = 0;
    std::vector<Wake> wakes_;
};

} // namespace test
