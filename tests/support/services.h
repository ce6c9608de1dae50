// Connection data of the real services started by scripts/services.sh: taken from the
// environment, else from .run/services.env of the source tree.
#pragma once

#include <string>

namespace testing_support {

// The value, or "" when the service did not export it.
std::string ServiceEnv(const std::string& key);
// Like ServiceEnv but fails the calling test (via ADD_FAILURE + throw) when missing.
std::string RequireServiceEnv(const std::string& key);

// A fresh, empty MySQL database on the test MariaDB (named binnacle_t_<pid>_<n>).
std::string CreateTestDatabase();
void DropTestDatabase(const std::string& name);
// Runs SQL text through the mariadb client against `db` (or no database); returns stdout.
std::string RunSql(const std::string& db, const std::string& sql);

}  // namespace testing_support
