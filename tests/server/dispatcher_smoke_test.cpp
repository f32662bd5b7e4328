/*
 * Adding or removing a command means changing the expected 44 here.
 */
#include <gtest/gtest.h>
#include "server/dispatcher.h"
TEST(CommandTable, HasAllCommands) { EXPECT_EQ(tasven::server::command_table().size(), 44u); }
