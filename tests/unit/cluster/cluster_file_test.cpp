/*
 * Checks the exact text of the cluster file that ClusterFileYaml builds from a models::Cluster,
 * first with masters only and then with workers added. Whole strings are compared, so indentation,
 * key order and quoting are all fixed by the test.
 */
#include "cluster/cluster_file.h"

#include <gtest/gtest.h>

#include "models/cluster.h"

namespace {

TEST(ClusterFile, ExactYamlWithAndWithoutWorkers) {
  models::Cluster c;
  c.Id = 7;
  c.Version = "kubernetes:v1.22.15";
  c.User = "root";
  c.Passwd = "123456";  // would read as a number unquoted
  // The gap between the two commas stays as an empty address, written as "", so three entries come
  // out and not two.
  c.MasterIpStr = "10.0.0.1,,10.0.0.3";
  EXPECT_EQ(cluster::ClusterFileYaml(c),
            "apiVersion: sealer.cloud/v2\n"
            "kind: Cluster\n"
            "metadata:\n"
            "  name: 7\n"
            "spec:\n"
            "  image: kubernetes:v1.22.15\n"
            "  ssh:\n"
            "    passwd: \"123456\"\n"
            "    user: root\n"
            "  hosts:\n"
            "    - ips:\n"
            "        - 10.0.0.1\n"
            "        - \"\"\n"
            "        - 10.0.0.3\n"
            "      roles:\n"
            "        - master\n");
  // Unquoted, the colon followed by a space would read as a nested key.
  c.Passwd = "pa: ss#word";
  // The workers become a second hosts entry with the role node, after the masters; without them
  // that entry is left out.
  c.WorkerIpStr = "10.0.1.1,10.0.1.2";
  EXPECT_EQ(cluster::ClusterFileYaml(c),
            "apiVersion: sealer.cloud/v2\n"
            "kind: Cluster\n"
            "metadata:\n"
            "  name: 7\n"
            "spec:\n"
            "  image: kubernetes:v1.22.15\n"
            "  ssh:\n"
            "    passwd: \"pa: ss#word\"\n"
            "    user: root\n"
            "  hosts:\n"
            "    - ips:\n"
            "        - 10.0.0.1\n"
            "        - \"\"\n"
            "        - 10.0.0.3\n"
            "      roles:\n"
            "        - master\n"
            "    - ips:\n"
            "        - 10.0.1.1\n"
            "        - 10.0.1.2\n"
            "      roles:\n"
            "        - node\n");
}

}  // namespace
