#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "url_parser/parsed_url.h"

namespace orv::network {
namespace {

struct Example {
  std::string_view input;
  // scheme, user, password, host, port, path, query, fragment
  std::array<std::string_view, kUrlPartCount> parts;
  // empty login, empty password, empty query, empty fragment
  std::array<bool, kUrlFlagCount> flags;
  std::string_view serialised;  // empty: serialising must fail
};

constexpr std::array<bool, 4> kNoFlags{};

const Example kExamples[] = {
    {"http://alice:s3cret@Host.test:8080/a/b?x=1#f",
     {"http", "alice", "s3cret", "Host.test", "8080", "a/b", "x=1", "f"}, kNoFlags,
     "http://alice:s3cret@Host.test:8080/a/b?x=1#f"},
    {"host.test:8080/x", {"", "", "", "host.test", "8080", "x", "", ""}, kNoFlags,
     "host.test:8080/x"},
    {"javascript:void(0)", {"javascript", "", "", "", "", "void(0)", "", ""}, kNoFlags,
     "javascript:/void(0)"},
    {"mailto:someone@mail.test", {"mailto", "", "", "", "", "someone@mail.test", "", ""},
     kNoFlags, "mailto:someone@mail.test"},
    {"MailTo:a@b?subject=x", {"MailTo", "", "", "", "", "a@b", "subject=x", ""}, kNoFlags,
     "MailTo:a@b?subject=x"},
    {"blob:https://h.test/id", {"blob", "", "", "", "", "https://h.test/id", "", ""}, kNoFlags,
     "blob:https://h.test/id"},
    // "file:" with k slashes: two open an authority; otherwise all are eaten
    // up to three, and from four on two of them belong to the path.
    {"file:///c:/x", {"file", "", "", "", "", "c:/x", "", ""}, kNoFlags, "file:///c:/x"},
    {"file:////x", {"file", "", "", "", "", "//x", "", ""}, kNoFlags, "file:////x"},
    {"FILE:x", {"FILE", "", "", "", "", "x", "", ""}, kNoFlags, "FILE:///x"},
    {"file:/x", {"file", "", "", "", "", "x", "", ""}, kNoFlags, "file:///x"},
    {"file://srv/share", {"file", "", "", "srv", "", "share", "", ""}, kNoFlags,
     "file://srv/share"},
    {"file://srv//share", {"file", "", "", "srv", "", "/share", "", ""}, kNoFlags,
     "file://srv//share"},
    {"file:", {"file", "", "", "", "", "", "", ""}, kNoFlags, ""},
    {"http://h.test/?", {"http", "", "", "h.test", "", "", "", ""}, {false, false, true, false},
     "http://h.test/?"},
    {"http://h.test/#", {"http", "", "", "h.test", "", "", "", ""}, {false, false, false, true},
     "http://h.test/#"},
    {"http://h.test", {"http", "", "", "h.test", "", "", "", ""}, kNoFlags, "http://h.test"},
    {"http://h.test/", {"http", "", "", "h.test", "", "", "", ""}, kNoFlags, "http://h.test"},
    {"URL:http://h.test/", {"http", "", "", "h.test", "", "", "", ""}, kNoFlags,
     "http://h.test"},
    {"url:", {"", "", "", "", "", "", "", ""}, kNoFlags, "/"},
    {"", {"", "", "", "", "", "", "", ""}, kNoFlags, "/"},
    {"/a/b?c#d?e", {"", "", "", "", "", "a/b", "c", "d?e"}, kNoFlags, "/a/b?c#d?e"},
    {"/p#f?q", {"", "", "", "", "", "p", "", "f?q"}, kNoFlags, "/p#f?q"},
    {"?", {"", "", "", "", "", "", "", ""}, {false, false, true, false}, "/"},
    {"http://[::1]:80/x", {"http", "", "", "[::1]", "80", "x", "", ""}, kNoFlags,
     "http://[::1]:80/x"},
    {"[::1]:80", {"", "", "", "[::1]", "80", "", "", ""}, kNoFlags, "[::1]:80"},
    {"http://[::1]zone:1/", {"http", "", "", "[::1]zone", "1", "", "", ""}, kNoFlags,
     "http://[::1]zone:1"},
    {"u:p@h.test/x", {"", "u", "p", "h.test", "", "x", "", ""}, kNoFlags, "u:p@h.test/x"},
    {"http://@h.test", {"http", "", "", "h.test", "", "", "", ""}, {true, false, false, false},
     "http://@h.test"},
    {"http://u:@h.test", {"http", "u", "", "h.test", "", "", "", ""}, {false, true, false, false},
     "http://u:@h.test"},
    {"http://:@h.test", {"http", "", "", "h.test", "", "", "", ""}, {true, true, false, false},
     "http://@h.test"},
    {"http://a@b:c@h.test", {"http", "a@b", "c", "h.test", "", "", "", ""}, kNoFlags,
     "http://a@b:c@h.test"},
    {"http://u:p@q@h.test", {"http", "u", "p@q", "h.test", "", "", "", ""}, kNoFlags,
     "http://u:p@q@h.test"},
    {"http://h.test:/p", {"http", "", "", "h.test", "", "p", "", ""}, kNoFlags,
     "http://h.test/p"},
    {"x://h:1:2", {"x", "", "", "h", "1:2", "", "", ""}, kNoFlags, "x://h:1:2"},
    // A digit-only run after ':' reads as a port, anything else as a scheme.
    {"h:12", {"", "", "", "h", "12", "", "", ""}, kNoFlags, "h:12"},
    {"h:12?q", {"h", "", "", "", "", "12", "q", ""}, kNoFlags, "h:/12?q"},
    {"1h:x", {"", "", "", "1h", "x", "", "", ""}, kNoFlags, "1h:x"},
    {"h:p@x", {"", "h", "p", "x", "", "", "", ""}, kNoFlags, "h:p@x"},
    {"://h", {"", "", "", "h", "", "", "", ""}, kNoFlags, "h"},
    {"x:///", {"x", "", "", "", "", "", "", ""}, kNoFlags, ""},
};

TEST(ParsedUrlExamples, PartsFlagsAndSerialisedText) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(std::string("input: '") + std::string(example.input) + "'");
    const ParsedUrl url = ParsedUrl::Parse(example.input);
    for (std::size_t i = 0; i < kUrlPartCount; ++i) {
      EXPECT_EQ(url.Part(static_cast<UrlPart>(i)), example.parts[i]) << "part " << i;
    }
    for (std::size_t i = 0; i < kUrlFlagCount; ++i) {
      EXPECT_EQ(url.Flag(static_cast<UrlFlag>(i)), example.flags[i]) << "flag " << i;
    }
    EXPECT_EQ(url.Text(), example.input);
    if (example.serialised.empty()) {
      EXPECT_THROW(url.Serialise(), UrlSyntaxError);
    } else {
      EXPECT_EQ(url.Serialise(), example.serialised);
    }
  }
}

}  // namespace
}  // namespace orv::network
