// The shared COM object base: interface list, identity, agility, reference count and the
// module object count, and the catch-all at the COM boundary.

#include "Common/AttributeStoreLock.h"
#include "BoundedWait.h"
#include "Common/ComObject.h"
#include "Common/Handles.h"
#include "PlatformFixture.h"

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    // A media-source-shaped object: IMFMediaSource answered through IMFMediaSourceEx.
    class Probe final : public ComObjectT<Probe, IMFGetService, IMFMediaSourceEx, QiAlias<IMFMediaSource, IMFMediaSourceEx>,
                                           QiAlias<IMFMediaEventGenerator, IMFMediaSourceEx>>
    {
    public:
        // IMFGetService: raises through the failure path, returns at the boundary.
        HRESULT STDMETHODCALLTYPE GetService(REFGUID, REFIID, void**) override
        {
            try
            {
                // Fails whatever the arguments are. The raise leaves the try block and the macro
                // below supplies the return value, so the method has no return statement of its
                // own.
                FAIL_HR(E_POINTER);
            }
            COM_CATCH_RETURN()
        }
        HRESULT STDMETHODCALLTYPE GetEvent(DWORD, IMFMediaEvent**) override
        {
            try
            {
                ASSERT_THAT(false);
                // Reached only if the failed assertion lets control past; the test would then see
                // S_OK in place of E_UNEXPECTED.
                return S_OK;
            }
            COM_CATCH_RETURN()
        }
        // From here on the methods only make the class concrete, so that it can be created; the
        // tests do not call them.
        HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Shutdown() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown*) override { return E_NOTIMPL; }
    };

    using ComObjectTest = PlatformFixture;
}

