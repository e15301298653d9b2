#pragma once

#include "storage/SqliteHandle.h"

namespace morvalen {

// Creates every table and index that is missing and adds the columns of later versions to older
// files. Throws SqliteError at the first failing step; a failing column migration (usually: the
// column exists already) is not a failure.
void createDatabaseSchema(SqliteConnection& db);

}  // namespace morvalen
