// EXPECT_RULE_CAUGHT(statement, rule): the statement breaks a checked rule in a child process,
// and the child must abort naming it (whatever the build's own choice for failed checks).
#pragma once

#include <gtest/gtest.h>
#include <platform/testing.h>

#define EXPECT_RULE_CAUGHT(statement, rule)             \
  EXPECT_DEATH(                                         \
      {                                                 \
        platform::testing::SetCheckFailureAborts(true); \
        statement;                                      \
      },                                                \
      "Check failed: " rule)
