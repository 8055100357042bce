// The channel's changes that its device carries out: line settings, the
// lines, break, flow control, loopback, and bringing the device in line
// with the model (start, reset).
//
// The model follows the device: a change is taken into the model once the
// device has done it, and not at all when the device refuses it. A device
// that must have the far end confirm a change answers Pending and tells the
// answer later (ChangeAnswered), in the order it was asked; each step of a
// change goes on from its answer, at once or then (OnAnswer), so a change
// reads the same whichever way its device answers. A change that takes more
// than one step (0x04, 0xFB, a reset) asks the next only once the one before
// is done, and puts back what it did when a later step is refused.
//
// What the channel itself sets on its device as the model moves (the lines
// that receive flow control drops, a timed break's end) goes out at once
// while the device has nothing pending, and else once it has nothing pending
// any more, as the model then stands: so it never overtakes, nor is
// overtaken by, a change still waiting for its answer.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "portbios/channel/channel.h"

namespace portbios {

// --- Answers ---

void Channel::OnAnswer(Outcome answer, TimePoint now, Then then) {
    if (answer == Outcome::Pending) {
        answers_due_.push_back(std::move(then));
        return;
    }
    then(answer == Outcome::Done, now);
}

void Channel::ChangeAnswered(bool accepted, TimePoint at) {
    if (answers_due_.empty()) return;  // nothing of ours was pending
    const Then then = std::move(answers_due_.front());
    answers_due_.pop_front();
    then(accepted, at);
    if (!answers_due_.empty()) return;
    if (outputs_due_) {
        outputs_due_ = false;
        Follow(device_->SetOutputs(OutputsNow()));
    }
    if (break_due_) {
        break_due_ = false;
        Follow(device_->SetBreak(BreakActive()));
    }
}

void Channel::Follow(Outcome answer) {
    if (answer == Outcome::Pending) answers_due_.push_back([](bool, TimePoint) {});
}

void Channel::FollowOutputs() {
    if (device_ == nullptr) return;
    if (!answers_due_.empty()) {
        outputs_due_ = true;
        return;
    }
    // The device keeps what it had if it cannot follow: the call that
    // changed the level must not fail for it.
    Follow(device_->SetOutputs(OutputsNow()));
}

void Channel::FollowBreak() {
    if (device_ == nullptr) return;
    if (!answers_due_.empty()) {
        break_due_ = true;
        return;
    }
    Follow(device_->SetBreak(BreakActive()));
}

// The settings that differ once the whole change has ended (taken, or put
// back after a later step was refused) are told then, once each.
ChangeResult Channel::Track(const std::function<void(Then)>& start) {
    return Track(start, Settings());
}

ChangeResult Channel::Track(const std::function<void(Then)>& start, const SettingsNow& before) {
    auto change = std::make_shared<PendingChange>();
    start([this, change, before](bool accepted, TimePoint at) {
        change->state_ = accepted ? Outcome::Done : Outcome::Failed;
        TellSettingsSince(before, at);
    });
    if (change->state_ == Outcome::Pending) {
        return {.state = Outcome::Pending, .pending = std::move(change)};
    }
    return {.state = change->state_, .pending = nullptr};
}

// --- Bringing the device in line ---

void Channel::SyncFrom(SyncStep step, TimePoint now, Then then) {
    if (step == SyncStep::Finished) return FinishSync(true, now, then);
    OnAnswer(AskSyncStep(step), now, [this, step, then](bool accepted, TimePoint at) {
        if (accepted) {
            const auto next = static_cast<SyncStep>(static_cast<std::uint8_t>(step) + 1);
            return SyncFrom(next, at, then);
        }
        refused_step_ = step;
        FinishSync(false, at, then);
    });
}

Outcome Channel::AskSyncStep(SyncStep step) {
    switch (step) {
        case SyncStep::LineSettings:
            return device_->ApplySettings(line_);
        case SyncStep::ModemOutputs:
            return device_->SetOutputs(OutputsNow());
        case SyncStep::Break:
            return device_->SetBreak(BreakActive());
        case SyncStep::Loopback:
            return device_->SetLoopback(loopback_);
        case SyncStep::Flow:
            return device_->ApplyFlow(flow_);
        case SyncStep::Finished:
            break;
    }
    return Outcome::Done;
}

void Channel::FinishSync(bool took_all, TimePoint now, const Then& then) {
    device_->HoldTransmit(transmit_paused_);
    if (const std::optional<LineSettings> held = device_->HeldSettings()) line_ = *held;
    then(took_all, now);
}

void Channel::Start() {
    if (device_ == nullptr) return;
    // At power-on every device answers at once: none is connected to a far
    // end yet that could be asked.
    refused_step_ = SyncStep::Finished;
    SyncFrom(SyncStep::LineSettings, TimePoint{}, [this](bool, TimePoint) { Settle(); });
}

std::optional<std::string> Channel::StartRefusal() const {
    switch (refused_step_) {
        case SyncStep::LineSettings:
            return "line settings";
        case SyncStep::ModemOutputs:
            return "DTR and RTS";
        case SyncStep::Break:
            return "break";
        case SyncStep::Loopback:
            return "loopback";
        case SyncStep::Flow:
            return "flow control";
        case SyncStep::Finished:
            break;
    }
    return std::nullopt;
}

ChangeResult Channel::Reset(TimePoint now) {
    const SettingsNow before = Settings();
    RestoreDefaults();
    if (device_ == nullptr) {
        TellSettingsSince(before, now);
        return ChangeResult::Failed();
    }
    device_->PurgeReceive();
    device_->PurgeTransmit();
    return Track(
        [&](Then done) {
            SyncFrom(SyncStep::LineSettings, now, [this, done](bool synced, TimePoint at) {
                TakeInputs();
                NoteTransmitHold(at);
                done(synced, at);
            });
        },
        before);
}

// --- The steps ---

void Channel::LineSettingsStep(const LineSettings& settings, TimePoint now, Then then) {
    if (!settings.Valid()) return then(false, now);
    OnAnswer(device_->ApplySettings(settings), now,
             [this, settings, then](bool accepted, TimePoint at) {
                 if (accepted) line_ = device_->HeldSettings().value_or(settings);
                 then(accepted, at);
             });
}

void Channel::ModemOutputsStep(ModemOutputs lines, TimePoint now, Then then) {
    OnAnswer(device_->SetOutputs(OutputsWith(lines)), now,
             [this, lines, then](bool accepted, TimePoint at) {
                 if (accepted) lines_ = lines;
                 then(accepted, at);
             });
}

void Channel::HoldBreakStep(TimePoint now, Then then) {
    auto held = [this, then](bool accepted, TimePoint at) {
        if (accepted) {
            break_held_ = true;
            break_until_.reset();
        }
        then(accepted, at);
    };
    if (BreakActive()) return held(true, now);
    // Told first: the far end of a simulated line hears it at once.
    Tell(LineEventKind::BreakSent, now, "held");
    OnAnswer(device_->SetBreak(true), now, std::move(held));
}

void Channel::EndBreakStep(TimePoint now, Then then) {
    if (!BreakActive()) return then(true, now);
    OnAnswer(device_->SetBreak(false), now, [this, then](bool accepted, TimePoint at) {
        if (accepted) {
            break_held_ = false;
            break_until_.reset();
            Kick();
        }
        then(accepted, at);
    });
}

void Channel::FlowStep(const FlowControl& flow, TimePoint now, Then then) {
    OnAnswer(device_->ApplyFlow(flow), now, [this, flow, then](bool accepted, TimePoint at) {
        if (accepted) {
            flow_ = flow;
            // An XOFF stops the transmitter only while transmit software
            // flow is on.
            if ((flow_.software & software_flow::kTransmit) == 0) xoff_received_ = false;
            HoldPeerOff();
            NoteTransmitHold(at);
        }
        then(accepted, at);
    });
}

// --- The changes ---

ChangeResult Channel::SetLineSettings(const LineSettings& settings, TimePoint now) {
    return Track([&](Then done) { LineSettingsStep(settings, now, std::move(done)); });
}

ChangeResult Channel::SetModemOutputs(ModemOutputs lines, TimePoint now) {
    return Track([&](Then done) { ModemOutputsStep(lines, now, std::move(done)); });
}

ChangeResult Channel::SendBreak(TimePoint now, std::chrono::nanoseconds length) {
    if (break_held_ || length <= std::chrono::nanoseconds::zero()) return ChangeResult::Done();
    const TimePoint end = now + length;
    if (break_until_) {
        break_until_ = std::max(*break_until_, end);
        if (timer_set_) timer_set_();
        return ChangeResult::Done();
    }
    Tell(LineEventKind::BreakSent, now,
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()) +
             " ms");
    return Track([&](Then done) {
        OnAnswer(device_->SetBreak(true), now, [this, end, done](bool accepted, TimePoint at) {
            if (accepted) {
                break_until_ = end;
                if (timer_set_) timer_set_();
            }
            done(accepted, at);
        });
    });
}

