/*
 * Queues bytes from outside and gives them to the line one at a time, as the endpoint asks. Since
 * the endpoint pulls, new bytes or a rise of CTS must prompt it through TransmitReady. Settings,
 * outputs and break are stored even with no endpoint attached.
 */
#include "portbios/serve/far_end.h"

namespace portbios::serve {

void FarEnd::Delivered(std::size_t taken, std::size_t dropped, TimePoint at, const char* toward) {
    // Only a taken byte ends a burst: drop, drop, take, drop, one byte per call, counts 3 but
    // tells two events.
    if (taken > 0) dropping_ = false;
    if (dropped == 0) return;
    dropped_bytes_ += dropped;
    if (dropping_) return;
    dropping_ = true;
    Tell(LineEventKind::DataDropped, at, toward);
}

void FarEnd::Attach(std::unique_ptr<ChannelDevice> endpoint) {
    endpoint_ = std::move(endpoint);
    // Replays what was set while there was no endpoint.
    endpoint_->ApplySettings(settings_);
    endpoint_->SetOutputs(outputs_);
    inputs_ = endpoint_->Inputs();
}

std::optional<std::uint8_t> FarEnd::NextTransmitByte() {
    if (TransmitHeld()) return std::nullopt;
    if (to_line_.empty()) {
        ToLineCarried();
        return std::nullopt;
    }
    // Taken before the pop: only the step from 4096 to 4095 waiting calls RoomMade.
    const bool was_full = to_line_.size() == kMaxToLineBytes;
    const std::uint8_t byte = to_line_.front();
    to_line_.pop_front();
    if (was_full) RoomMade();
    return byte;
}

void FarEnd::InputsChanged(ModemInputs inputs, TimePoint at) {
    const ModemInputs before = inputs_;
    // Stored before TransmitReady, so a TransmitHeld that reads inputs() sees the new CTS.
    inputs_ = inputs;
    InputsChangedFrom(before, at);
    if (inputs.cts && !before.cts && endpoint_) endpoint_->TransmitReady();
}

void FarEnd::ToLine(std::span<const std::uint8_t> data) {
    const std::size_t kept = std::min(data.size(), ToLineRoom());
    to_line_.insert(to_line_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
    if (kept > 0 && endpoint_) endpoint_->TransmitReady();
}

void FarEnd::SetFarSettings(const LineSettings& settings) {
    settings_ = settings;
    if (endpoint_) endpoint_->ApplySettings(settings);
}

void FarEnd::SetFarOutputs(ModemOutputs outputs) {
    outputs_ = outputs;
    if (endpoint_) endpoint_->SetOutputs(outputs);
}

void FarEnd::SetFarBreak(bool on) {
    in_break_ = on;
    if (endpoint_) endpoint_->SetBreak(on);
}

void FarEnd::ResetFarEnd() {
    PurgeToLine();
    if (in_break_) SetFarBreak(false);
    SetFarOutputs({});
    SetFarSettings(defaults_);
}

}  // namespace portbios::serve
