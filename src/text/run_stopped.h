// The end of a run that an operator asked for.
#pragma once

/// Thrown at a safe point (never between two renames of one install) after
/// SIGTERM or SIGINT. Unwinding removes every temporary file of the cycle,
/// data.temp included; main says which signal stopped the run and ends with
/// status 0.
struct run_stopped {};
