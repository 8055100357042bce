/*
 * Merges the groups of function entries into one array indexed by function code, so that a lookup
 * is a single index and a code claimed twice throws during construction.
 */
#include <stdexcept>
#include <string>

#include "portbios/functions/functions.h"

namespace portbios {
namespace {

std::array<std::span<const FunctionEntry>, 4> StandardGroups() {
    return {StatusFunctions(), LineFunctions(), TransferFunctions(), ControlFunctions()};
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

}  // namespace portbios
