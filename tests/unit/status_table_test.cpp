// The status table as people read it: the words of each flow mode, and the
// receive time-out with its unit.
#include <gtest/gtest.h>

#include <string>

#include "portbios/serial/register_bits.h"
#include "portbios/status/status.h"

namespace status_table_test {
namespace {

TEST(StatusTable, FlowModesAreNamedForTheirDirectionAndTheTimeOutHasItsUnit) {
    struct Row {
        std::uint8_t software;
        const char* shown;
    };
    const Row rows[] = {
        {portbios::software_flow::kTransmit, "sw transmit "},
        {portbios::software_flow::kReceive, "sw receive "},
        {portbios::software_flow::kAll, "sw both "},
        {0, "sw none "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        portbios::PortStatus status;
        status.flow.software = row.software;
        status.receive_timeout_10ms = 50;
        const std::string table = portbios::StatusTable({status});
        EXPECT_NE(table.find(row.shown), std::string::npos) << table;
        EXPECT_NE(table.find("500 ms"), std::string::npos) << table;
    }
}

}  // namespace
}  // namespace status_table_test
