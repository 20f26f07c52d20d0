// A simulated machine whose firmware disks the loader's storage code reads.
// The loader keeps what it found in globals (devices, partitions, mounted
// volumes); they are dropped after each test while its machine still runs,
// so that the next test starts as the loader does.
#ifndef SIM_DEVICES_FIRMWARE_DISKS_TEST_H
#define SIM_DEVICES_FIRMWARE_DISKS_TEST_H

#include <gtest/gtest.h>

#include "firmware/Machine.h"
#include "host/HostPartitionContents.h"
#include "loader/RootFileSystem.h"
#include "loader/mounting.h"
#include "support/TestSupport.h"

class FirmwareDisksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fMachine.StartPlatform();
        ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
    }

    void TearDown() override
    {
        mounting_reset_state();
        release_partition_contents();
    }

    sim::Machine fMachine;
    test::TempDir fDir;
};

#endif
