/*
 * Exercises a bounded queue shared between threads and a one-shot signal that can cut its waits
 * short. Capacity 0 makes the queue a rendezvous, where a send finishes only when a receiver takes
 * the value; larger capacities buffer. A blocking call can end by success, by the channel closing
 * or by a signal passed as an extra argument, and the tests check what becomes of the value in
 * each case. Results that threads write into plain variables are read only after joining those
 * threads.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/signal.h"

namespace {

// Waits (without sleeping) until `cond` holds; the channel's own state is the condition,
// never the clock.
template <class F>
void SpinUntil(F cond) {
  while (!cond()) std::this_thread::yield();
}

TEST(ChannelTest, BufferedKeepsOrderAndRefusesWhenFull) {
  util::Channel<int> ch(2);
  EXPECT_EQ(ch.Capacity(), 2u);
  EXPECT_FALSE(ch.TryReceive());
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.Send(2));
  int three = 3;
  // Both slots hold values, so the third is refused at once instead of waiting, and the size stays
  // 2.
  EXPECT_FALSE(ch.TrySend(three));
  EXPECT_EQ(ch.Size(), 2u);
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_FALSE(ch.TryReceive());
}

TEST(ChannelTest, TrySendLeavesTheValueWhenRefused) {
  util::Channel<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.TrySend(std::make_unique<int>(1)));
  auto p = std::make_unique<int>(2);
  // std::move is only a cast, so the pointer survives if the channel checks for room before moving
  // from its argument. That lets a caller retry with the same value.
  EXPECT_FALSE(ch.TrySend(std::move(p)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 2);
}

TEST(ChannelTest, CloseDrainsQueuedValuesThenEnds) {
  util::Channel<std::string> ch(3);
  ASSERT_TRUE(ch.Send("a"));
  ASSERT_TRUE(ch.Send("b"));
  EXPECT_TRUE(ch.Close());
  EXPECT_FALSE(ch.Close());
  EXPECT_TRUE(ch.Closed());
  // One of the three slots is still free, so it is the close that refuses this send, not a lack of
  // room.
  EXPECT_FALSE(ch.Send("c"));
  EXPECT_FALSE(ch.TrySend(std::string("c")));
  EXPECT_EQ(ch.Receive(), "a");
  EXPECT_EQ(ch.Receive(), "b");
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST(ChannelTest, CloseWakesBlockedSendersAndReceivers) {
  util::Channel<int> full(1);
  ASSERT_TRUE(full.Send(0));
  util::Channel<int> empty(1);
  // Both results start at the opposite of what is expected, so a call that came back with a value
  // or a success would show.
  std::atomic<bool> send_result{true};
  std::optional<int> received = 42;
  std::thread sender([&] { send_result = full.Send(1); });
  std::thread receiver([&] { received = empty.Receive(); });
  // Nothing waits for the threads to block first: a call that begins after the close gives the
  // same result as one woken by it.
  full.Close();
  empty.Close();
  sender.join();
  receiver.join();
  EXPECT_FALSE(send_result);
  EXPECT_EQ(received, std::nullopt);
  EXPECT_EQ(full.Receive(), 0);  // queued before the close: still delivered
  EXPECT_EQ(full.Receive(), std::nullopt);
}

TEST(ChannelTest, UnbufferedSendReturnsOnlyOnceTaken) {
  util::Channel<int> ch(0);
  EXPECT_FALSE(ch.TrySend(1));  // nobody receives
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  // A value on offer counts towards the size even though the capacity is 0.
  SpinUntil([&] { return ch.Size() == 1; });  // the sender is waiting for a receiver
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.Size(), 0u);
}

TEST(ChannelTest, UnbufferedTrySendReachesAWaitingReceiver) {
  util::Channel<int> ch(0);
  std::optional<int> got;
  std::thread receiver([&] { got = ch.Receive(); });
  // An attempt succeeds only once the receiver is waiting, and the loop stops at the first
  // success, so 5 is sent exactly once.
  SpinUntil([&] { return ch.TrySend(5); });
  receiver.join();
  EXPECT_EQ(got, 5);
}

TEST(ChannelTest, UnbufferedSenderWithdrawsItsValueOnClose) {
  util::Channel<int> ch(0);
  std::atomic<int> result{-1};
  std::thread sender([&] { result = ch.Send(9) ? 1 : 0; });
  // Closing only after the value is on offer makes this a wait that is interrupted, not a send
  // refused at the door.
  SpinUntil([&] { return ch.Size() == 1; });
  ch.Close();
  sender.join();
  // No receiver ever ran, so the close ends the wait and the value is withdrawn.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(ChannelTest, StopSignalEndsWaitsAndWinsOverReadyValues) {
  util::Signal stop;
  util::Channel<int> in(1), out(1);
  ASSERT_TRUE(out.Send(0));  // full: a further send waits
  std::optional<int> received = 1;
  bool sent = true;
  // `in` is empty and `out` is full, so neither call can finish until the signal fires.
  std::thread reader([&] { received = in.Receive(stop); });
  std::thread writer([&] { sent = out.Send(1, stop); });
  EXPECT_TRUE(stop.Fire());
  reader.join();
  writer.join();
  EXPECT_EQ(received, std::nullopt);
  EXPECT_FALSE(sent);

  // Once fired, the signal wins even where a value or room is there.
  ASSERT_TRUE(in.Send(3));
  EXPECT_EQ(in.Receive(stop), std::nullopt);
  EXPECT_EQ(in.Receive(), 3);
  // The receive above emptied `in`, so there is room here; the fired signal alone refuses the
  // send, and nothing is queued.
  EXPECT_FALSE(in.Send(4, stop));
  EXPECT_EQ(in.Size(), 0u);
}

TEST(ChannelTest, UnbufferedSenderGivesUpOnStop) {
  util::Signal stop;
  util::Channel<int> ch(0);
  std::atomic<int> result{-1};
  std::thread sender([&] { result = ch.Send(1, stop) ? 1 : 0; });
  SpinUntil([&] { return ch.Size() == 1; });
  stop.Fire();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
  // The signal ends that one wait and leaves the channel open for others.
  EXPECT_FALSE(ch.Closed());
}

TEST(ChannelTest, ReceiveWithSignalStillGetsValues) {
  util::Signal stop;
  util::Channel<int> ch(0);
  std::thread sender([&] {
    // The signal never fires here. Each send returns only after its value is taken, so the close
    // that follows cannot cut off a value, and it is what ends the receiving loop.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(ch.Send(i, stop));
    ch.Close();
  });
  std::vector<int> got;
  while (auto v = ch.Receive(stop)) got.push_back(*v);
  sender.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

// Every value sent by several producers is received exactly once, each producer's values in
// the order sent, for a rendezvous channel and for buffered ones.
TEST(ChannelTest, ManyProducersAndConsumersDeliverEveryValueOnce) {
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 2000;
  for (size_t capacity : {0u, 1u, 16u}) {
    SCOPED_TRACE(capacity);
    util::Channel<std::pair<int, int>> ch(capacity);
    // Each consumer appends only to its own list, so the lists need no lock.
    std::vector<std::vector<std::pair<int, int>>> seen(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([&, c] {
        while (auto v = ch.Receive()) seen[c].push_back(*v);
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          // Even numbers go straight to Send; odd ones try TrySend first and fall back. A refused
          // TrySend must leave nothing behind, or the fallback would deliver the value twice.
          if (i % 2 == 0 || !ch.TrySend(std::pair{p, i})) {
            ASSERT_TRUE(ch.Send({p, i}));
          }
        }
      });
    }
    // The producers must finish before the close, or their pending sends would fail. The consumers
    // then drain what is left and end.
    for (auto& t : producers) t.join();
    ch.Close();
    for (auto& t : consumers) t.join();

    std::vector<std::vector<int>> by_producer(kProducers);
    for (const auto& list : seen) {
      // Order is checked within one consumer's list, since separate lists do not show which value
      // was taken first. Starting at -1 lets value 0 pass.
      std::vector<int> last(kProducers, -1);
      for (auto [p, i] : list) {
        EXPECT_GT(i, last[p]) << "producer " << p << " out of order";
        last[p] = i;
        by_producer[p].push_back(i);
      }
    }
    for (auto& values : by_producer) {
      // Once sorted, exactly 2000 values equal to 0 through 1999 rule out both losses and
      // duplicates.
      std::sort(values.begin(), values.end());
      ASSERT_EQ(values.size(), size_t{kPerProducer});
      for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(values[i], i);
    }
  }
}

TEST(SignalTest, FiresOnceAndWakesEveryWaiter) {
  util::Signal s;
  EXPECT_FALSE(s.Fired());
  EXPECT_FALSE(s.WaitFor(std::chrono::seconds(0)));  // not fired: an expired wait says so
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      s.Wait();
      ++woken;
    });
  }
  std::atomic<int> firers{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) {
    // Four threads race to fire, and only the call that changes the state returns true, so the sum
    // is 1.
    closers.emplace_back([&] { firers += s.Fire() ? 1 : 0; });
  }
  for (auto& t : closers) t.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(firers, 1);
  EXPECT_EQ(woken, 4);
  EXPECT_TRUE(s.Fired());
  // The deadline has already passed, yet a fired signal still reports true.
  EXPECT_TRUE(s.WaitUntil(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
}

TEST(SignalTest, OneSignalEndsWaitsOnSeveralChannels) {
  util::Signal close;
  util::Channel<int> in(1000), out(1);
  ASSERT_TRUE(out.Send(0));
  std::vector<std::thread> waits;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    // With `in` empty and `out` full, no wait can succeed, so all three receives and three sends
    // must end through the signal, whether they began before or after it fired.
    waits.emplace_back([&] { ended += in.Receive(close) ? 0 : 1; });
    waits.emplace_back([&] { ended += out.Send(1, close) ? 0 : 1; });
  }
  close.Fire();
  for (auto& t : waits) t.join();
  EXPECT_EQ(ended, 6);
}

}  // namespace
