// The agent's permission mode as it stands at start-up: a one-time "once" grant never outlives the
// run that gave it.
#pragma once
#include "db/forward.h"

namespace orvane::harness {

// A stored `harness_permission_mode` of exactly "once" becomes "ask". Any other value, no value and
// every failure leave the setting as it was, silently. Any thread but the UI thread (it queries).
void reset_once_permission_mode(const db::Database& database);

}  // namespace orvane::harness
