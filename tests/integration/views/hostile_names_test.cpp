// The look-ups by name that go through a field selector (events by involved object,
// endpoints by service) against a private kubesim, which reads field selectors as the API
// server does: the name is the value of the selector's one term whatever its characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kube/config.h"
#include "resource/endpoint/endpoint.h"
#include "resource/event/event.h"
#include "support/kubesim_process.h"

namespace {

const std::string kHere = std::string(BINNACLE_SOURCE_ROOT) + "/tests/integration/views";

// The selectors used to be pasted from text: a name with "," or "=" was refused as a
// selector the API could not read, and "!=" could have turned the term around.
TEST(HostileNames, EventsAndEndpointsAreFoundByTheWholeName) {
  testing_support::KubesimProcess sim(
      {.demo_fixtures = false, .args = {"--fixtures", kHere + "/hostile_name_fixtures"}});
  kube::Client client(kube::LoadKubeconfig(sim.kubeconfig()));
  for (const char* name :
       {"a,b", "a=b", "a!=b", "a\\b", "a\\,b=c!", "a,metadata.namespace=other", "a"}) {
    SCOPED_TRACE(name);
    std::vector<kube::Event> events;
    ASSERT_NO_THROW(events = resource::GetEvents(client, "hostile", name));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].involved_object.name, name);

    std::vector<kube::Endpoints> endpoints;
    ASSERT_NO_THROW(endpoints = resource::GetEndpoints(client, "hostile", name));
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].metadata.name, name);
  }
}

}  // namespace
