// A channel whose device answers its changes later, as a device server's
// port does: the model follows only what the device has done, a change of
// two steps puts the first back when the second is refused, and what the
// channel sets by itself meanwhile waits behind the answer, never ahead of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portbios/channel/channel.h"
#include "portbios/serial/register_bits.h"

namespace portbios::testing {
namespace channel_changes_test {
namespace {

// A device that answers every change Pending and records it; the test
// answers them, oldest first.
class LaterDevice final : public ChannelDevice {
public:
    Outcome ApplySettings(const LineSettings& settings) override {
        return Asked("settings " + std::to_string(settings.rate_baud()));
    }
    Outcome SetOutputs(ModemOutputs outputs) override {
        return Asked(std::string("lines") + (outputs.dtr ? " DTR" : "") +
                     (outputs.rts ? " RTS" : ""));
    }
    Outcome SetBreak(bool on) override { return Asked(on ? "break on" : "break off"); }
    Outcome SetLoopback(bool on) override { return OutcomeOf(!on); }
    ModemInputs Inputs() const override { return {}; }
    bool Sending() const override { return false; }
    void TransmitReady() override {}

    Outcome Asked(std::string what) {
        asked.push_back(std::move(what));
        if (!later) return Outcome::Done;
        ++due;
        return Outcome::Pending;
    }
    // Answers the oldest change still due.
    void Answer(DeviceClient& client, bool accepted) {
        ASSERT_GT(due, 0u);
        --due;
        client.ChangeAnswered(accepted, TimePoint{});
    }

    bool later = false;  // off while the channel starts
    std::size_t due = 0;
    std::vector<std::string> asked;
};

// The settings changes a channel tells, in order.
class SettingsRecord final : public SettingsLog {
public:
    void SettingsChanged(const SettingsChange& change) override { told.push_back(change.what); }
    std::vector<ChannelSetting> Take() {
        std::vector<ChannelSetting> taken;
        taken.swap(told);
        return taken;
    }
    std::vector<ChannelSetting> told;
};

class ChannelChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        channel_.SetSettingsSink(&settings_sink_);
        channel_.Attach(device_);
        channel_.Start();
        device_.later = true;
        device_.asked.clear();
    }

    std::vector<std::string> TakeAsked() {
        std::vector<std::string> asked;
        asked.swap(device_.asked);
        return asked;
    }

    SettingsRecord settings_;
    SettingsSink settings_sink_{.log = &settings_};
    LaterDevice device_;
    Channel channel_{0, 0, ChannelDefaults{}};
};

TEST_F(ChannelChangesTest, TheModelTakesAChangeOnlyOnceTheDeviceHasDoneIt) {
    const LineSettings before = channel_.line_settings();
    const LineSettings faster{.rate_index = 11};

    ChangeResult refused = channel_.SetLineSettings(faster, TimePoint{});
    ASSERT_EQ(refused.state, Outcome::Pending);
    EXPECT_EQ(channel_.line_settings(), before);
    device_.Answer(channel_, false);
    EXPECT_EQ(refused.pending->state(), Outcome::Failed);
    EXPECT_EQ(channel_.line_settings(), before);

    ChangeResult taken = channel_.SetLineSettings(faster, TimePoint{});
    ASSERT_EQ(taken.state, Outcome::Pending);
    EXPECT_EQ(channel_.line_settings(), before);
    device_.Answer(channel_, true);
    EXPECT_EQ(taken.pending->state(), Outcome::Done);
    EXPECT_EQ(channel_.line_settings(), faster);

    // No one need still look at a change for it to be taken.
    channel_.SetLineSettings(before, TimePoint{}).pending.reset();
    device_.Answer(channel_, true);
    EXPECT_EQ(channel_.line_settings(), before);
}

TEST_F(ChannelChangesTest, ASecondStepRefusedPutsTheFirstBack) {
    const LineSettings before = channel_.line_settings();
    ChangeResult change = channel_.SetLineAndBreak({.rate_index = 11}, true, TimePoint{});
    ASSERT_EQ(change.state, Outcome::Pending);
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"settings 76800"});  // one step at a time
    device_.Answer(channel_, true);
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"break on"});
    device_.Answer(channel_, false);
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"settings 9600"});
    EXPECT_EQ(change.pending->state(), Outcome::Pending);  // until the settings are back
    device_.Answer(channel_, true);
    EXPECT_EQ(change.pending->state(), Outcome::Failed);
    EXPECT_EQ(channel_.line_settings(), before);
    EXPECT_FALSE(channel_.BreakActive());
}

