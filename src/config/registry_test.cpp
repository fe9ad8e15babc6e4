/*
 * Checks the option registry and the parsers behind it, mostly by running tables of input and
 * expected result through one loop per test. The registry tests pin the names, their order and how
 * fields go together. The Validate table reaches a row through opt and calls its validate, while
 * the later tests call the parsers directly to see the values they produce. Error texts are
 * compared in full, so rewording a tested message means changing its rows here. The tests only
 * read the registry and keep their tables local, so they need no particular order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_internal.h"
#include "locale/locale.h"

namespace qel::config {
namespace {

// Gives the tests a row by name; the names they pass are all among those pinned in RowsInOrder, so
// renaming an option means changing its uses here too.
const Option& opt(std::string_view name) { return detail::mustFind(name); }

// ElementsAre checks both order and length, so adding, removing or moving an option fails here
// until the list is changed to match.
TEST(Registry, RowsInOrder) {
  std::vector<std::string> names;
  for (const Option& o : Registry()) names.push_back(o.Name);
  EXPECT_THAT(names, ::testing::ElementsAre(
                         "theme", "chart-images", "notifications", "keymap", "locale", "max-cells", "shell",
                         "nu-timeout", "nu-config", "nu-save-cell-kb", "nu-save-notebook-kb", "wek-api-key-command",
                         "wek-credential-store", "wek-base-url", "wek-model", "log-file", "log-level", "otlp-endpoint",
                         "serve-listen", "serve-authorized-keys", "serve-host-key", "serve-idle-timeout",
                         "serve-max-sessions", "serve-share", "serve-shell", "config-file"));
  // Copied into a vector of strings so the matcher can compare the group headings in order,
  // whatever element type Groups() holds.
  EXPECT_THAT(std::vector<std::string>(Groups().begin(), Groups().end()),
              ::testing::ElementsAre("Appearance", "Data", "Nushell notebooks", "WEK functions", "Telemetry",
                                     "qel serve", "Config files"));
  // Collects the rows that have an optional trait, so an option that gains or loses a flag,
  // repetition or fallback by accident shows up by name.
  std::vector<std::string> flags, repeats, fallbacks;
  for (const Option& o : Registry()) {
    // The name is joined to the flag so that a flag attached to the wrong option fails too, not
    // just a missing one.
    if (!o.Flag.empty()) flags.push_back(o.Name + " " + o.Flag);
    if (o.Repeat) repeats.push_back(o.Name);
    if (!o.Fallback.empty()) fallbacks.push_back(o.Name);
    // Both sides are booleans, so this demands both or neither: a row with fallback variables
    // needs an Adopt function, and a row without them must leave Adopt null.
    EXPECT_EQ(o.Fallback.empty(), o.Adopt == nullptr) << o.Name;
    EXPECT_FALSE(o.Desc.empty()) << o.Name;
    // Every default passes its own check.
    EXPECT_TRUE(o.validate(o.Default)) << o.Name;
  }
  EXPECT_THAT(flags, ::testing::ElementsAre("theme --theme", "log-file --log", "otlp-endpoint --otlp"));
  EXPECT_THAT(repeats, ::testing::ElementsAre("config-file"));
  EXPECT_THAT(fallbacks, ::testing::ElementsAre("locale"));
  // The order of the fallback variables is part of what is checked, not just which ones are there.
  EXPECT_THAT(opt("locale").Fallback, ::testing::ElementsAre("LC_ALL", "LC_NUMERIC", "LANG"));
}

// The values the locale option accepts must match the locale table tag for tag, so a locale can't
// be added to one and left out of the other.
TEST(Registry, LocaleValuesComeFromTheLocaleTable) {
  const auto& values = opt("locale").Values;
  // Must stop the test on a mismatch, because the loop below indexes both tables with one bound.
  ASSERT_EQ(values.size(), locale::Table().size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], locale::Table()[i].Tag);
  // The loop would pass for any order the two tables share, so the two ends are pinned by hand.
  EXPECT_EQ(values.front(), "en-US");
  EXPECT_EQ(values.back(), "zh-CN");
}

// One input for one option, with the whole message expected when it is refused.
struct ValidateCase {
  std::string option, value, err;  // err empty: accepted
};

TEST(Validate, EveryKindAndCheck) {
  const ValidateCase cases[] = {
      // The empty text is accepted by every option (checked for all rows below too).
      {"keymap", "", ""},
      // Booleans.
      {"chart-images", "true", ""},
      {"chart-images", "F", ""},
      {"notifications", "1", ""},
      {"nu-config", "False", ""},
      {"chart-images", "yes", "\"yes\" isn't true or false"},
      {"chart-images", "tRUE", "\"tRUE\" isn't true or false"},
      // Enumerations: case matters, and the message lists the values in order.
      {"keymap", "vim", ""},
      {"keymap", "Vim", "\"Vim\" isn't one of default, vim"},
      {"shell", "maybe", "\"maybe\" isn't one of off, ask, on"},
      {"log-level", "warn", ""},
      {"serve-share", "view", ""},
      {"locale", "de-DE", ""},
      {"locale", "de_DE",
       "\"de_DE\" isn't one of en-US, en-GB, en-CA, en-AU, de-DE, de-CH, fr-FR, fr-CA, es-ES, "
       "es-MX, it-IT, pt-BR, pt-PT, nl-NL, sv-SE, da-DK, nb-NO, fi-FI, pl-PL, cs-CZ, ru-RU, "
       "tr-TR, ja-JP, zh-CN"},
      // Whole numbers.
      {"max-cells", "1", ""},
      {"max-cells", "+5", ""},
      {"max-cells", "9223372036854775807", ""},
      {"max-cells", "9223372036854775808", "\"9223372036854775808\" isn't a whole number of at least 1"},
      {"max-cells", "0", "\"0\" isn't a whole number of at least 1"},
      {"max-cells", "-3", "\"-3\" isn't a whole number of at least 1"},
      {"max-cells", "1e6", "\"1e6\" isn't a whole number of at least 1"},
      {"serve-max-sessions", "8.0", "\"8.0\" isn't a whole number of at least 1"},
      {"nu-save-cell-kb", " 4", "\" 4\" isn't a whole number of at least 1"},
      // Durations.
      {"nu-timeout", "0", ""},
      {"nu-timeout", "30s", ""},
      {"nu-timeout", "1h30m", ""},
      {"nu-timeout", "1.5h", ""},
      {"nu-timeout", ".5s", ""},
      {"nu-timeout", "300ms", ""},
      {"nu-timeout", "10us", ""},
      {"nu-timeout", "10\xC2\xB5s", ""},
      {"nu-timeout", "10\xCE\xBCs", ""},
      {"serve-idle-timeout", "5ns", ""},
      {"nu-timeout", "-1s", "\"-1s\" isn't a duration like 30m or 1h"},
      {"nu-timeout", "30", "\"30\" isn't a duration like 30m or 1h"},
      {"nu-timeout", "1d", "\"1d\" isn't a duration like 30m or 1h"},
      {"nu-timeout", "s", "\"s\" isn't a duration like 30m or 1h"},
      {"nu-timeout", ".s", "\".s\" isn't a duration like 30m or 1h"},
      {"nu-timeout", "99999999999h", "\"99999999999h\" isn't a duration like 30m or 1h"},
      // URLs: a missing scheme is read as http.
      {"otlp-endpoint", "localhost:4318", ""},
      {"otlp-endpoint", "http://collector:4318/v1", ""},
      {"otlp-endpoint", "http://", "\"http://\" isn't a URL"},
      {"otlp-endpoint", "https://", "\"https://\" isn't a URL"},
      {"otlp-endpoint", "http://host:port", "\"http://host:port\" isn't a URL"},
      {"otlp-endpoint", "http://a b", "\"http://a b\" isn't a URL"},
      {"otlp-endpoint", "://x", "\"://x\" isn't a URL"},
      // The base URL: the kind's check comes before the https rule.
      {"wek-base-url", "https://api.example.com", ""},
      {"wek-base-url", "http://example.com", "the WEK base URL must be https (http only for localhost)"},
      {"wek-base-url", "example.com", "\"example.com\" isn't a URL"},  // the kind adds a scheme, the rule does not
      {"wek-base-url", "https://", "\"https://\" isn't a URL"},
      {"wek-base-url", "http://localhost:8080", ""},
      // Commands.
      {"wek-api-key-command", "pass show vorn", ""},
      {"wek-api-key-command", "sh -c 'echo key'", ""},
      {"wek-api-key-command", "  ", "empty command"},
      {"wek-api-key-command", "op 'read", "command \"op 'read\": unclosed quote"},
      // Host and port.
      {"serve-listen", "127.0.0.1:2312", ""},
      {"serve-listen", ":2312", ""},
      {"serve-listen", "host:", ""},
      {"serve-listen", ":", ""},
      {"serve-listen", "[::1]:22", ""},
      {"serve-listen", "host:ssh", ""},
      {"serve-listen", "2312", "\"2312\" isn't host:port"},
      {"serve-listen", "::1:22", "\"::1:22\" isn't host:port"},
      {"serve-listen", "[::1]", "\"[::1]\" isn't host:port"},
      {"serve-listen", "[::1]x:22", "\"[::1]x:22\" isn't host:port"},
      {"serve-listen", "a]:22", "\"a]:22\" isn't host:port"},
      // Text and paths take anything; theme has its grammar.
      {"wek-model", "any thing # at all", ""},
      {"log-file", "~/qel.log", ""},
      {"theme", "nord", ""},
      {"theme", "light:a,dark:b", ""},
      {"theme", "light:a", "theme \"light:a\": give both light: and dark:"},
  };
  for (const auto& c : cases) {
    auto got = opt(c.option).validate(c.value);
    if (c.err.empty()) {
      // The streamed part is evaluated only when the check fails, so error() isn't called on a
      // result that holds no error.
      EXPECT_TRUE(got) << c.option << " " << c.value << ": " << got.error().Message();
    } else {
      // ASSERT leaves the test here if the value was accepted, so the next line never asks a
      // successful result for its error.
      ASSERT_FALSE(got) << c.option << " " << c.value;
      EXPECT_EQ(got.error().Message(), c.err) << c.option << " " << c.value;
    }
  }
  // Empty text has to be let through before the kind's own check runs. SplitCommand("") fails with
  // "empty command" and so does validate for two spaces, yet validate("") on the command option
  // must succeed.
  for (const Option& o : Registry()) EXPECT_TRUE(o.validate("")) << o.Name;
}

// Units add up from left to right: "2m0.5s" is 120000 ms plus 500 ms, giving 120500 ms. The row
// with nine decimals requires a fraction to be exact down to a single nanosecond.
TEST(Duration, Values) {
  using namespace std::chrono_literals;
  struct Case {
    std::string text;
    // The finest unit in the table, so each literal below converts to it without loss.
    std::chrono::nanoseconds want;
  } cases[] = {{"0", 0ns},    {"30s", 30s}, {"1h30m", 90min}, {"1.5h", 90min},      {"2m0.5s", 120500ms},
               {"+3ms", 3ms}, {"1us", 1us}, {"7ns", 7ns},     {"0.000000001s", 1ns}};
  for (const auto& c : cases) {
    auto d = detail::parseDuration(c.text);
    ASSERT_TRUE(d) << c.text;
    // Compares plain nanosecond counts, so a failure prints two integers.
    EXPECT_EQ(d->count(), c.want.count()) << c.text;
  }
}

// Text with neither prefix is one name used for both sides, and blank text gives "terminal" for
// both. With prefixes, the order doesn't matter, spaces around names are dropped and a repeated
// side takes its last value, so "light:a,dark:b,dark:c" gives a and c. The two messages differ:
// one is for a side that was never given, the other for a part that is malformed, has no name or
// is empty, as after a trailing comma.
TEST(ThemeChoice, Parse) {
  struct Case {
    std::string text, light, dark, err;
  } cases[] = {
      {"", "terminal", "terminal", ""},
      {"   ", "terminal", "terminal", ""},
      {"nord", "nord", "nord", ""},
      {" a,b ", "a,b", "a,b", ""},  // one name, commas and all
      {" light: solar , dark:  night ", "solar", "night", ""},
      {"dark:x,light:y", "y", "x", ""},
      {"light:a,dark:b,dark:c", "a", "c", ""},
      {"light:a", "", "", "theme \"light:a\": give both light: and dark:"},
      {"light:a,dark:", "", "", "theme \"light:a,dark:\": expected light:NAME,dark:NAME"},
      {"Light:a,dark:b", "", "", "theme \"Light:a,dark:b\": expected light:NAME,dark:NAME"},
      {"light:a,,dark:b", "", "", "theme \"light:a,,dark:b\": expected light:NAME,dark:NAME"},
      {"light:a,dark:b,", "", "", "theme \"light:a,dark:b,\": expected light:NAME,dark:NAME"},
      {"light:a,nord", "", "", "theme \"light:a,nord\": expected light:NAME,dark:NAME"},
  };
  for (const auto& c : cases) {
    auto got = ParseThemeChoice(c.text);
    if (c.err.empty()) {
      // Has to end the test on failure, since the next two lines dereference the result.
      ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
      EXPECT_EQ(got->Light, c.light) << c.text;
      EXPECT_EQ(got->Dark, c.dark) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(ThemeChoice, StringAndPick) {
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  // Equal sides print as the single name, not as a light and dark pair.
  EXPECT_EQ((ThemeChoice{"nord", "nord"}).String(), "nord");
  ThemeChoice two{"day", "night"};
  EXPECT_EQ(two.String(), "light:day,dark:night");
  // The argument says whether the background is dark: true picks the second name, false the first.
  EXPECT_EQ(two.Pick(true), "night");
  EXPECT_EQ(two.Pick(false), "day");
  // What String() writes must parse back to the same pair, so a printed choice can be used as a
  // setting again.
  auto back = ParseThemeChoice(two.String());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Light, "day");
  EXPECT_EQ(back->Dark, "night");
}

TEST(BaseURL, HttpsOrLocal) {
  const std::string https = "the WEK base URL must be https (http only for localhost)";
  struct Case {
    std::string url, err;
  } cases[] = {
      {"https://api.vorn.example/v1", ""},
      {"HTTPS://api.vorn.example", ""},
      {"http://localhost", ""},
      {"http://localhost:8080/x", ""},
      {"http://dev.localhost:9", ""},
      {"http://127.0.0.1", ""},
      {"http://127.255.0.9:80", ""},
      {"http://[::1]", ""},
      {"http://[::1]:8080", ""},
      {"http://example.com", https},
      {"http://LOCALHOST", https},  // names compare case-sensitively
      {"http://localhost.evil.com", https},
      {"http://128.0.0.1", https},
      {"http://[::2]", https},
      {"ftp://localhost", https},
      {"http://", "\"http://\" isn't a URL"},
      {"localhost:8080", "\"localhost:8080\" isn't a URL"},
      {"not a url", "\"not a url\" isn't a URL"},
  };
  for (const auto& c : cases) {
    auto got = CheckBaseURL(c.url);
    if (c.err.empty()) {
      EXPECT_TRUE(got) << c.url << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().Message(), c.err) << c.url;
    }
  }
}

// Expects a bare host as URL::Hostname() returns it, so a port or square brackets make the answer
// false. The long form of ::1 passes, which means that IPv6 addresses are compared by value and
// not by spelling.
TEST(BaseURL, IsLocalhost) {
  for (std::string h : {"localhost", "a.localhost", "127.0.0.1", "127.1.2.3", "::1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(IsLocalhost(h)) << h;
  }
  for (std::string h : {"", ".localhost.", "localhostx", "Localhost", "10.0.0.1", "[::1]", "::", "127.0.0.1:80"}) {
    EXPECT_FALSE(IsLocalhost(h)) << h;
  }
}

// Only the user part and a non-empty query are replaced; host, port, path and fragment stay
// readable. A bad escape in the path makes parsing fail and hides everything, while one in the
// query doesn't, because parseURL leaves the query unchecked.
TEST(RedactURL, HidesSecrets) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://user:pw@host.example:8443/p/a?key=s3cret&x=1#frag", "https://xxxxx@host.example:8443/p/a?xxxxx#frag"},
      {"https://user@host/p", "https://xxxxx@host/p"},
      {"https://host.example/p/a#f", "https://host.example/p/a#f"},
      {"http://localhost:4318", "http://localhost:4318"},
      {"https://host/%zz", "(hidden)"},
      {"https://host/?q=%zz", "https://host/?xxxxx"},  // the whole query goes, escapes and all
  };
  for (const auto& c : cases) EXPECT_EQ(detail::redactURL(c.in), c.want) << c.in;
  // Compares function addresses, which ties both URL options to the redaction tested above.
  EXPECT_EQ(opt("wek-base-url").Redact, &detail::redactURL);
  EXPECT_EQ(opt("otlp-endpoint").Redact, &detail::redactURL);
}

// Quoted and unquoted pieces that touch form one word, so a'b'"c"d becomes abcd. Nothing is
// expanded: $, *, ~ and parentheses come through as plain text.
TEST(SplitCommand, Words) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {"pass show vorn", {"pass", "show", "vorn"}},
      {"  a \t b  ", {"a", "b"}},
      {"op read 'op://Private/Vorn/credential'", {"op", "read", "op://Private/Vorn/credential"}},
      {"sh -c 'echo $KEY | cut -d: -f2'", {"sh", "-c", "echo $KEY | cut -d: -f2"}},  // no expansion
      {"say \"two words\"", {"say", "two words"}},
      {"a\\ b", {"a b"}},
      {"'a\\b'", {"a\\b"}},                    // a backslash inside single quotes is kept
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},  // an escaped double quote inside double quotes
      {"\"a\\\\b\"", {"a\\b"}},
      {"x '' y", {"x", "", "y"}},  // empty quotes make an empty word
      {"a'b'\"c\"d", {"abcd"}},
      {"line\nbreak", {"line\nbreak"}},  // only spaces and tabs separate
      {"*.txt ~ $(rm -rf /)", {"*.txt", "~", "$(rm", "-rf", "/)"}},
      {"caf\xC3\xA9 \\\xC3\xA9", {"caf\xC3\xA9", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    auto got = SplitCommand(c.text);
    // Ends the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // A trailing backslash is reported as an unclosed quote, since it has nothing left to escape.
  // The message shows the command in escaped form: a quote gains a backslash and a backslash is
  // doubled.
  struct Bad {
    std::string text, err;
  } bad[] = {
      {"", "empty command"},
      {" \t ", "empty command"},
      {"op 'read", "command \"op 'read\": unclosed quote"},
      {"say \"hi", "command \"say \\\"hi\": unclosed quote"},
      {"trailing\\", "command \"trailing\\\\\": unclosed quote"},
  };
  for (const auto& b : bad) {
    auto got = SplitCommand(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().Message(), b.err);
  }
}

}  // namespace
}  // namespace qel::config