ChangeResult Channel::SetFlowControl(const FlowControl& flow, TimePoint now) {
    return Track([&](Then done) { FlowStep(flow, now, std::move(done)); });
}

ChangeResult Channel::SetLoopback(bool on, TimePoint now) {
    return Track([&](Then done) {
        OnAnswer(device_->SetLoopback(on), now, [this, on, done](bool accepted, TimePoint at) {
            if (accepted) {
                loopback_ = on;
                Kick();
            }
            done(accepted, at);
        });
    });
}

ChangeResult Channel::SetLineAndBreak(const LineSettings& settings, bool hold_break,
                                      TimePoint now) {
    const LineSettings before = line_;
    return Track([&](Then done) {
        LineSettingsStep(settings, now, [this, before, hold_break, done](bool set, TimePoint at) {
            if (!set) return done(false, at);
            auto broke = [this, before, done](bool accepted, TimePoint then_at) {
                if (accepted) return done(true, then_at);
                LineSettingsStep(before, then_at,
                                 [done](bool, TimePoint end) { done(false, end); });
            };
            if (hold_break) {
                HoldBreakStep(at, std::move(broke));
            } else {
                EndBreakStep(at, std::move(broke));
            }
        });
    });
}

ChangeResult Channel::SetModemOutputsAndFlow(ModemOutputs lines, const FlowControl& flow,
                                             TimePoint now) {
    const ModemOutputs before = lines_;
    return Track([&](Then done) {
        ModemOutputsStep(lines, now, [this, before, flow, done](bool set, TimePoint at) {
            if (!set) return done(false, at);
            FlowStep(flow, at, [this, before, done](bool accepted, TimePoint then_at) {
                if (accepted) return done(true, then_at);
                ModemOutputsStep(before, then_at,
                                 [done](bool, TimePoint end) { done(false, end); });
            });
        });
    });
}

}  // namespace portbios
