#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tests/support/thrown.h"
#include "url_parser/parsed_url.h"

namespace orv::network {
namespace {

using dnt::testing::Thrown;

struct Example {
  std::string_view input;
  // scheme|user|password|host|port|path|query|fragment, then after a space
  // the flags that are set: l empty login, p empty password, q empty query,
  // f empty fragment.
  std::string_view model;
  std::string_view serialised;  // empty: serialising must fail
};

std::string Model(const ParsedUrl& url) {
  std::string model;
  for (std::size_t i = 0; i < kUrlPartCount; ++i) model += (i ? "|" : "") + std::string(url.Part(UrlPart(i)));
  std::string flags;
  for (std::size_t i = 0; i < kUrlFlagCount; ++i) {
    if (url.Flag(UrlFlag(i))) flags += "lpqf"[i];
  }
  return flags.empty() ? model : model + " " + flags;
}

const Example kExamples[] = {
    {"http://alice:s3cret@Host.test:8080/a/b?x=1#f", "http|alice|s3cret|Host.test|8080|a/b|x=1|f", "http://alice:s3cret@Host.test:8080/a/b?x=1#f"},
    {"host.test:8080/x", "|||host.test|8080|x||", "host.test:8080/x"},
    {"javascript:void(0)", "javascript|||||void(0)||", "javascript:/void(0)"},
    {"mailto:someone@mail.test", "mailto|||||someone@mail.test||", "mailto:someone@mail.test"},
    {"MailTo:a@b?subject=x", "MailTo|||||a@b|subject=x|", "MailTo:a@b?subject=x"},
    {"blob:https://h.test/id", "blob|||||https://h.test/id||", "blob:https://h.test/id"},
    // "file:" with k slashes: two open an authority; otherwise all are eaten
    // up to three, and from four on two of them belong to the path.
    {"file:///c:/x", "file|||||c:/x||", "file:///c:/x"},
    {"file:////x", "file|||||//x||", "file:////x"},
    {"FILE:x", "FILE|||||x||", "FILE:///x"},
    {"file:/x", "file|||||x||", "file:///x"},
    {"file://srv/share", "file|||srv||share||", "file://srv/share"},
    {"file://srv//share", "file|||srv||/share||", "file://srv//share"},
    {"file:", "file|||||||", ""},
    {"http://h.test/?", "http|||h.test|||| q", "http://h.test/?"},
    {"http://h.test/#", "http|||h.test|||| f", "http://h.test/#"},
    {"http://h.test", "http|||h.test||||", "http://h.test"},
    {"http://h.test/", "http|||h.test||||", "http://h.test"},
    {"URL:http://h.test/", "http|||h.test||||", "http://h.test"},
    {"url:", "|||||||", "/"},
    {"", "|||||||", "/"},
    {"/a/b?c#d?e", "|||||a/b|c|d?e", "/a/b?c#d?e"},
    {"/p#f?q", "|||||p||f?q", "/p#f?q"},
    {"?", "||||||| q", "/"},
    {"http://[::1]:80/x", "http|||[::1]|80|x||", "http://[::1]:80/x"},
    {"[::1]:80", "|||[::1]|80|||", "[::1]:80"},
    {"http://[::1]zone:1/", "http|||[::1]zone|1|||", "http://[::1]zone:1"},
    {"u:p@h.test/x", "|u|p|h.test||x||", "u:p@h.test/x"},
    {"http://@h.test", "http|||h.test|||| l", "http://@h.test"},
    {"http://u:@h.test", "http|u||h.test|||| p", "http://u:@h.test"},
    {"http://:@h.test", "http|||h.test|||| lp", "http://@h.test"},
    {"http://a@b:c@h.test", "http|a@b|c|h.test||||", "http://a@b:c@h.test"},
    {"http://u:p@q@h.test", "http|u|p@q|h.test||||", "http://u:p@q@h.test"},
    {"http://h.test:/p", "http|||h.test||p||", "http://h.test/p"},
    {"x://h:1:2", "x|||h|1:2|||", "x://h:1:2"},
    // A digit-only run after ':' reads as a port, anything else as a scheme.
    {"h:12", "|||h|12|||", "h:12"},
    {"h:12?q", "h|||||12|q|", "h:/12?q"},
    {"1h:x", "|||1h|x|||", "1h:x"},
    {"h:p@x", "|h|p|x||||", "h:p@x"},
    {"://h", "|||h||||", "h"},
    {"x:///", "x|||||||", ""},
};

TEST(ParsedUrlExamples, PartsFlagsAndSerialisedText) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(std::string("input: '") + std::string(example.input) + "'");
    const ParsedUrl url = ParsedUrl::Parse(example.input);
    EXPECT_EQ(Model(url), example.model);
    EXPECT_EQ(url.Text(), example.input);
    if (example.serialised.empty()) {
      EXPECT_THROW(url.Serialise(), UrlSyntaxError);
    } else {
      EXPECT_EQ(url.Serialise(), example.serialised);
    }
  }
}

static_assert(std::is_base_of_v<std::logic_error, UrlSyntaxError>);

