#pragma once

// Scoped owners of kernel handles, registry keys, memory handed out by the callee and slim
// reader/writer locks.

#include "Common/Compiler.h"
#include "Common/Error.h"

#include <windows.h>
#include <objbase.h>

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

// A view of a file mapping (MapViewOfFile).
struct MappedViewTraits
{
    using Type = void*;
    static constexpr void* Invalid() noexcept { return nullptr; }
    static void Close(void* Value) noexcept { UnmapViewOfFile(Value); }
};

// Memory the callee allocated with CoTaskMemAlloc for the caller (a string out of an attribute
// store or the shell), as T*.
template <typename T>
struct CoTaskMemoryTraits
{
    using Type = T*;
    static constexpr T* Invalid() noexcept { return nullptr; }
    static void Close(T* Value) noexcept { CoTaskMemFree(Value); }
};

using UniqueHandle = UniqueHandleT<HandleTraits>;
using UniqueFileHandle = UniqueHandleT<FileHandleTraits>;
using UniqueRegKey = UniqueHandleT<RegKeyTraits>;
using UniqueLocalMemory = UniqueHandleT<LocalMemoryTraits>;
using UniqueModule = UniqueHandleT<ModuleTraits>;
using UniqueMappedView = UniqueHandleT<MappedViewTraits>;
template <typename T>
using UniqueCoTaskMemory = UniqueHandleT<CoTaskMemoryTraits<T>>;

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

class SrwLock;

// Guards of an SrwLock: the lock is taken when the guard is made and released when it goes (or
// at unlock). Not movable, so the thread safety analysis can follow each one through its scope.
class [[nodiscard]] SCOPED_CAPABILITY ExclusiveLockGuard
{
public:
    explicit ExclusiveLockGuard(SrwLock& Lock) noexcept ACQUIRE(Lock);
    ExclusiveLockGuard(const ExclusiveLockGuard&) = delete;
    ExclusiveLockGuard& operator=(const ExclusiveLockGuard&) = delete;
    ~ExclusiveLockGuard() RELEASE_GENERIC() { unlock(); }
    void unlock() noexcept RELEASE_GENERIC()
    {
        if(m_Lock)
            ReleaseSRWLockExclusive(std::exchange(m_Lock, nullptr));
    }

private:
    SRWLOCK* m_Lock;
};

class [[nodiscard]] SCOPED_CAPABILITY SharedLockGuard
{
public:
    explicit SharedLockGuard(SrwLock& Lock) noexcept ACQUIRE_SHARED(Lock);
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;
    ~SharedLockGuard() RELEASE_GENERIC() { unlock(); }
    void unlock() noexcept RELEASE_GENERIC()
    {
        if(m_Lock)
            ReleaseSRWLockShared(std::exchange(m_Lock, nullptr));
    }

private:
    SRWLOCK* m_Lock;
};

// Drops an exclusive lock the caller holds for a stretch of work outside it and takes it again
// when it goes, also on a failure.
class [[nodiscard]] SCOPED_CAPABILITY ScopedUnlock
{
public:
    explicit ScopedUnlock(SrwLock& Lock) noexcept RELEASE(Lock);
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;
    ~ScopedUnlock() RELEASE_GENERIC() { AcquireSRWLockExclusive(m_Lock); }

private:
    SRWLOCK* m_Lock;
};

// A slim reader/writer lock, taken through the guards above.
class CAPABILITY("mutex") SrwLock
{
public:
    SrwLock() noexcept = default;
    SrwLock(const SrwLock&) = delete;
    SrwLock& operator=(const SrwLock&) = delete;

    SRWLOCK& native() noexcept { return m_Lock; }

private:
    SRWLOCK m_Lock = SRWLOCK_INIT;
};

inline ExclusiveLockGuard::ExclusiveLockGuard(SrwLock& Lock) noexcept : m_Lock(&Lock.native()) { AcquireSRWLockExclusive(m_Lock); }
inline SharedLockGuard::SharedLockGuard(SrwLock& Lock) noexcept : m_Lock(&Lock.native()) { AcquireSRWLockShared(m_Lock); }
inline ScopedUnlock::ScopedUnlock(SrwLock& Lock) noexcept : m_Lock(&Lock.native()) { ReleaseSRWLockExclusive(m_Lock); }

static_assert(!std::is_copy_constructible_v<UniqueHandle> && std::is_nothrow_move_constructible_v<UniqueHandle>);
static_assert(!std::is_copy_constructible_v<UniqueRegKey> && std::is_nothrow_move_assignable_v<UniqueRegKey>);
static_assert(!std::is_copy_constructible_v<UniqueMappedView> && std::is_nothrow_move_constructible_v<UniqueMappedView>);
static_assert(!std::is_copy_constructible_v<ExclusiveLockGuard> && !std::is_copy_assignable_v<SharedLockGuard>);
static_assert(!std::is_move_constructible_v<ExclusiveLockGuard> && !std::is_move_constructible_v<SharedLockGuard>);
static_assert(!std::is_copy_constructible_v<ScopedUnlock> && !std::is_move_constructible_v<ScopedUnlock>);
static_assert(!std::is_copy_constructible_v<SrwLock> && !std::is_move_constructible_v<SrwLock>);
