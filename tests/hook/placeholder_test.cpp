/*
 * Checks that the first entry of ExtensionHookTable carries a name.
 */
#include <gtest/gtest.h>
#include "hook/hook.h"
TEST(Placeholder, Links) { EXPECT_NE(ExtensionHookTable[0].name, nullptr); }
