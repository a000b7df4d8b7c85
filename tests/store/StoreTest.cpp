#include "TestDatabase.h"
#include "store/Cp1251.h"
#include "store/DbError.h"

#include <gtest/gtest.h>

using namespace nirt;

TEST(Store, ConnectsAndReadsBack)
{
    test::TestDatabase db;
    EXPECT_EQ(db.scalar("select DB_VERSION from DB_INFO"), "1");
}
