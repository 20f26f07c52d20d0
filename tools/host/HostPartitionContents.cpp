#include "host/HostPartitionContents.h"

#include <new>

#include "loader/platform.h"

namespace
{

struct KeptContent {
    KeptContent* next;
    partitioning_system_module_info* module;
    void* cookie;
};

KeptContent* sKeptContents = nullptr;

} // namespace

void platform_keep_partition_content(partitioning_system_module_info* module, void* cookie)
{
    if (cookie == nullptr)
        return;
    // Without room in the list the table is held all the same, only never
    // released.
    KeptContent* kept = new (std::nothrow) KeptContent{sKeptContents, module, cookie};
    if (kept != nullptr)
        sKeptContents = kept;
}

void release_partition_contents()
{
    // Newest first: an extended partition's table lies inside its map.
    while (KeptContent* kept = sKeptContents) {
        sKeptContents = kept->next;
        partition_data record = {};
        record.content_cookie = kept->cookie;
        kept->module->free_partition_content_cookie(&record);
        delete kept;
    }
}
