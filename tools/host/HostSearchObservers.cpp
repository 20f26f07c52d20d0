#include "host/HostSearchObservers.h"

#include "loader/platform.h"

namespace
{

host::boot_candidate_observer sCandidateObserver = nullptr;
host::partition_notice_observer sNoticeObserver = nullptr;
host::kernel_load_observer sKernelLoadObserver = nullptr;

} // namespace

namespace host
{

void set_boot_candidate_observer(boot_candidate_observer observer)
{
    sCandidateObserver = observer;
}

void set_partition_notice_observer(partition_notice_observer observer)
{
    sNoticeObserver = observer;
}

void set_kernel_load_observer(kernel_load_observer observer)
{
    sKernelLoadObserver = observer;
}

} // namespace host

void platform_boot_candidate_decided(boot::Partition* candidate, boot_candidate_outcome outcome,
                                     status_t status)
{
    if (sCandidateObserver != nullptr)
        sCandidateObserver(candidate, outcome, status);
}

void platform_partition_noticed(partition_data* partition, const char* notice)
{
    if (sNoticeObserver != nullptr)
        sNoticeObserver(partition, notice);
}

void platform_kernel_load_tried(const char* path, int fd, status_t status)
{
    if (sKernelLoadObserver != nullptr)
        sKernelLoadObserver(path, fd, status);
}
