// A build without libpq (the Windows cross build): the records stay in the SQLite file.

#include "records/database.h"

namespace orbentix::records {

std::unique_ptr<TDatabase> OpenPostgres(const std::string&) {
    throw TRecordsError(TRecordsError::TKind::Usage,
                        "this build of orbentix has no PostgreSQL client: the records stay in the local file");
}

bool HasPostgres() { return false; }

}  // namespace orbentix::records
