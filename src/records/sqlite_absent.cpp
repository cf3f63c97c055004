// A build without SQLite (the Windows cross build: Debian has no SQLite for MinGW): it keeps
// no records, and says so where records are asked for.

#include "records/database.h"

namespace orbentix::records {

std::unique_ptr<TDatabase> OpenSqlite(const std::string&) {
    throw TRecordsError(TRecordsError::TKind::Usage, "this build of orbentix keeps no records (it has no SQLite)");
}

bool HasRecordStore() { return false; }

}  // namespace orbentix::records
