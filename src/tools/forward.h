// The managed-tool types, for headers that only pass them by reference.
#pragma once

namespace orvane::tools {
struct ManagedTool;
struct EnvironmentItem;
struct ToolDetail;
struct InstallEnvReport;
struct NpmRegistries;
struct UpgradeCheck;
}  // namespace orvane::tools
