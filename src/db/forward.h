// The database types, for headers that only pass them by reference.
#pragma once

namespace orvane::db {
class Database;
class Connection;
class Statement;
struct Provider;
struct CliTool;
struct EmbeddingConfig;
struct ScrambleKeys;
}  // namespace orvane::db
