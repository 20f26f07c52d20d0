// What one boot changes in the loader's files. Every file keeps its mutable
// state in one record (BootState) or, where its variables keep their own
// names, resets them in one step (BootStateReset); both join one list at
// start. A machine boots once; a host program that runs one boot after
// another in its process calls boot_state_reset() between them, which gives
// every record its first value again.
#ifndef LOADER_BOOT_STATE_H
#define LOADER_BOOT_STATE_H

class BootStateOwner
{
public:
    BootStateOwner(const BootStateOwner&) = delete;
    BootStateOwner& operator=(const BootStateOwner&) = delete;

protected:
    BootStateOwner();

private:
    friend void boot_state_reset();

    virtual void _Reset() = 0;

    BootStateOwner* fNext;
};

// A file's state, its first value that of State().
template <typename State>
class BootState final : private BootStateOwner
{
public:
    State& operator*() { return fState; }
    State* operator->() { return &fState; }

private:
    void _Reset() override { fState = State(); }

    State fState{};
};

// The reset of variables that keep their own names.
class BootStateReset final : private BootStateOwner
{
public:
    explicit BootStateReset(void (*reset)()) : fReset(reset) {}

private:
    void _Reset() override { fReset(); }

    void (*fReset)();
};

void boot_state_reset();

#endif
