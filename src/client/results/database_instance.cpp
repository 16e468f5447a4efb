/*
 * The one TDataBase of the process, built on first use over GetAppDataFolder(true).
 */
#include "client/results/database.h"
#include "common/app_folders.h"

namespace kv {

TDataBase& TDataBase::Instance() {
    static TDataBase instance(GetAppDataFolder(true));
    return instance;
}

}  // namespace kv
