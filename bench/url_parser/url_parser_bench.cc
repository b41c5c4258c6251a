#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url_parser/parsed_url.h"

namespace {

using orv::network::ParsedUrl;

// Request targets as a proxy sees them: absolute URLs of trackers and
// pages, origin-form paths, and a few with credentials or IPv6 hosts.
const std::vector<std::string>& RequestUrls() {
  static const std::vector<std::string> urls = {
      "http://www.example.test/",
      "https://static.cdn.example.test/assets/app.3f9a1c.js",
      "https://www.analytics.example.test/collect?v=1&tid=UA-000000-1&cid=555&t=pageview"
      "&dp=%2Fhome&dt=Home%20Page",
      "http://ads.example.test/pixel.gif?id=123456&r=0.5321&ref=http%3A%2F%2Fnews.example.test",
      "/index.html?lang=en#top",
      "/api/v2/items/42",
      "https://user:secret@git.example.test:8443/repo/project.git",
      "http://[2001:db8::1]:8080/status",
      "https://social.example.test/plugins/like.php?href=https%3A%2F%2Fexample.test%2Fpost"
      "&width=90&layout=button_count&show_faces=false",
      "http://example.test:80/search?q=do+not+track&page=2",
  };
  return urls;
}

void BM_ParseAndSerialise(benchmark::State& state) {
  const auto& urls = RequestUrls();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : urls) {
      const ParsedUrl url = ParsedUrl::Parse(text);
      std::string out = url.Serialise();
      benchmark::DoNotOptimize(out.data());
      bytes += text.size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseAndSerialise);

void BM_ParseOnly(benchmark::State& state) {
  const auto& urls = RequestUrls();
  for (auto _ : state) {
    for (const std::string& text : urls) {
      ParsedUrl url = ParsedUrl::Parse(text);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_ParseOnly);

}  // namespace

BENCHMARK_MAIN();