// COM identity means that a query for IUnknown gives the same pointer whichever interface it
// starts from. The test checks that, and that interfaces reached through an alias point into the
// same object.
TEST_F(ComObjectTest, AnswersListedInterfacesWithOneIdentity)
{
    auto Object = MakeComObject<Probe>();
    // The count covers the module's objects, so this also requires that nothing from earlier tests
    // is still alive.
    EXPECT_EQ(ObjectsAlive(), 1);

    ComPtr<IUnknown> Unknown = Object.as<IUnknown>();
    EXPECT_EQ(Unknown.get(), Object->PrimaryUnknown());
    EXPECT_EQ(Object.as<IMFGetService>().get(), static_cast<IMFGetService*>(Object.get()));
    // The source interface is a base of IMFMediaSourceEx, so the expected pointer is found by
    // casting through that one, the way the alias names it.
    EXPECT_EQ(Object.as<IMFMediaSource>().get(), static_cast<IMFMediaSource*>(static_cast<IMFMediaSourceEx*>(Object.get())));
    EXPECT_TRUE(Object.try_as<IMFMediaEventGenerator>());
    // Agility: IAgileObject is the object itself; IMarshal comes from the free-threaded marshaler.
    EXPECT_EQ(Object.as<IAgileObject>().get(), reinterpret_cast<IAgileObject*>(Unknown.get()));
    // The marshaler is a separate object inside this one. It must pass identity queries on to its
    // owner, or a caller would take the two for different objects.
    auto Marshal = Object.try_as<IMarshal>();
    ASSERT_TRUE(Marshal);
    EXPECT_EQ(Marshal.as<IUnknown>().get(), Unknown.get()) << "the aggregated marshaler reports the outer identity";

    ComPtr<IMFMediaSession> Missing;
    // A refused query must also leave the output null, which the next check reads.
    EXPECT_EQ(Object->QueryInterface(__uuidof(IMFMediaSession), Missing.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(Missing);
    // The interface is one the object does have, so the null output pointer is the only reason to
    // refuse.
    EXPECT_EQ(Object->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
}

// Eight threads each make 10,000 pairs of AddRef and Release. With a count that is not atomic,
// some of these 160,000 updates could be lost, and the count would not end at 1.
TEST_F(ComObjectTest, ReferenceCountIsAtomicAndLastReleaseDestroys)
{
    auto Object = MakeComObject<Probe>();
    // A borrowed pointer: Object holds the one lasting reference, so the count cannot reach 0
    // while the threads run.
    IUnknown* Unknown = Object->PrimaryUnknown();
    std::vector<std::thread> Threads;
    for(int Index = 0; Index < 8; ++Index)
        Threads.emplace_back([Unknown] {
            for(int Count = 0; Count < 10000; ++Count)
            {
                Unknown->AddRef();
                Unknown->Release();
            }
        });
    for(auto& Thread : Threads)
        Thread.join();
    // The returned values show the count itself: 1 held by Object, 2 after this call, 1 again
    // after the Release.
    EXPECT_EQ(Unknown->AddRef(), 2u);
    EXPECT_EQ(Unknown->Release(), 1u);
    // The last reference goes here and the object with it, so Unknown must not be used from here
    // on.
    Object = nullptr;
    EXPECT_EQ(ObjectsAlive(), 0);
}

// Both methods fail inside their try blocks; what the caller gets is an ordinary HRESULT and no
// exception.
TEST_F(ComObjectTest, FailuresReturnAtTheComBoundary)
{
    auto Object = MakeComObject<Probe>();
    void* Out = nullptr;
    EXPECT_EQ(Object->GetService(GUID_NULL, GUID_NULL, &Out), E_POINTER);
    EXPECT_EQ(Object->GetEvent(0, nullptr), E_UNEXPECTED) << "a failed assertion returns E_UNEXPECTED";
}

// Runs on one thread, so the locks are probed with the Try functions, which answer at once; a
// blocking acquire would wait for the thread's own lock. A probe that succeeds has taken the lock
// and must give it back before the next step.
TEST(ScopedOwners, EventAndLockGuards)
{
    UniqueEvent Event = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    ASSERT_TRUE(Event);
    EXPECT_FALSE(Event.IsSignalled());
    Event.SetEvent();
    EXPECT_TRUE(Event.IsSignalled());
    // Asked twice because the question itself must not use up the signal.
    EXPECT_TRUE(Event.IsSignalled()) << "manual reset stays signalled";
    Event.ResetEvent();
    EXPECT_FALSE(Event.IsSignalled());

    SrwLock Lock;
    {
        SharedLockGuard Shared(Lock);
        EXPECT_TRUE(TryAcquireSRWLockShared(&Lock.native())) << "shared locks coexist";
        ReleaseSRWLockShared(&Lock.native());
        // Fails because the guard still holds its shared lock, so there is nothing to release
        // after it.
        EXPECT_FALSE(TryAcquireSRWLockExclusive(&Lock.native()));
    }
    EXPECT_TRUE(TryAcquireSRWLockExclusive(&Lock.native())) << "the guard released the lock";
    ReleaseSRWLockExclusive(&Lock.native());
    {
        ExclusiveLockGuard Exclusive(Lock);
        {
            // Needs the exclusive lock to be held on entry: it releases it here and takes it again
            // at the end of its scope, inside the guard's.
            ScopedUnlock Unlocked(Lock);
            EXPECT_TRUE(TryAcquireSRWLockExclusive(&Lock.native())) << "dropped for the unlocked stretch";
            ReleaseSRWLockExclusive(&Lock.native());
        }
        // Even a shared probe is turned away, which shows that the lock was taken back in
        // exclusive mode.
        EXPECT_FALSE(TryAcquireSRWLockShared(&Lock.native())) << "taken again when the unlock goes";
    }
    // Free again once the guard has gone, so the unlock and relock inside left its own release in
    // balance.
    EXPECT_TRUE(TryAcquireSRWLockExclusive(&Lock.native()));
    ReleaseSRWLockExclusive(&Lock.native());
}

// The store's lock keeps another thread out of the store until the owner goes.
TEST(ScopedOwners, AttributeStoreLockHoldsOtherThreadsOut)
{
    ComPtr<IMFAttributes> Store;
    ASSERT_EQ(MFCreateAttributes(Store.put(), 1), S_OK);
    std::atomic<bool> Written { false };
    // Declared outside the locked scope because it can be joined only after that scope: joining
    // while the lock is held would wait for a writer that itself waits for the lock.
    std::thread Writer;
    {
        AttributeStoreLock StoreLock(Store.get());
        // Started only once the lock is held, so the write cannot slip in first.
        Writer = std::thread([&] {
            Store->SetUINT32(GUID_NULL, 1);
            // Set after the write has returned, so it stays false for as long as the store keeps
            // the writer out.
            Written = true;
        });
        // Passes by running out of time: the full 200 ms go by without the write getting through.
        EXPECT_FALSE(WaitUntil([&] { return Written.load(); }, std::chrono::milliseconds(200))) << "the writer waits for the lock";
    }
    EXPECT_TRUE(WaitUntil([&] { return Written.load(); })) << "the lock went with its owner";
    Writer.join();
    // The default is 0, so 1 can only come from the writer, whose thread has been joined by now.
    EXPECT_EQ(MFGetAttributeUINT32(Store.get(), GUID_NULL, 0), 1u);
}
