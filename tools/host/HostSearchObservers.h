// What the host tools learn of the boot: the candidates of the boot-volume
// search as they are decided, the partitioning modules' notices and every
// kernel file tried, passed to the observers a tool has set (null: nothing but
// the loader's log).
#ifndef HOST_HOST_SEARCH_OBSERVERS_H
#define HOST_HOST_SEARCH_OBSERVERS_H

#include "loader/mounting.h"
#include "loader/partitions.h"

namespace host
{

typedef void (*boot_candidate_observer)(boot::Partition* candidate, boot_candidate_outcome outcome,
                                        status_t status);
typedef void (*partition_notice_observer)(partition_data* partition, const char* notice);
typedef void (*kernel_load_observer)(const char* path, int fd, status_t status);

void set_boot_candidate_observer(boot_candidate_observer observer);
void set_partition_notice_observer(partition_notice_observer observer);
void set_kernel_load_observer(kernel_load_observer observer);

} // namespace host

#endif