TEST(UrlSyntaxErrors, ParseRefusesInconsistentText) {
  const struct {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"http://", "No authority information or path present after URL scheme"},
      {"file://", "No authority information or path present after URL scheme"},
      {"URL:x://", "No authority information or path present after URL scheme"},
      {"http://:pw@h.test", "URL string can not contain password without a user name"},
      {":pw@h.test", "URL string can not contain password without a user name"},
      {"http://[::1", "Host name is specified the IPv6 address, which is not closed by ']'"},
      {"http://[::1/]", "Host name is specified the IPv6 address, which is not closed by ']'"},
      {"host.test:/x",
       "If URL without scheme contains a colon after host it must contain a port after colon"},
      {"h:", "If URL without scheme contains a colon after host it must contain a port after colon"},
      {"http://:80/", "URL string can not contain port without a host name or address"},
      {":80", "URL string can not contain port without a host name or address"},
      {"http://u@/x", "URL string con not contain user information without a host name or address"},
      {"u@", "URL string con not contain user information without a host name or address"},
      {"http://u:p@", "URL string con not contain user information without a host name or address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Thrown<UrlSyntaxError>([&] { ParsedUrl::Parse(c.input); }), c.message) << "input: '" << c.input << "'";
  }
}

TEST(UrlSyntaxErrors, SerialiseRefusesInconsistentModels) {
  const struct {
    std::string_view input;
    std::function<void(ParsedUrl&)> change;
    std::string_view message;
  } cases[] = {
      {"http://h.test:80/", [](ParsedUrl& u) { u.EraseHost(); },
       "URL string can not contain port without a host name or address"},
      {"h.test:80", [](ParsedUrl& u) { u.EraseHost(); },
       "URL string can not contain port without a host name or address"},
      {"http://u@h.test/", [](ParsedUrl& u) { u.EraseHost(); },
       "URL string can not contain user information without host information"},
      {"http://h.test", [](ParsedUrl& u) { u.EraseHost(); },
       "URL scheme must be followed by authority or path, witch are both absent"},
      {"mailto:", [](ParsedUrl&) {},
       "URL scheme must be followed by authority or path, witch are both absent"},
      {"http://u@h.test", [](ParsedUrl& u) { u.SetFlag(UrlFlag::EmptyLogin, true); },
       "URL login information is not consistent, empty login flag is set with non-empty login"},
      {"http://u:p@h.test", [](ParsedUrl& u) { u.SetFlag(UrlFlag::EmptyPassword, true); },
       "URL password information is not consistent, empty password flag is set with non-empty "
       "password"},
      {"http://h.test/?", [](ParsedUrl& u) { u.SetQuery("a=1"); },
       "URL query information is not consistent, empty query flag is set with non-empty query"},
      {"http://h.test/#", [](ParsedUrl& u) { u.SetFragment("top"); },
       "URL fragment information is not consistent, empty fragment flag is set with non-empty "
       "fragment"},
  };
  for (const auto& c : cases) {
    ParsedUrl url = ParsedUrl::Parse(c.input);
    c.change(url);
    EXPECT_EQ(Thrown<UrlSyntaxError>([&] { url.Serialise(); }), c.message) << "input: '" << c.input << "'";
  }
}

TEST(ParsedUrlEdits, PartsAreWrittenAsGivenAndErasingTheHostKeepsTheRest) {
  ParsedUrl url = ParsedUrl::Parse("http://h.test/a?q=1#f");
  url.SetPath("/x");
  url.SetQuery("b=%20");
  url.SetFragment("");
  url.SetHost("::1");
  EXPECT_EQ(url.Serialise(), "http://[::1]//x?b=%20");
  EXPECT_EQ(url.Part(UrlPart::Host), "::1");
  // A part may be set from its own current text.
  url.SetQuery(url.Part(UrlPart::Query).substr(2));
  EXPECT_EQ(url.Part(UrlPart::Query), "%20");

  for (const auto& [text, erased] : {std::pair{"http://h.test/p?q", "http:/p?q"}, {"file://srv/share", "file:///share"}}) {
    ParsedUrl edited = ParsedUrl::Parse(text);
    edited.EraseHost();
    EXPECT_EQ(edited.Part(UrlPart::Host), "");
    EXPECT_EQ(edited.Serialise(), erased);
  }
}

TEST(ParsedUrlEdits, CopiesAndMovesAreIndependent) {
  // Texts longer than the small-string buffer and shorter ones both must
  // survive: parts are offsets, not pointers.
  for (const std::string& text : {std::string("http://u:p@h/a?b#c"),
                                 "http://user:password@" + std::string(100, 'h') + "/path?q#f"}) {
    ParsedUrl original = ParsedUrl::Parse(text);
    original.SetFragment("replaced");
    const std::string expected = original.Serialise();

    ParsedUrl copy = original;
    original.SetFragment("changed");
    original.SetPath("other");
    EXPECT_EQ(copy.Serialise(), expected);
    EXPECT_EQ(copy.Part(UrlPart::Fragment), "replaced");

    ParsedUrl moved = std::move(copy);
    EXPECT_EQ(moved.Serialise(), expected);
    EXPECT_EQ(moved.UserInformation(), original.UserInformation());

    ParsedUrl assigned;
    assigned = moved;
    moved = ParsedUrl::Parse("x://y");
    EXPECT_EQ(assigned.Serialise(), expected);
  }
}

}  // namespace
}  // namespace orv::network
