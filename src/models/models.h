// Registration of the stored records' tables, in the order BmcInfo, Cluster, SystemLog,
// Node, User (call before db::SyncTables).
#pragma once

namespace models {

void RegisterAll();

}  // namespace models
