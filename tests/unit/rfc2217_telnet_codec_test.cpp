// The Telnet codec: what the decoder makes of a stream, in one piece and cut
// anywhere, what the encoder puts on the wire, the answers the option table
// owes, what each end's session offers, answers and hands on, and its queue.
#include "portbios/rfc2217/telnet_codec.h"

#include <gtest/gtest.h>

#include "portbios/rfc2217/session.h"
#include "portbios/rfc2217/telnet_options.h"

namespace portbios::telnet {
namespace rfc2217_telnet_codec_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds an expected event from decoded bytes, so a 0xFF appears here once even where the wire
// carries it twice. Fields left out, here and in the two helpers below, keep Event's own defaults.
Event DataOf(Bytes bytes) {
    return Event{.kind = Event::Kind::Data, .bytes = std::move(bytes)};
}
Event Negotiation(Verb verb, std::uint8_t option) {
    return Event{.kind = Event::Kind::Negotiation, .verb = verb, .option = option, .bytes = {}};
}
// The payload excludes the option byte, which has its own field, and the IAC SE that ends it on
// the wire.
Event Sub(std::uint8_t option, Bytes payload) {
    return Event{
        .kind = Event::Kind::Subnegotiation, .option = option, .bytes = std::move(payload)};
}

// Data events next to each other are one run, however the input was cut.
std::vector<Event> Merged(const std::vector<Event>& events) {
    std::vector<Event> merged;
    for (const Event& event : events) {
        // The empty check has to come first, since back() on an empty vector is undefined. Only
        // neighbouring Data events join; a negotiation or command between two runs keeps them
        // apart.
        if (event.kind == Event::Kind::Data && !merged.empty() &&
            merged.back().kind == Event::Kind::Data) {
            merged.back().bytes.insert(merged.back().bytes.end(), event.bytes.begin(),
                                       event.bytes.end());
        } else {
            merged.push_back(event);
        }
    }
    return merged;
}

TEST(TelnetDecoder, StreamsDecodeTheSameWhereverTheyAreCut) {
    struct Case {
        const char* name;
        bool binary;
        Bytes input;
        std::vector<Event> events;
    };
    // On the wire 255 is IAC, 250 opens a subnegotiation and 240 closes it. In {255, 250, 44, 101,
    // 0, 0, 255, 255, 255, 240} the first pair of 255s after the zeros is one data byte and the
    // third, with 240, is the end, which leaves the payload 101, 0, 0, 255. Outside binary a NUL
    // after CR is dropped, while the LF in CR LF is kept.
    const Case cases[] = {
        {"plain data", true, {'a', 'b'}, {DataOf({'a', 'b'})}},
        {"escaped IAC", true, {'a', 255, 255, 'b'}, {DataOf({'a', 255, 'b'})}},
        {"negotiation between data",
         true,
         {'x', 255, 253, 44, 'y'},
         {DataOf({'x'}), Negotiation(Verb::Do, 44), DataOf({'y'})}},
        {"subnegotiation with an escaped 0xFF",
         true,
         {255, 250, 44, 101, 0, 0, 255, 255, 255, 240},
         {Sub(44, {101, 0, 0, 255})}},
        {"a command",
         true,
         {255, 241, 'z'},
         {Event{.kind = Event::Kind::Command, .command = 241, .bytes = {}}, DataOf({'z'})}},
        {"CR NUL outside binary", false, {'\r', 0, '\r', '\n'}, {DataOf({'\r', '\r', '\n'})}},
        {"CR NUL in binary", true, {'\r', 0}, {DataOf({'\r', 0})}},
        {"runs around commands",
         true,
         {'a', 'b', 'c', 255, 255, 255, 255, 'd', 'e', 255, 251, 3, 'f', 'g'},
         {DataOf({'a', 'b', 'c', 255, 255, 'd', 'e'}), Negotiation(Verb::Will, 3),
          DataOf({'f', 'g'})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder whole;
        whole.SetBinary(c.binary);
        std::vector<Event> events;
        whole.Feed(c.input, events);
        // Compared without Merged: input fed in one piece must give one Data event per unbroken
        // run, even where an escaped IAC sits inside it.
        EXPECT_EQ(events, c.events);

        // A second decoder, so that nothing left over from the whole feed can help the bytewise
        // one.
        Decoder bytewise;
        bytewise.SetBinary(c.binary);
        std::vector<Event> pieces;
        // Each call sees a single byte, so every escape and command is split at every possible
        // place and the decoder must carry its state between calls. Feed adds to the events
        // already in pieces, which is how they build up over the loop.
        for (const std::uint8_t byte : c.input) bytewise.Feed(std::span(&byte, 1), pieces);
        EXPECT_EQ(Merged(pieces), c.events);
    }
}

TEST(TelnetDecoder, AnOverlongSubnegotiationIsCutNotGrown) {
    Decoder decoder;
    Bytes input = {255, 250, 44};
    // A hundred bytes more than the limit. They must be dropped without losing track of the
    // closing IAC SE, or the 'd' after it would not come out as data.
    input.insert(input.end(), kMaxSubnegotiationBytes + 100, 'x');
    input.insert(input.end(), {255, 240, 'd'});
    std::vector<Event> events;
    decoder.Feed(input, events);
    // Asserted rather than expected, because the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes.size(), kMaxSubnegotiationBytes);
    EXPECT_EQ(events[1], DataOf({'d'}));
}

TEST(TelnetEncoder, WritesWhatTheDecoderReadsBack) {
    struct Case {
        bool binary;
        Bytes data;
        Bytes wire;
    };
    // A 0xFF is doubled in either mode. A CR outside binary gets a NUL after it, also when it is
    // the last byte of the data, as the final case shows; in binary it goes out as it is.
    const Case cases[] = {
        {true, {1, 255, 2}, {1, 255, 255, 2}},
        {true, {'\r', '\n'}, {'\r', '\n'}},
        {false, {'\r', 'a'}, {'\r', 0, 'a'}},
        {false, {255, 255}, {255, 255, 255, 255}},
        {true, {255, 'a', 'b', 255}, {255, 255, 'a', 'b', 255, 255}},
        {false, {'\r', 'x', 255, 'y', '\r'}, {'\r', 0, 'x', 255, 255, 'y', '\r', 0}},
    };
    for (const Case& c : cases) {
        // Appended after what the queue holds, which stays.
        Bytes wire = {'q'};
        AppendData(c.data, c.binary, wire);
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.front(), 'q');
        wire.erase(wire.begin());
        EXPECT_EQ(wire, c.wire);
        Decoder decoder;
        decoder.SetBinary(c.binary);
        std::vector<Event> events;
        decoder.Feed(wire, events);
        // The round trip must give a single Data event, so doubled bytes and added NULs may not
        // split the run.
        EXPECT_EQ(events, std::vector<Event>{DataOf(c.data)});
    }
    Bytes sub;
    AppendSubnegotiation(44, Bytes{1, 255, 2}, sub);
    EXPECT_EQ(sub, (Bytes{255, 250, 44, 1, 255, 255, 2, 255, 240}));
}

TEST(TelnetOptions, AnswersAgreeRefuseAndNeverLoop) {
    struct Step {
        Verb received;
        std::uint8_t option;
        Bytes answer;
    };
    // Echo is left unsupported on both sides, and the COM port option is supported only locally,
    // which is what the refusals below depend on.
    OptionTable table;
    table.SupportLocal(option::kBinary);
    table.SupportRemote(option::kBinary);
    table.SupportLocal(option::kComPort);
    Bytes requests;
    table.RequestLocal(option::kComPort, requests);
    table.RequestLocal(option::kComPort, requests);  // asked once only
    EXPECT_EQ(requests, (Bytes{255, 251, 44}));

    // One table goes through all the steps, so their order matters. In the answers 251 is WILL,
    // 252 WONT, 253 DO and 254 DONT. A change of state is acknowledged once and its repeat gets
    // silence: the first WILL for binary is answered DO, the second with nothing. That silence
    // keeps two ends from answering each other forever.
    const Step steps[] = {
        {Verb::Do, option::kComPort, {}},  // the answer to our WILL
        {Verb::Do, option::kComPort, {}},  // again: nothing changes
        {Verb::Will, option::kEcho, {255, 254, 1}},
        {Verb::Will, option::kBinary, {255, 253, 0}},
        {Verb::Will, option::kBinary, {}},
        {Verb::Do, option::kEcho, {255, 252, 1}},
        {Verb::Wont, option::kBinary, {255, 254, 0}},
        {Verb::Wont, option::kBinary, {}},
        {Verb::Dont, option::kComPort, {255, 252, 44}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.option));
        Bytes answer;
        table.Receive(step.received, step.option, answer);
        EXPECT_EQ(answer, step.answer);
    }
    // The closing DONT turned off an option that had been agreed, and this counts as refused too.
    EXPECT_FALSE(table.LocalOn(option::kComPort));
    EXPECT_TRUE(table.LocalRefused(option::kComPort));
}

// What does not fit in the session's queue is not queued in part: the
// queue keeps what it held, and the session says it has overflowed.
TEST(TelnetSession, DataThatDoesNotFitIsNotQueuedInPart) {
    constexpr std::size_t kMaxBytes = 64;
    rfc2217::Session session(rfc2217::Role::Client, kMaxBytes, "test");
    const Bytes opening(session.Output().begin(), session.Output().end());
    // The opening takes 15 bytes, so this is 47 bytes and leaves two free of 64. kMaxBytes must
    // stay at least two above the opening's size, or the unsigned subtraction wraps round.
    const Bytes fits(kMaxBytes - opening.size() - 2, 'a');
    session.SendData(fits);
    EXPECT_FALSE(session.Overflowed());
    EXPECT_EQ(session.Output().size(), kMaxBytes - 2);
    // Three bytes, one of them doubled on the wire.
    session.SendData(Bytes{'b', 255, 'c'});
    // The data needs four bytes on the wire and two are free. Not even the 'b', which would fit
    // alone, may be in the queue.
    EXPECT_TRUE(session.Overflowed());
    Bytes expected = opening;
    expected.insert(expected.end(), fits.begin(), fits.end());
    EXPECT_EQ(Bytes(session.Output().begin(), session.Output().end()), expected);
}

// Each end offers, answers and reads its own side of the COM port option.
TEST(TelnetSession, EachRoleOffersAnswersAndReadsItsOwnSide) {
    using rfc2217::Incoming;
    using rfc2217::Role;
    using Kinds = std::vector<Incoming::Kind>;
    // WILL and DO for option 0, binary, then WILL and DO for option 3, suppress go-ahead. Both
    // roles send these; only the COM port offer before them differs, WILL from the client and DO
    // from the server.
    const Bytes rest_of_opening = {255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3};
    for (const auto& [role, first] : {std::pair{Role::Client, Bytes{255, 251, 44}},
                                      std::pair{Role::Server, Bytes{255, 253, 44}}}) {
        Bytes opening = first;
        opening.insert(opening.end(), rest_of_opening.begin(), rest_of_opening.end());
        const rfc2217::Session session(role, 1024, "test");
        EXPECT_EQ(Bytes(session.Output().begin(), session.Output().end()), opening)
            << (role == Role::Client ? "client" : "server");
    }

    auto com_port = [](const Bytes& payload) {
        Bytes wire;
        AppendSubnegotiation(option::kComPort, payload, wire);
        return wire;
    };
    struct Row {
        const char* what;
        Role role;
        Bytes from_peer;
        Bytes answer;
        Kinds handed_on;
    };
    // A server's codes are the client's plus 100, so 5 and 105 are the same command from either
    // end, and a session ignores the codes of its own side. A signature message without text,
    // {100} or {0}, is a question, answered with the session's name under the answering side's own
    // code.
    const Row rows[] = {
        {"a server agrees", Role::Client, {255, 253, 44}, {}, {Incoming::Kind::ComPortAgreed}},
        {"a server refuses", Role::Client, {255, 254, 44}, {}, {Incoming::Kind::ComPortRefused}},
        {"a client agrees", Role::Server, {255, 251, 44}, {}, {Incoming::Kind::ComPortAgreed}},
        {"a client asks the server to perform it",
         Role::Server,
         {255, 253, 44},
         {255, 251, 44},
         {Incoming::Kind::ComPortAgreed}},
        {"a client refuses: its holder's to judge", Role::Server, {255, 252, 44}, {}, {}},
        {"a server asks who we are",
         Role::Client,
         com_port({100}),
         com_port({0, 't', 'e', 's', 't'}),
         {}},
        {"a client asks who we are",
         Role::Server,
         com_port({0}),
         com_port({100, 't', 'e', 's', 't'}),
         {}},
        {"a server's answer", Role::Client, com_port({105, 8}), {}, {Incoming::Kind::Message}},
        {"a client's request, at a client", Role::Client, com_port({5, 8}), {}, {}},
        {"a client's request", Role::Server, com_port({5, 8}), {}, {Incoming::Kind::Message}},
        {"a server's answer, at a server", Role::Server, com_port({105, 8}), {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        rfc2217::Session session(row.role, 1024, "test");
        // Takes the opening off the queue, so that what remains after Feed is the answer alone.
        session.Written(session.Output().size());
        std::vector<Incoming> incoming;
        session.Feed(row.from_peer, incoming);
        EXPECT_EQ(Bytes(session.Output().begin(), session.Output().end()), row.answer);
        Kinds kinds;
        for (const Incoming& each : incoming) kinds.push_back(each.kind);
        EXPECT_EQ(kinds, row.handed_on);
    }
}

// What the socket took goes from the front, and what stays keeps its order
// whenever the queue takes the written bytes off.
TEST(TelnetSession, TheQueueGivesWhatWasNotWrittenInOrder) {
    Bytes all(5000);
    // A period of 251 does not line up with powers of two, so bytes shifted by 256 or 4096, say,
    // would show up as wrong values.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i % 251);
    rfc2217::OutputQueue queue;
    queue.Append(all);
    std::size_t written = 0;
    // The pieces add up to 4951, so some of the first 5000 bytes are still queued after the last
    // one.
    for (const std::size_t piece : {100u, 4000u, 1u, 850u}) {
        queue.Written(piece);
        written += piece;
        EXPECT_EQ(Bytes(queue.Bytes().begin(), queue.Bytes().end()),
                  Bytes(all.begin() + static_cast<std::ptrdiff_t>(written), all.end()))
            << written << " written";
        // Appending between writes checks that new bytes land behind the unwritten ones. The same
        // byte goes into all, which holds everything ever queued, so all from written onwards is
        // what the queue must hold.
        const Bytes more = {static_cast<std::uint8_t>(written)};
        queue.Append(more);
        all.push_back(more[0]);
    }
    queue.Written(queue.size());
    EXPECT_TRUE(queue.Bytes().empty());
}

}  // namespace
}  // namespace rfc2217_telnet_codec_test
}  // namespace portbios::telnet
