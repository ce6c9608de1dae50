// Registration of the stored records' tables, in the order BmcInfo, Cluster, SystemLog,
// Node, User (call before db::SyncTables).
#pragma once

namespace db {
class Pool;
}

namespace models {

void RegisterAll();

// With a secret key configured (util::Secrets()), re-encrypts under it every stored password
// sealed under another key that the box can open (the previous key, during a key rotation):
// cluster.passwd, node.password, bmc_info.bmcpasswd. Plain rows are left as they are (they
// are encrypted when next written). Logs what it did and each row it cannot open; returns
// the number of rows rewritten. Never throws.
int ResealStoredSecrets(db::Pool& pool);

}  // namespace models
