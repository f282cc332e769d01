// SPDX-License-Identifier: Apache-2.0
#include "fix_outcome.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(FixOutcome, KeyAndTextReadBack) {
    // The key is the fixed prefix with the check name appended unchanged, spaces and colon
    // included.
    EXPECT_EQ(fix_outcome_key("System Integrity: Audit Service"),
              "fix_outcome_System Integrity: Audit Service");
    const FixOutcome failed{"2026-12-16 10:04:05", false, "auditctl exited with status 1 (\"x\")"};
    // Fields come out in the order time, ok, error, and the quotes inside the error text are
    // escaped as \".
    EXPECT_EQ(fix_outcome_json(failed),
              "{\"time\":\"2026-12-16 10:04:05\",\"ok\":false,\"error\":\"auditctl exited with "
              "status 1 (\\\"x\\\")\"}");
    // Parsing the written JSON gives back an equal outcome, and the successful case with an empty
    // error round-trips as well.
    EXPECT_EQ(parse_fix_outcome(fix_outcome_json(failed)), failed);
    const FixOutcome worked{"2026-12-16 10:05:00", true, ""};
    EXPECT_EQ(parse_fix_outcome(fix_outcome_json(worked)), worked);
}

TEST(FixOutcome, TextsThatAreNotAnOutcome) {
    // The cases are empty text, a non-object, a number for time, a missing ok, ok as a string, and
    // truncated JSON; each yields nullopt, not an exception.
    for (const char* text : {"", "false", "[]", "{\"time\":1,\"ok\":true}", "{\"time\":\"t\"}",
                             "{\"time\":\"t\",\"ok\":\"no\"}", "{"})
        EXPECT_EQ(parse_fix_outcome(text), std::nullopt) << text;
}

}  // namespace
}  // namespace velk
