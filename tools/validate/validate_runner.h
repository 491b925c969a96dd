// Running the validator's checks, each in a child process of its own, so
// that a crash or a hang past the time limit is that check's failure and the
// run goes on. On Linux the child is a fork; on Windows the tool itself
// started again (CreateProcessW) as
//   quillotron --validate-check MODULE NAME DIR
// which runs the one check on the files already in DIR. Either child writes
// its progress notes and its result as lines to the parent through a pipe.
#pragma once

#include "tools/validate/validate_checks.h"

namespace quillotron {

// The check's result, its detail on one line; a crash, a hang past
// `timeoutSeconds` or a child that ends without a result is a failure.
CheckResult runCheck(const ValidationCheck& check, const CheckContext& context, double timeoutSeconds);

// The child's side on Windows: runs the check named `name` (identify or one
// of validationChecks) here and writes its lines to standard output.
// Returns exitOk, or exitUsage for a name no check has.
int runCheckForParent(const std::string& name, const CheckContext& context);

}  // namespace quillotron
