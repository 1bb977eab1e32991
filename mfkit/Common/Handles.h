#pragma once

// Scoped owners of kernel handles, registry keys and slim reader/writer locks.

#include "Error.h"

#include <windows.h>

#include <type_traits>
#include <utility>

// A handle paired with its close function; the invalid value is the one the handle type uses.
template <typename Traits>
class UniqueHandleT
{
public:
    using Type = typename Traits::Type;

    UniqueHandleT() noexcept = default;
    explicit UniqueHandleT(Type Value) noexcept : m_Value(Value) {}
    UniqueHandleT(UniqueHandleT&& Other) noexcept : m_Value(std::exchange(Other.m_Value, Traits::Invalid())) {}
    UniqueHandleT& operator=(UniqueHandleT&& Other) noexcept
    {
        reset(std::exchange(Other.m_Value, Traits::Invalid()));
        return *this;
    }
    UniqueHandleT(const UniqueHandleT&) = delete;
    UniqueHandleT& operator=(const UniqueHandleT&) = delete;
    ~UniqueHandleT() { reset(); }

    Type get() const noexcept { return m_Value; }
    explicit operator bool() const noexcept { return m_Value != Traits::Invalid(); }
    Type* put() noexcept
    {
        reset();
        return &m_Value;
    }
    Type release() noexcept { return std::exchange(m_Value, Traits::Invalid()); }
    void reset(Type Value = Traits::Invalid()) noexcept
    {
        if(m_Value != Traits::Invalid())
            Traits::Close(m_Value);
        m_Value = Value;
    }

private:
    Type m_Value = Traits::Invalid();
};

struct HandleTraits
{
    using Type = HANDLE;
    static constexpr HANDLE Invalid() noexcept { return nullptr; }
    // A handle that cannot be closed is a broken invariant of the process.
    static void Close(HANDLE Value) noexcept
    {
        if(!CloseHandle(Value))
            FailFast(HresultFromLastError());
    }
};

struct FileHandleTraits
{
    using Type = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE Value) noexcept { CloseHandle(Value); }
};

struct RegKeyTraits
{
    using Type = HKEY;
    static constexpr HKEY Invalid() noexcept { return nullptr; }
    static void Close(HKEY Value) noexcept { RegCloseKey(Value); }
};

struct LocalMemoryTraits
{
    using Type = HLOCAL;
    static constexpr HLOCAL Invalid() noexcept { return nullptr; }
    static void Close(HLOCAL Value) noexcept { LocalFree(Value); }
};

struct ModuleTraits
{
    using Type = HMODULE;
    static constexpr HMODULE Invalid() noexcept { return nullptr; }
    static void Close(HMODULE Value) noexcept { FreeLibrary(Value); }
};

using UniqueHandle = UniqueHandleT<HandleTraits>;
using UniqueFileHandle = UniqueHandleT<FileHandleTraits>;
using UniqueRegKey = UniqueHandleT<RegKeyTraits>;
using UniqueLocalMemory = UniqueHandleT<LocalMemoryTraits>;
using UniqueModule = UniqueHandleT<ModuleTraits>;

// An owned event. Set and Reset failures end the process, as a broken event handle would.
class UniqueEvent : public UniqueHandle
{
public:
    UniqueEvent() noexcept = default;
    explicit UniqueEvent(HANDLE Value) noexcept : UniqueHandle(Value) {}

    enum class Kind { AutoReset, ManualReset };
    // CreateEventExW with no name; a failure is thrown with the last error.
    static UniqueEvent Create(Kind EventKind, bool Signalled = false)
    {
        DWORD Flags = EventKind == Kind::ManualReset ? CREATE_EVENT_MANUAL_RESET : 0;
        if(Signalled)
            Flags |= CREATE_EVENT_INITIAL_SET;
        HANDLE Event = CreateEventExW(nullptr, nullptr, Flags, EVENT_ALL_ACCESS);
        CHECK_LAST_ERROR(Event);
        return UniqueEvent(Event);
    }
    void SetEvent() const noexcept
    {
        if(!::SetEvent(get()))
            FailFast(HresultFromLastError());
    }
    void ResetEvent() const noexcept
    {
        if(!::ResetEvent(get()))
            FailFast(HresultFromLastError());
    }
    bool IsSignalled() const noexcept { return WaitForSingleObject(get(), 0) == WAIT_OBJECT_0; }
};

// Guards returned by the lock calls; the lock is released when the guard goes.
class [[nodiscard]] ExclusiveLockGuard
{
public:
    explicit ExclusiveLockGuard(SRWLOCK& Lock) noexcept : m_Lock(&Lock) { AcquireSRWLockExclusive(m_Lock); }
    ExclusiveLockGuard(ExclusiveLockGuard&& Other) noexcept : m_Lock(std::exchange(Other.m_Lock, nullptr)) {}
    ExclusiveLockGuard(const ExclusiveLockGuard&) = delete;
    ExclusiveLockGuard& operator=(const ExclusiveLockGuard&) = delete;
    ExclusiveLockGuard& operator=(ExclusiveLockGuard&&) = delete;
    ~ExclusiveLockGuard() { unlock(); }
    void unlock() noexcept
    {
        if(m_Lock)
            ReleaseSRWLockExclusive(std::exchange(m_Lock, nullptr));
    }

private:
    SRWLOCK* m_Lock;
};

class [[nodiscard]] SharedLockGuard
{
public:
    explicit SharedLockGuard(SRWLOCK& Lock) noexcept : m_Lock(&Lock) { AcquireSRWLockShared(m_Lock); }
    SharedLockGuard(SharedLockGuard&& Other) noexcept : m_Lock(std::exchange(Other.m_Lock, nullptr)) {}
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(SharedLockGuard&&) = delete;
    ~SharedLockGuard() { unlock(); }
    void unlock() noexcept
    {
        if(m_Lock)
            ReleaseSRWLockShared(std::exchange(m_Lock, nullptr));
    }

private:
    SRWLOCK* m_Lock;
};

// A slim reader/writer lock whose lock calls return guards.
class SrwLock
{
public:
    SrwLock() noexcept = default;
    SrwLock(const SrwLock&) = delete;
    SrwLock& operator=(const SrwLock&) = delete;

    ExclusiveLockGuard lock_exclusive() noexcept { return ExclusiveLockGuard(m_Lock); }
    SharedLockGuard lock_shared() noexcept { return SharedLockGuard(m_Lock); }
    SRWLOCK& native() noexcept { return m_Lock; }

private:
    SRWLOCK m_Lock = SRWLOCK_INIT;
};

static_assert(!std::is_copy_constructible_v<UniqueHandle> && std::is_nothrow_move_constructible_v<UniqueHandle>);
static_assert(!std::is_copy_constructible_v<UniqueRegKey> && std::is_nothrow_move_assignable_v<UniqueRegKey>);
static_assert(!std::is_copy_constructible_v<ExclusiveLockGuard> && !std::is_copy_assignable_v<SharedLockGuard>);
static_assert(!std::is_copy_constructible_v<SrwLock> && !std::is_move_constructible_v<SrwLock>);