TEST_F(ChannelChangesTest, BringingInLineGoesStepByStepAndStopsAtTheFirstRefusal) {
    ChangeResult reset = channel_.Reset(TimePoint{});
    ASSERT_EQ(reset.state, Outcome::Pending);
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"settings 9600"});
    device_.Answer(channel_, true);
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"lines DTR RTS"});
    device_.Answer(channel_, true);
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"break off"});
    device_.Answer(channel_, false);
    EXPECT_TRUE(TakeAsked().empty());  // nothing after the refusal
    EXPECT_EQ(reset.pending->state(), Outcome::Failed);
    EXPECT_EQ(channel_.StartRefusal(), "break");
}

TEST_F(ChannelChangesTest, WhatTheChannelSetsItselfWaitsForTheAnswerDue) {
    device_.later = false;
    ASSERT_TRUE(
        channel_.SetFlowControl({.hardware = hardware_flow::kReceiveRts}, TimePoint{}).done());
    device_.later = true;
    TakeAsked();
    ChangeResult lines = channel_.SetModemOutputs({.dtr = false, .rts = true}, TimePoint{});
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"lines RTS"});
    // Holding the peer off drops RTS: asked once the lines are answered, as
    // the model then stands, so it cannot be overtaken by them.
    channel_.SetReceivePaused(true);
    EXPECT_TRUE(TakeAsked().empty());
    device_.Answer(channel_, true);
    EXPECT_EQ(lines.pending->state(), Outcome::Done);
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"lines"});
    device_.Answer(channel_, true);
    EXPECT_EQ(device_.due, 0u);
}

// A change is told once the device has done it, once; setting what is
// already set, a refused change, and one put back after a later step was
// refused tell nothing.
TEST_F(ChannelChangesTest, ASettingIsToldOnceWhenItChangesAndNotWhenItStaysTheSame) {
    using Told = std::vector<ChannelSetting>;
    device_.later = false;
    const LineSettings before = channel_.line_settings();
    const FlowControl xon_xoff{.software = software_flow::kAll};
    struct Case {
        const char* what;
        std::function<void()> call;
        Told told;
    };
    const Case cases[] = {
        {"new line settings",
         [&] { channel_.SetLineSettings({.rate_index = 11}, {}); },
         {ChannelSetting::Line}},
        {"the same again", [&] { channel_.SetLineSettings({.rate_index = 11}, {}); }, {}},
        {"DTR off",
         [&] { channel_.SetModemOutputs({.dtr = false, .rts = true}, {}); },
         {ChannelSetting::Outputs}},
        {"DTR off again", [&] { channel_.SetModemOutputs({.dtr = false, .rts = true}, {}); }, {}},
        {"flow control", [&] { channel_.SetFlowControl(xon_xoff, {}); }, {ChannelSetting::Flow}},
        {"lines and flow as they are",
         [&] { channel_.SetModemOutputsAndFlow({.dtr = false, .rts = true}, xon_xoff, {}); },
         {}},
        {"a break, no setting",
         [&] { channel_.SetLineAndBreak(channel_.line_settings(), true, {}); },
         {}},
        {"line settings and a break",
         [&] { channel_.SetLineAndBreak(before, false, {}); },
         {ChannelSetting::Line}},
        {"a reset", [&] { channel_.Reset({}); }, {ChannelSetting::Flow, ChannelSetting::Outputs}},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(settings_.Take(), c.told) << c.what;
    }

    device_.later = true;
    ChangeResult pending = channel_.SetLineSettings({.rate_index = 11}, TimePoint{});
    EXPECT_EQ(settings_.Take(), Told{}) << "before the device answers";
    device_.Answer(channel_, true);
    EXPECT_EQ(settings_.Take(), Told{ChannelSetting::Line}) << "once it has";
    channel_.SetLineSettings(before, TimePoint{});
    device_.Answer(channel_, false);
    EXPECT_EQ(settings_.Take(), Told{}) << "refused";
    channel_.SetLineAndBreak(before, true, TimePoint{});
    device_.Answer(channel_, true);   // the settings
    device_.Answer(channel_, false);  // the break refused
    device_.Answer(channel_, true);   // the settings put back
    EXPECT_EQ(settings_.Take(), Told{}) << "put back";
}

}  // namespace
}  // namespace channel_changes_test
}  // namespace portbios::testing
