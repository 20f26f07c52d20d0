// The firmware's handle database: protocol interfaces on handles, the opens
// recorded on them, and the lookups by protocol.
#include <cstring>
#include <stdexcept>

#include "firmware/Firmware.h"

namespace sim
{

// A null or unknown handle creates a new one, so callers must use the returned value. Handles are
// the addresses of the elements of fHandles, which therefore must not move. Installing a protocol
// twice adds a second interface, but lookups keep finding the first.
efi_handle Firmware::InstallProtocol(efi_handle handle, const efi_guid& protocol, void* interface)
{
    Handle* target = _FindHandle(handle);
    if (target == nullptr)
        target = &fHandles.emplace_back();
    target->interfaces.push_back({protocol, interface, {}});
    return target;
}

Firmware::Handle* Firmware::_FindHandle(efi_handle handle)
{
    for (Handle& existing : fHandles) {
        // The handle is only compared, never followed, so a stale or invalid value simply yields
        // null.
        if (&existing == handle)
            return &existing;
    }
    return nullptr;
}

Firmware::Interface* Firmware::_FindInterface(Handle& handle, const efi_guid& protocol)
{
    for (Interface& interface : handle.interfaces) {
        if (interface.protocol == protocol)
            return &interface;
    }
    return nullptr;
}

// An application's way: the firmware opens on behalf of its own image.
efi_status Firmware::HandleProtocol(efi_handle handle, const efi_guid* protocol, void** interface)
{
    // The open is recorded under the core image's handle, so closing it takes that agent and a
    // null controller.
    return OpenProtocol(handle, protocol, interface, fCoreImageHandle, nullptr,
                        EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

efi_status Firmware::OpenProtocol(efi_handle handle, const efi_guid* protocol, void** interface,
                                  efi_handle agent, efi_handle controller, uint32_t attributes)
{
    if (protocol == nullptr)
        return EFI_INVALID_PARAMETER;
    // Only a test may leave out the interface; every other open clears it
    // first, so that a failed open leaves null there.
    if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
        if (interface == nullptr)
            return EFI_INVALID_PARAMETER;
        *interface = nullptr;
    }
    Handle* target = _FindHandle(handle);
    if (target == nullptr)
        return EFI_INVALID_PARAMETER;

    switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
        break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
        // Their exclusivity and the drivers they stop are not simulated.
        throw std::logic_error("sim: OpenProtocol for drivers is not simulated");
    default:
        return EFI_INVALID_PARAMETER;
    }

    // The attributes were checked first, so a bad combination is reported even when the protocol
    // is missing.
    Interface* found = _FindInterface(*target, *protocol);
    if (found == nullptr)
        return EFI_UNSUPPORTED;
    // A test leaves no open record behind and so needs no close.
    if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
        return EFI_SUCCESS;

    *interface = found->interface;
    // Repeating an open with the same agent, controller and attributes raises the count of the
    // existing record. Two such opens make one record with count 2.
    for (OpenRecord& open : found->opens) {
        if (open.agent == agent && open.controller == controller && open.attributes == attributes) {
            open.count++;
            return EFI_SUCCESS;
        }
    }
    found->opens.push_back({agent, controller, attributes, 1});
    return EFI_SUCCESS;
}

efi_status Firmware::CloseProtocol(efi_handle handle, const efi_guid* protocol, efi_handle agent,
                                   efi_handle controller)
{
    // The agent, and the controller if given, must be known handles, although OpenProtocol does
    // not check them.
    Handle* target = _FindHandle(handle);
    if (protocol == nullptr || target == nullptr || _FindHandle(agent) == nullptr ||
        (controller != nullptr && _FindHandle(controller) == nullptr))
        return EFI_INVALID_PARAMETER;
    Interface* found = _FindInterface(*target, *protocol);
    if (found == nullptr)
        return EFI_NOT_FOUND;

    // Every open by this agent for this controller goes, whatever its kind.
    size_t before = found->opens.size();
    // The whole record is removed regardless of its count, so one close undoes two identical
    // opens.
    std::erase_if(found->opens, [&](const OpenRecord& open) {
        return open.agent == agent && open.controller == controller;
    });
    // NOT_FOUND here means that the protocol exists but this agent and controller had not opened
    // it.
    return found->opens.size() < before ? EFI_SUCCESS : EFI_NOT_FOUND;
}

std::vector<efi_handle> Firmware::_HandlesWith(efi_locate_search_type type,
                                               const efi_guid* protocol)
{
    std::vector<efi_handle> handles;
    for (Handle& handle : fHandles) {
        // For AllHandles the protocol is not looked at and may be null. Handles come out in the
        // order of fHandles.
        if (type == AllHandles || _FindInterface(handle, *protocol) != nullptr)
            handles.push_back(&handle);
    }
    return handles;
}

efi_status Firmware::LocateHandle(efi_locate_search_type type, const efi_guid* protocol,
                                  efi_uintn* bufferSize, efi_handle* buffer)
{
    // Without RegisterProtocolNotify no search key can be valid.
    if (bufferSize == nullptr || (type == ByProtocol && protocol == nullptr) ||
        (type != ByProtocol && type != AllHandles))
        return EFI_INVALID_PARAMETER;
    std::vector<efi_handle> handles = _HandlesWith(type, protocol);
    // An empty result is an error, so the size reported below is never zero.
    if (handles.empty())
        return EFI_NOT_FOUND;
    efi_uintn needed = handles.size() * sizeof(efi_handle);
    // Callers can ask first with a size of 0 and call again with the size written back. On a
    // 64-bit host three handles need 24 bytes, so a buffer of 16 is refused and 24 is reported.
    if (*bufferSize < needed) {
        *bufferSize = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    // A null buffer is an error only once the given size is large enough; with a smaller size it
    // is the normal way to ask.
    if (buffer == nullptr)
        return EFI_INVALID_PARAMETER;
    memcpy(buffer, handles.data(), needed);
    *bufferSize = needed;
    return EFI_SUCCESS;
}

efi_status Firmware::LocateHandleBuffer(efi_locate_search_type type, const efi_guid* protocol,
                                        efi_uintn* count, efi_handle** buffer)
{
    if (count == nullptr || buffer == nullptr || (type == ByProtocol && protocol == nullptr) ||
        (type != ByProtocol && type != AllHandles))
        return EFI_INVALID_PARAMETER;
    std::vector<efi_handle> handles = _HandlesWith(type, protocol);
    if (handles.empty())
        return EFI_NOT_FOUND;
    void* pool;
    // The array comes from the firmware's pool and belongs to the caller, who frees it with
    // FreePool. If the allocation fails, count and buffer are left as they were.
    efi_status status =
        AllocatePool(EfiBootServicesData, handles.size() * sizeof(efi_handle), &pool);
    if (status != EFI_SUCCESS)
        return status;
    memcpy(pool, handles.data(), handles.size() * sizeof(efi_handle));
    *buffer = (efi_handle*)pool;
    *count = handles.size();
    return EFI_SUCCESS;
}

void Firmware::AddDriver(ControllerDriver driver)
{
    fDrivers.push_back(std::move(driver));
}

efi_status Firmware::ConnectController(efi_handle handle, bool recursive)
{
    fConnectCount++;
    if (_FindHandle(handle) == nullptr)
        return EFI_INVALID_PARAMETER;
    bool started = false;
    for (ControllerDriver& driver : fDrivers)
        started = driver(handle, recursive) || started;
    return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

efi_status Firmware::LocateProtocol(const efi_guid* protocol, void** interface)
{
    if (protocol == nullptr || interface == nullptr)
        return EFI_INVALID_PARAMETER;
    // The first handle that carries the protocol wins. No open is recorded, so there is nothing to
    // close afterwards.
    for (Handle& handle : fHandles) {
        if (Interface* found = _FindInterface(handle, *protocol)) {
            *interface = found->interface;
            return EFI_SUCCESS;
        }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

} // namespace sim
