// The program's built-in rows: ten managed tools, twenty API providers and eleven MCP servers.
// Inserted at every opening with INSERT OR IGNORE by id, so a row the user changed stays as it is
// and a built-in row the user deleted comes back with its built-in values.
#pragma once
#include "core/result.h"
#include "db/forward.h"

namespace orvane::db {

// Inserts the rows in order under one lock, without a transaction. Fails with the first failed
// insert's text; the rows before it stay.
Result<> seed_defaults(const Database& database);

}  // namespace orvane::db
