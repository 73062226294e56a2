// The publisher's end against a broker that stops reading (a TCP peer that answers CONNECT
// and then reads nothing): frames far larger than the sockets' buffers hold the DISCONNECT
// behind them, and the end must not wait for libmosquitto's keep-alive to give up.
#include <gtest/gtest.h>
#include <mqtt/publisher.h>
#include <poll.h>

#include <chrono>
#include <iostream>
#include <string>

#include "support/tcp_peer.h"

namespace {

TEST(PublisherEndTest, ABrokerThatStopsReadingDoesNotHoldTheEnd) {
  test::TcpPeer broker;
  mqtt::PublisherConfig config;
  config.url.host = "127.0.0.1";
  config.url.port = broker.Port();
  config.url.prefix = "lab";
  config.clientId = "publisher-end-test";
  mqtt::Publisher publisher(config);
  publisher.Start();
  ASSERT_TRUE(broker.Accept());
  ASSERT_FALSE(broker.ReceiveSome().empty());  // CONNECT
  broker.Send(std::string("\x20\x02\x00\x00", 4));
  // Connected: the frames go out, and the end owes the broker its goodbye.
  bool connected = false;
  for (int waits = 0; !connected && waits < 100; ++waits) {
    pollfd ready{publisher.EventFd(), POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    for (const std::string& note : publisher.Take().notes)
      connected = connected || note.find("connected to ") != std::string::npos;
  }
  ASSERT_TRUE(connected);
  // 40 frames of 1 MiB: the 20 in flight alone are more than the buffers of both sides.
  for (int i = 0; i < 40; ++i) publisher.Publish(std::string(1 << 20, 'j'));
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t left = publisher.Stop(std::chrono::milliseconds(500));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(left, 40u);
  EXPECT_EQ(publisher.Take().fatal, "");  // ended by the goodbye's bound, not cut off
  // 0.5 s for the frames and about 1 s of goodbye; the keep-alive would be 30 s or more.
  EXPECT_LT(took, std::chrono::seconds(10));
  std::cout << "[ measured ] end with a broker that stops reading: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace
