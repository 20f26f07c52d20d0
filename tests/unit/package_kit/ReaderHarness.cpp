/*
 * Records everything the package reader reports as plain text and plain copies, so tests can
 * compare it after parsing. Reading copies the file bytes, wraps them in a memory IO and gives
 * them to the reader. Parse runs Init and, only if that succeeds, ParseContent, which drives the
 * handler's callbacks. Data goes back to the reader's heap for an entry recorded earlier, so it
 * needs a successful Init on the same Reading.
 */
#include "ReaderHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "package_kit/PackageDataReader.h"

namespace harness
{

void StringErrorOutput::PrintErrorVarArgs(const char* format, va_list args)
{
    // A single message is cut to 511 characters plus the terminator; successive messages are
    // appended without a separator.
    char buffer[512];
    vsnprintf(buffer, sizeof(buffer), format, args);
    messages += buffer;
}

std::string path_of(VPackageEntry* entry)
{
    std::string path = entry->Name();
    // Prepends one parent name per step: "a" below "lib" becomes "lib/a".
    for (VPackageEntry* parent = entry->Parent(); parent != nullptr; parent = parent->Parent())
        path = std::string(parent->Name()) + "/" + path;
    return path;
}

status_t RecordingHandler::HandleEntry(VPackageEntry* entry)
{
    log.push_back("entry " + path_of(entry));
    RecordedEntry recorded;
    recorded.path = path_of(entry);
    recorded.mode = entry->Mode();
    recorded.mtime = entry->ModifiedTime().seconds;
    if (entry->SymlinkPath() != nullptr)
        recorded.symlink = entry->SymlinkPath();
    recorded.data = entry->Data();
    entries.push_back(recorded);
    // The token is the entry's index plus one, so the first entry gets 1 and not null.
    entry->SetUserToken((void*)(uintptr_t)entries.size());
    return STATUS_OK;
}

status_t RecordingHandler::HandleEntryAttribute(VPackageEntry* entry,
                                                VPackageEntryAttribute* attribute)
{
    log.push_back("attribute " + path_of(entry) + " " + attribute->Name() + " type " +
                  std::to_string(attribute->Type()) + " size " +
                  std::to_string(attribute->Data().Size()));
    return STATUS_OK;
}

status_t RecordingHandler::HandleEntryDone(VPackageEntry* entry)
{
    log.push_back("done " + path_of(entry));
    return STATUS_OK;
}

status_t RecordingHandler::HandlePackageAttribute(const VPackageInfoAttributeValue& value)
{
    log.push_back("package " + std::to_string(value.attributeID));
    values.push_back(value);
    std::vector<std::string> groups;
    if (value.attributeID == VPackageKit::PACKAGE_INFO_USERS) {
        for (size_t i = 0; i < value.user.groupCount; i++)
            groups.push_back(value.user.groups[i]);
    }
    // Pushed for other attributes too, as an empty list, so that userGroups[i] belongs to
    // values[i].
    userGroups.push_back(groups);
    return STATUS_OK;
}

void RecordingHandler::HandleErrorOccurred()
{
    log.push_back("error");
}

// io points into file's buffer, so file has to be declared, and thus built, before io.
Reading::Reading(const std::vector<uint8>& bytes)
    : file(bytes), io((const void*)file.data(), file.size()), reader(&errors)
{
}

status_t Reading::Init(uint32 flags)
{
    return reader.Init(&io, false, flags);
}

status_t Reading::Parse(uint32 flags)
{
    status_t status = Init(flags);
    return status != STATUS_OK ? status : reader.ParseContent(&handler);
}

std::string Reading::Data(const RecordedEntry& entry)
{
    VAbstractBufferedDataReader* dataReader = nullptr;
    VPackageDataReaderFactory factory;
    EXPECT_EQ(factory.CreatePackageDataReader(reader.HeapReader(), entry.data, dataReader),
              STATUS_OK);
    std::string data(entry.data.Size(), '\0');
    EXPECT_EQ(dataReader->ReadData(0, data.data(), data.size()), STATUS_OK) << entry.path;
    delete dataReader;
    return data;
}

} // namespace harness
