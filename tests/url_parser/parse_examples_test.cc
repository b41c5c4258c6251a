#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url_parser/parsed_url.h"

namespace orv::network {
namespace {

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

}  // namespace
}  // namespace orv::network
