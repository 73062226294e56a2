// The pieces of --mqtt that need no broker: a frame's JSON and the queue's bound.
#include <gtest/gtest.h>
#include <mqtt/frame_json.h>
#include <mqtt/frame_queue.h>

#include <string>

namespace {

struct Escape {
  std::string text;
  std::string json;
};

class JsonStringTest : public ::testing::TestWithParam<Escape> {};

TEST_P(JsonStringTest, IsAlwaysValidJson) {
  EXPECT_EQ(mqtt::JsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(Escape{"plain", "\"plain\""}, Escape{"a\"b\\c", R"("a\"b\\c")"},
                      Escape{"\r\n\t", R"("\r\n\t")"},
                      Escape{std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")"},
                      Escape{"p\xc3\xa9s \xe2\x82\xac", "\"p\xc3\xa9s \xe2\x82\xac\""},
                      // Not UTF-8: a stray continuation, a cut sequence, an overlong form, a
                      // surrogate; each byte stands for itself.
                      Escape{"\x80", R"("\u0080")"}, Escape{"\xc3", R"("\u00C3")"},
                      Escape{"\xe2\x82", R"("\u00E2\u0082")"},
                      Escape{"\xc0\xaf", R"("\u00C0\u00AF")"},
                      Escape{"\xed\xa0\x80", R"("\u00ED\u00A0\u0080")"}));

TEST(IsoTimeUtcTest, IsUtcToTheMillisecond) {
  using namespace std::chrono;
  const system_clock::time_point t = sys_days{2026y / 12 / 21} + 6h + 13min + 18s + 7ms;
  EXPECT_EQ(mqtt::IsoTimeUtc(t), "2026-12-21T06:13:18.007Z");
  EXPECT_EQ(mqtt::IsoTimeUtc(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(FrameJsonTest, HoldsEveryFactAndTheViewsText) {
  using namespace std::chrono;
  const std::uint8_t bytes[] = {0x02, 'W', '"', 0xE9, 0x03};
  mqtt::FrameFacts facts;
  facts.seq = 42;
  facts.port = "/dev/ttyUSB0";
  facts.arrival = sys_days{2026y / 1 / 2} + 3h + 4min + 5s + 600ms;
  facts.gap = microseconds(1500250);
  facts.bytes = bytes;
  facts.size = sizeof bytes;
  facts.view = views::View::kText;
  facts.verdict = frames::Verdict::kBadCheck;
  // Windows-1252 0xE9 is é in the text; STX and ETX escaped.
  EXPECT_EQ(mqtt::FrameJson(facts),
            "{\"seq\":42,\"port\":\"/dev/ttyUSB0\",\"time\":\"2026-01-02T03:04:05.600Z\","
            "\"gap_ms\":1500.250,\"hex\":\"02 57 22 E9 03\",\"text\":\"\\u0002W\\\"\xc3\xa9"
            "\\u0003\",\"verdict\":\"bad check\"}");
  facts.gap.reset();
  facts.verdict.reset();
  facts.view = views::View::kControls;
  EXPECT_EQ(mqtt::FrameJson(facts),
            "{\"seq\":42,\"port\":\"/dev/ttyUSB0\",\"time\":\"2026-01-02T03:04:05.600Z\","
            "\"gap_ms\":null,\"hex\":\"02 57 22 E9 03\",\"text\":\"<STX>W\\\"\xc3\xa9<ETX>\"}");
}

TEST(FrameQueueTest, AFullQueueDropsTheOldestAndCounts) {
  mqtt::FrameQueue queue(3);
  for (int i = 1; i <= 5; ++i) queue.Push(std::to_string(i));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_EQ(queue.Pop(), "3");
  queue.Push("6");
  // One taken out that could not go: back at the front, unless newer ones filled its place.
  queue.PushFront("3");
  EXPECT_EQ(queue.Dropped(), 3u);
  EXPECT_EQ(queue.Pop(), "4");
  queue.PushFront("4");
  EXPECT_EQ(queue.Pop(), "4");
  EXPECT_EQ(queue.Pop(), "5");
  EXPECT_EQ(queue.Pop(), "6");
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
