// main() of the test binaries that talk to the emulated devices: the binary runs again with the
// device layer loaded before any test starts.
#include <gtest/gtest.h>

#include <kestsim/devices.h>

int main(int argc, char **argv)
{
    kestsim::devices::run_with_devices(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
