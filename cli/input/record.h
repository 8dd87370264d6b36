#pragma once

// A device record: the JSON object --json writes for each device, that
// --results and follow-sun's state file keep, and that --skip-done and
// follow-sun read back. Its writer (report.cpp) and its readers
// (results.cpp) name its members and values from here alone.

namespace penrova::cli {

// How a device's run ended, as its record's status says.
enum class Status { NotStarted, Ok, Failed, Skipped };

// "not_started", "ok", "failed", "skipped"; nullptr for no status.
const char* StatusName(Status status);

namespace record {

// The members, in the order a record has them.
inline constexpr char kDevice[] = "device";
inline constexpr char kSource[] = "source";
inline constexpr char kUser[] = "user";
inline constexpr char kCommand[] = "command";
inline constexpr char kMode[] = "mode";
inline constexpr char kModeName[] = "mode_name";
inline constexpr char kIrCut[] = "ir_cut";
inline constexpr char kStatus[] = "status";
inline constexpr char kFailure[] = "failure";
inline constexpr char kTransport[] = "transport";
inline constexpr char kStage[] = "stage";
inline constexpr char kReason[] = "reason";
inline constexpr char kDetail[] = "detail";
inline constexpr char kReplyWithheld[] = "reply_withheld";
inline constexpr char kHttpStatus[] = "http_status";
inline constexpr char kFailedCommand[] = "failed_command";
inline constexpr char kCommands[] = "commands";
inline constexpr char kCommandsSent[] = "commands_sent";
inline constexpr char kAttempts[] = "attempts";
inline constexpr char kElapsedMs[] = "elapsed_ms";
inline constexpr char kFinishedAt[] = "finished_at"; // UTC, ISO 8601 with milliseconds

// Objects among the records that are none: a summary, a dry run.
inline constexpr char kSummary[] = "summary";
inline constexpr char kDryRun[] = "dry_run";
// The status of a line of room a run holds for a record to come.
inline constexpr char kPending[] = "pending";

} // namespace record

} // namespace penrova::cli
