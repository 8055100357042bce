#include <stdexcept>
#include <string>
#include <utility>

#include "portbios/functions/functions.h"
#include "portbios/memory/program_memory.h"
#include "portbios/serial/device.h"

namespace portbios {
namespace {

std::array<std::span<const FunctionEntry>, 4> StandardGroups() {
    return {StatusFunctions(), LineFunctions(), TransferFunctions(), ControlFunctions()};
}

// AH 0xFF, every other register as it came in, nothing written.
TableAnswer Failed(const wire::CallRequest& request) {
    wire::CallReply reply{.regs = request.regs, .writes = {}};
    SetHighByte(reply.regs.ax, kFailedAh);
    return {.reply = std::move(reply), .wait_until = std::nullopt, .moved = {}};
}

TableAnswer WaitForDevice() {
    return {.reply = std::nullopt, .wait_until = std::nullopt, .moved = {}};
}

}  // namespace

FunctionTable::FunctionTable() : FunctionTable(StandardGroups()) {}

FunctionTable::FunctionTable(std::span<const std::span<const FunctionEntry>> groups) {
    for (std::span<const FunctionEntry> group : groups) {
        for (const FunctionEntry& entry : group) {
            if (entries_[entry.code] != nullptr) {
                throw std::logic_error("function " + std::to_string(entry.code) +
                                       " is claimed twice");
            }
            // Stores the entry's address, not a copy, so the arrays behind the groups must outlive
            // the table.
            entries_[entry.code] = &entry;
        }
    }
}

const FunctionEntry* FunctionTable::Find(const wire::CallRequest& request) const {
    if (request.interrupt != kPortBiosInterrupt) return nullptr;
    return Find(HighByte(request.regs.ax));
}

TableAnswer FunctionTable::Serve(const wire::CallRequest& request, CallPort port, CallState& state,
                                 const AdapterInfo& adapter, TimePoint now) const {
    const FunctionEntry* entry = Find(request);
    if (entry == nullptr) return Failed(request);
    if (entry->port == PortUse::None) {
        port = {};
    } else {
        if (port.channel == nullptr || port.device == nullptr) return Failed(request);
        switch (port.device->Usable(now)) {
            case Outcome::Done:
                break;
            case Outcome::Failed:
                return Failed(request);
            case Outcome::Pending:
                return WaitForDevice();
        }
        if (entry->fails_on_faulty_device && !port.device->Fault().empty()) {
            return Failed(request);
        }
    }

    wire::CallReply reply{.regs = request.regs, .writes = {}};
    ProgramMemory memory(request.windows);
    CallContext context{.in = request.regs,
                        .out = reply.regs,
                        .channel = port.channel,
                        .memory = memory,
                        .adapter = adapter,
                        .state = state,
                        .now = now};
    HandlerResult result = entry->handler(context);
    switch (result.kind()) {
        case HandlerResult::Kind::Wait:
            return {.reply = std::nullopt, .wait_until = result.wait_until(), .moved = {}};
        case HandlerResult::Kind::WaitForDevice:
            // Only a channel's device answers later.
            if (port.device == nullptr) return Failed(request);
            return WaitForDevice();
        case HandlerResult::Kind::Failed:
            return Failed(request);
        case HandlerResult::Kind::Done:
            break;
    }
    reply.writes = memory.Writes();
    return {.reply = std::move(reply), .wait_until = std::nullopt, .moved = result.TakeMoved()};
}

}  // namespace portbios
