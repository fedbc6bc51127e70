// The progress sinks: concurrent reports all reach a listener as ProgressEvent
// payloads under their event names; without listeners nothing changes.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "commands/handlers.hpp"

namespace commands {
namespace {

// Keeps the payload as raw text, so that the order of the JSON members can be compared as well as
// their values. The mutex is needed because the sinks call the listener from several threads at
// once.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(ProgressSinks, ConcurrentReportsAllArriveAsProgressEvents) {
  HeadlessApp app;
  Received received;
  // Both views are copied into strings, since a view does not own its text and the events are read
  // long after the call.
  app.listen([&](std::string_view event, std::string_view payload) {
    std::lock_guard lock(received.mutex);
    received.events.emplace_back(std::string(event), std::string(payload));
  });
  struct SinkCase {
    std::string event;
    records::ProgressSink sink;
  };
  // The third entry wraps the deliver sink in a forwarding one, and its reports must come out
  // under the same event name as the second's.
  std::vector<SinkCase> sinks = {
      {"compress://progress", emit_compress_progress(app)},
      {"deliver://progress", emit_deliver_progress(app)},
      {"deliver://progress", forward_deliver_progress(emit_deliver_progress(app))},
      {"keep://progress", emit_keep_progress(app)},
  };
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  for (const auto& s : sinks) {
    // No reporting thread runs at this point, so the list can be cleared without the lock.
    received.events.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Thread and counter make each name unique, such as t3_写真"17.jpg. The quote and the
        // non-ASCII letters make the payload depend on correct JSON escaping.
        for (int i = 0; i < kPerThread; ++i)
          s.sink(records::ProgressEvent{"compressing", static_cast<std::uint32_t>(i), kPerThread,
                                        "t" + std::to_string(t) + "_写真\"" + std::to_string(i) + ".jpg"});
      });
    // After the joins no thread can add events, so the checks below read the list without locking.
    for (auto& t : threads) t.join();
    ASSERT_EQ(received.events.size(), static_cast<std::size_t>(kThreads * kPerThread)) << s.event;
    std::map<std::string, int> seen;
    for (const auto& [event, payload] : received.events) {
      EXPECT_EQ(event, s.event);
      auto parsed = json::from_text<records::ProgressEvent>(payload);
      ASSERT_TRUE(parsed) << payload;
      EXPECT_EQ(parsed->stage, "compressing");
      EXPECT_EQ(parsed->total, static_cast<std::uint32_t>(kPerThread));
      ++seen[parsed->current];
    }
    // 8 * 1000 = 8000 events with 8000 different names leave no room for a lost or doubled report.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread)) << "every report exactly once";
  }
  // Members in declared order.
  received.events.clear();
  emit_keep_progress(app)(records::ProgressEvent{"keeping", 1, 2, ""});
  ASSERT_EQ(received.events.size(), 1u);
  EXPECT_EQ(received.events[0].second, R"({"stage":"keeping","done":1,"total":2,"current":""})");
}

TEST(ProgressSinks, NoListenerAndRefusedNamesChangeNothing) {
  HeadlessApp app;
  // Nobody listens: the sink returns normally.
  emit_compress_progress(app)(records::ProgressEvent{"scanning", 0, 0, ""});
  // A listener that came and went must leave the app as if there had never been one.
  auto id = app.listen([](std::string_view, std::string_view) {});
  app.unlisten(id);
  emit_deliver_progress(app)(records::ProgressEvent{"done", 3, 3, ""});

  struct Case {
    std::string name;
    bool valid;
  };
  // Letters, digits and - / : _ pass. The empty name, a space, a dot and the bytes of non-ASCII
  // letters are refused.
  for (const Case& c : std::vector<Case>{{"compress://progress", true},
                                         {"update://ready", true},
                                         {"a-b_c:d/e09", true},
                                         {"", false},
                                         {"with space", false},
                                         {"dot.name", false},
                                         {"進捗", false}}) {
    EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
    // emit must follow the same rule as is_valid_event_name, and a good name succeeds even with
    // nobody listening.
    EXPECT_EQ(app.emit(c.name, "null").has_value(), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace commands
