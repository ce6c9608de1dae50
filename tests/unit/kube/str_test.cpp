/*
 * Checks Str, a text type whose copies share storage, and StringPool, which makes equal texts
 * share one copy while its Scope is active. Comparing data() pointers shows the sharing; comparing
 * values shows the content. The last test looks at the effect on a decoded pod list, where
 * namespaces, labels and node names repeat across items.
 */
#include "kube/types/str.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kube/types/decode.h"

namespace kube {
namespace {

TEST(StrTest, ReadsAndComparesAsItsText) {
  const Str empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.str(), "");
  EXPECT_EQ(Str(""), empty);

  const Str s = "app-1";
  const std::string& as_string = s;
  EXPECT_EQ(as_string, "app-1");
  EXPECT_EQ(std::string_view(s), "app-1");
  EXPECT_EQ(s, std::string("app-1"));
  EXPECT_NE(s, "app-2");
  EXPECT_LT(s, Str("app-2"));
  EXPECT_GT(s, std::string_view("app-0"));
  EXPECT_EQ("x-" + s + "-y", "x-app-1-y");

  Str copy = s;
  Str moved = std::move(copy);
  EXPECT_EQ(moved.data(), s.data());  // copies share the text
  copy = moved;
  // Clearing one holder must not touch the text that copy still shares.
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(copy, "app-1");
}

TEST(StrTest, OnePoolKeepsOneCopyOfEachTextForAsLongAsAnObjectHoldsIt) {
  Str outside_a = "node-1";
  Str outside_b = "node-1";
  EXPECT_NE(outside_a.data(), outside_b.data());  // no pool: each its own copy

  std::vector<Str> kept;
  {
    StringPool pool;
    StringPool::Scope scope(pool);
    kept.emplace_back("node-1");
    kept.emplace_back(std::string("node-1"));
    kept.emplace_back("node-2");
    {
      StringPool inner;  // a nested scope wins until it ends
      StringPool::Scope inner_scope(inner);
      kept.emplace_back("node-1");
    }
    kept.emplace_back("node-1");
  }
  // Entries 0, 1, 2 and 4 came from the outer pool and entry 3 from the inner one, so 3 has its
  // own copy of node-1.
  EXPECT_EQ(kept[0].data(), kept[1].data());
  EXPECT_EQ(kept[0].data(), kept[4].data());
  EXPECT_NE(kept[0].data(), kept[3].data());
  EXPECT_EQ(kept[2], "node-2");
  EXPECT_EQ(kept[1], "node-1");  // the pool is gone, the texts live on

  // Copies of one text dropped on several threads at once (run under the sanitizers).
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The capture is made before kept is cleared, so the threads may hold the last references
    // while they drop theirs.
    threads.emplace_back([copy = kept[0]] {
      for (int i = 0; i < 10000; ++i) {
        Str again = copy;
        ASSERT_EQ(again, "node-1");
      }
    });
  }
  kept.clear();
  for (auto& t : threads) t.join();
}

TEST(StrTest, ADecodedListSharesItsRepeatedTexts) {
  std::string list = R"({"kind":"PodList","items":[)";
  for (int i = 0; i < 3000; ++i) {  // large enough to be decoded item by item
    // The node names alternate with i % 2: items 1 and 2999 are both odd, so both name node-1.
    list += (i ? "," : "") + std::string(R"({"metadata":{"name":"p-)") + std::to_string(i) +
            R"(","namespace":"shop","labels":{"app":"web"}},"spec":{"nodeName":"node-)" +
            std::to_string(i % 2) + R"("}})";
  }
  list += "]}";
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed);
    PodList pods;
    if (streamed) {
      ListDecoder<Pod> decoder("PodList");
      // Pieces of 1000 bytes cut through items and texts, so the decoder has to carry unfinished
      // input over to the next Write. The last piece may be shorter.
      for (size_t at = 0; at < list.size(); at += 1000) {
        decoder.Write(std::string_view(list).substr(at, 1000));
      }
      pods = decoder.Finish();
    } else {
      pods = DecodePodList(std::string_view(list));
    }
    ASSERT_EQ(pods.items.size(), 3000u);
    const Pod& first = pods.items.front();
    const Pod& last = pods.items.back();
    EXPECT_EQ(last.metadata.name, "p-2999");
    EXPECT_EQ(last.metadata.namespace_.data(), first.metadata.namespace_.data());
    EXPECT_EQ(last.metadata.labels.Find("app")->data(), first.metadata.labels.Find("app")->data());
    EXPECT_EQ(last.spec.node_name, "node-1");
    EXPECT_EQ(pods.items[1].spec.node_name.data(), last.spec.node_name.data());
  }
}

}  // namespace
}  // namespace kube
