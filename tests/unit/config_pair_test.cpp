// A pair's settings: its ends and its name parsed, an unnamed pair named by
// its place, and the ends a pair may not have (a place served or bound
// elsewhere) refused, as is a fault given to a pair that is not there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "portbios/config/command_line.h"
#include "portbios/config/values.h"

namespace portbios {
namespace config_pair_test {
namespace {

// Checks pairs, two served ends joined to each other, first as single values through ParsePair and
// then as whole configurations through BuildAdapterConfig. Adapter makes one step, taking the
// option, the key and the value in that order, and Build runs a list of them without any files. A
// value may be sound alone and still clash with another pair, a served port or a binding, so the
// clashes are tested on finished configurations, with the whole message compared.
ConfigStep Adapter(std::string option, std::string key, std::string value) {
    return {.kind = ConfigStepKind::Adapter,
            .option = std::move(option),
            .key = std::move(key),
            .value = std::move(value)};
}

// No test here gives a file step; if the builder asked for a file all the same, the reader's error
// would surface in the result.
BuiltConfig Build(const std::vector<ConfigStep>& steps) {
    return BuildAdapterConfig(steps, [](const std::string&, std::string& error) {
        error = "no files here";
        // This is an empty optional, not an empty string. Spelling out its type gives the lambda
        // the return type the reader needs, which a bare std::nullopt would not.
        return std::optional<std::string>();
    });
}

TEST(ConfigPairTest, EndsAndNameAreParsed) {
    struct Row {
        const char* value;
        // An empty string differs from nullptr: the pair is accepted but has no name yet, as its
        // place in the list is unknown to the parser.
        const char* name;  // nullptr: refused
        const char* a;
        const char* b;
    };
    // The name ends at a blank or an '=', and blanks around the dividing comma are dropped. In
    // pty:/tmp/a,1,pty:/tmp/b the second comma divides, since what follows the first one is no
    // target. A device such as /dev/ttyS0 can't be an end, and a name can't hold a slash.
    const Row rows[] = {
        {"pty:/tmp/a,pty:/tmp/b", "", "pty:/tmp/a", "pty:/tmp/b"},
        {"modem pty:/tmp/a,rfc2217://:7001", "modem", "pty:/tmp/a", "rfc2217://:7001"},
        {"modem=rfc2217://127.0.0.1:7000 , pty:/tmp/b", "modem", "rfc2217://127.0.0.1:7000",
         "pty:/tmp/b"},
        // A comma of a link's own is no end's.
        {"pty:/tmp/a,1,pty:/tmp/b", "", "pty:/tmp/a,1", "pty:/tmp/b"},
        {"pty:/tmp/a", nullptr, "", ""},
        {"pty:/tmp/a,", nullptr, "", ""},
        {"pty:/tmp/a,/dev/ttyS0", nullptr, "", ""},
        {"bad/name pty:/tmp/a,pty:/tmp/b", nullptr, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const std::optional<PairConfig> pair = ParsePair(row.value);
        ASSERT_EQ(pair.has_value(), row.name != nullptr);
        // A refused row has no pair to look into.
        if (!pair) continue;
        EXPECT_EQ(pair->name, row.name);
        EXPECT_EQ(pair->a.text, row.a);
        EXPECT_EQ(pair->b.text, row.b);
    }
}

TEST(ConfigPairTest, AnUnnamedPairGoesByItsPlaceAndItsFaultsByItsName) {
    // The fault on pair:modem picks a pair by name, while the plain 0 of the last step picks port
    // 0.
    const BuiltConfig built = Build({Adapter("--pair", "pair", "pty:/tmp/a,pty:/tmp/b"),
                                     Adapter("--pair", "pair", "modem=pty:/tmp/c,pty:/tmp/d"),
                                     Adapter("--pair", "pair", "pty:/tmp/e,pty:/tmp/f"),
                                     Adapter("--impair", "impair", "pair:modem=ber=1e-5"),
                                     Adapter("--impair", "impair", "0=drop=0.5")});
    ASSERT_TRUE(built.config) << built.error;
    std::vector<std::string> names;
    for (const PairConfig& pair : built.config->pairs) names.push_back(pair.name);
    // Places count from 0 and named pairs use one up too, so the third pair is "2" and not "1".
    EXPECT_EQ(names, (std::vector<std::string>{"0", "modem", "2"}));
    ASSERT_EQ(built.config->impairments.size(), 2u);
    EXPECT_EQ(built.config->impairments[0].pair, "modem");
    // An empty pair name marks the fault as a port's. The first pair is also called "0", but
    // without the pair: prefix the number means the port.
    EXPECT_EQ(built.config->impairments[1].pair, "");
    EXPECT_EQ(built.config->impairments[1].port, 0);
    // A pair's ends are no ports: the default wiring stays whole.
    EXPECT_EQ(built.config->cables.size(), DefaultAdapterConfig().cables.size());
}

TEST(ConfigPairTest, AnEndServedOrBoundElsewhereIsRefused) {
    struct Row {
        std::vector<ConfigStep> steps;
        const char* error;
    };
    const Row rows[] = {
        {{Adapter("--serve", "serve", "0=pty:/tmp/x/A"),
          Adapter("--pair", "pair", "pty:/tmp//x/A,pty:/tmp/x/B")},
         "bad configuration: pair 0 and port 0 are served on the same link /tmp//x/A"},
        {{Adapter("--pair", "pair", "pty:/tmp/x/A,pty:/tmp/x/./A")},
         "bad configuration: pair 0's end /tmp/x/./A is served twice"},
        {{Adapter("--pair", "pair", "m=pty:/tmp/x/A,pty:/tmp/x/B"),
          Adapter("--pair", "pair", "n=pty:/tmp/x/C,pty:/tmp/x/B")},
         "bad configuration: pair n's end /tmp/x/B is served twice"},
        {{Adapter("--serve", "serve", "0=rfc2217://127.0.0.1:7000"),
          Adapter("--pair", "pair", "rfc2217://:7000,pty:/tmp/x/B")},
         "bad configuration: pair 0's end rfc2217://:7000 is served twice"},
        {{Adapter("--bind", "bind", "3=/tmp/x/B"),
          Adapter("--pair", "pair", "pty:/tmp/x/A,pty:/tmp/x/B")},
         "bad configuration: port 3 is bound to pair 0's end /tmp/x/B"},
        {{Adapter("--bind", "bind", "3=rfc2217://127.0.0.1:7001"),
          Adapter("--pair", "pair", "pty:/tmp/x/A,rfc2217://:7001")},
         "bad configuration: port 3 is bound to pair 0's end rfc2217://:7001"},
        {{Adapter("--pair", "pair", "m=pty:/tmp/x/A,pty:/tmp/x/B"),
          Adapter("--pair", "pair", "m=pty:/tmp/x/C,pty:/tmp/x/D")},
         "bad configuration: two pairs are named m"},
        {{Adapter("--impair", "impair", "pair:m=ber=1e-5")},
         "bad configuration: pair m is given faults but there is no such pair"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        const BuiltConfig built = Build(row.steps);
        // The builder must hand out no configuration at all after a fault, not a partial one.
        EXPECT_FALSE(built.config.has_value());
        EXPECT_EQ(built.error, row.error);
    }
    // Two ends the system gives TCP ports to are never the same.
    EXPECT_TRUE(Build({Adapter("--pair", "pair", "rfc2217://:0,rfc2217://:0")}).config);
}

}  // namespace
}  // namespace config_pair_test
}  // namespace portbios
