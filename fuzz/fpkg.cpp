// The package reader on arbitrary files: Init, ParseContent with a handler
// that records the entries, then every entry's data read to the end.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "PackageFuzzSupport.h"
#include "package_kit/PackageDataReader.h"
#include "package_kit/PackageReaderImpl.h"
#include "support/MemoryIO.h"

using namespace VPackageKit::VFPKG;
using namespace VPackageKit::VFPKG::VPrivate;

namespace
{

// Parsing and reading are separate passes. During ParseContent the handler only gathers the data
// descriptors of entries and attributes in one vector. Once the whole file has parsed, each
// descriptor is turned into a reader over the package reader's heap and drained into a sink, so
// the file and the package reader have to stay alive until that loop ends.
class EntryCollector : public VPackageContentHandler
{
public:
    status_t HandleEntry(VPackageEntry* entry) override
    {
        data.push_back(entry->Data());
        return STATUS_OK;
    }
    status_t HandleEntryAttribute(VPackageEntry*, VPackageEntryAttribute* attribute) override
    {
        data.push_back(attribute->Data());
        return STATUS_OK;
    }
    status_t HandleEntryDone(VPackageEntry*) override { return STATUS_OK; }
    status_t HandlePackageAttribute(const VPackageInfoAttributeValue&) override
    {
        return STATUS_OK;
    }
    void HandleErrorOccurred() override {}

    std::vector<VPackageData> data;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    QuietOutput output;
    VMemoryIO file((const void*)bytes, size);
    PackageReaderImpl reader(&output);
    if (reader.Init(&file, false, 0) != STATUS_OK)
        return 0;
    EntryCollector collector;
    status_t status = reader.ParseContent(&collector);
    if (status != STATUS_OK)
        return 0;

    VPackageDataReaderFactory factory;
    DiscardingIO sink;
    for (const VPackageData& data : collector.data) {
        VAbstractBufferedDataReader* dataReader = nullptr;
        // A descriptor the factory refuses costs only itself: the loop goes on with the next one.
        if (factory.CreatePackageDataReader(reader.HeapReader(), data, dataReader) != STATUS_OK)
            continue;
        // A failed read ends only this item, and the data reader is deleted either way.
        dataReader->ReadDataToOutput(0, (size_t)data.Size(), &sink);
        delete dataReader;
    }
    return 0;
}
