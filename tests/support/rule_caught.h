// EXPECT_RULE_CAUGHT(statement, rule): the statement breaks a checked rule in a child process,
// and the child must abort naming it (whatever the build's own choice for failed checks).
#pragma once

#include <checks/testing.h>
#include <gtest/gtest.h>

#define EXPECT_RULE_CAUGHT(statement, rule)        \
  EXPECT_DEATH(                                    \
      {                                            \
        ::checks::testing::SetFailureAborts(true); \
        statement;                                 \
      },                                           \
      "Check failed: " rule)
