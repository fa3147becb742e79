#include <gtest/gtest.h>

#include "sim/board.h"
#include "support/rdm_port.h"

namespace {

using sim::RdmRequest;
using test::RdmPort;

class RdmTest : public ::testing::Test {
  protected:
    void SetUp() override { test::boot_board(); }
};

TEST_F(RdmTest, Smoke)
{
    RdmPort port(1);
    port.start_task();
    RdmRequest r;
    r.destination = test::kOurUid;
    auto a = port.exchange(r);
    printf("%s", sim::RdmController::describe(a).c_str());
    printf("mode %u sub %u event %u\n", port.reg(3), port.state().subState, port.reg(1));
    a = port.exchange(RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF}));
    printf("%s", sim::RdmController::describe(a).c_str());
    port.answer_with({1, 2, 3});
    a = port.exchange(r);
    printf("%s", sim::RdmController::describe(a).c_str());
}

} // namespace
