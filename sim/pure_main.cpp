// main() of the test programs that run directly, outside the simulated appliance, as any user.
// The code under test logs its failures with syslog(3); the machine's own system log gets none of
// them: the mask lets no priority through (a mask of zero would keep the current one).
#include <gtest/gtest.h>
#include <syslog.h>

int main(int argc, char **argv)
{
    setlogmask(LOG_MASK(LOG_DEBUG + 1));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
