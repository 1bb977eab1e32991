// The scoped owners of buffer locks, keyed mutexes and device handles: pairing, failures and
// their trace lines, and what the destructors close.

#include "DebugOutput.h"
#include "DeviceFixture.h"
#include "Common/DeviceManagerHandle.h"
#include "Common/KeyedMutexSync.h"
#include "Common/MediaBufferLock.h"

#include <mferror.h>

#include <vector>

namespace
{
    // A real memory buffer that counts lock calls and can refuse them.
    class CountingBuffer : public ComObjectT<CountingBuffer, IMFMediaBuffer>
    {
    public:
        // Capacity 100 and current length 10 differ, so a test can tell whether the lock reports
        // the two the right way round.
        CountingBuffer() { EXPECT_HRESULT_SUCCEEDED(MFCreateMemoryBuffer(100, m_Buffer.put())); m_Buffer->SetCurrentLength(10); }

        HRESULT STDMETHODCALLTYPE Lock(BYTE** Data, DWORD* MaxLength, DWORD* CurrentLength) override
        {
            // A refused call returns before the counter and never reaches the real buffer, so
            // m_Locks counts only forwarded calls.
            if(FAILED(m_LockResult))
            {
                // A failing lock may still have written its out parameters.
                *Data = reinterpret_cast<BYTE*>(1);
                return m_LockResult;
            }
            ++m_Locks;
            return m_Buffer->Lock(Data, MaxLength, CurrentLength);
        }
        HRESULT STDMETHODCALLTYPE Unlock() override
        {
            // A refused unlock leaves the real buffer locked. A later call with m_UnlockResult
            // back at S_OK can therefore still complete the pair.
            if(FAILED(m_UnlockResult))
                return m_UnlockResult;
            ++m_Unlocks;
            return m_Buffer->Unlock();
        }
        HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* Length) override { return m_Buffer->GetCurrentLength(Length); }
        HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD Length) override { return m_Buffer->SetCurrentLength(Length); }
        HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* Length) override { return m_Buffer->GetMaxLength(Length); }

        // Tests may use this inner buffer directly to reach the memory without changing the
        // counts.
        ComPtr<IMFMediaBuffer> m_Buffer;
        // Both results are read on every call, so a test can switch between refusing and accepting
        // on the same object.
        HRESULT m_LockResult = S_OK;
        HRESULT m_UnlockResult = S_OK;
        int m_Locks = 0;
        int m_Unlocks = 0;
    };

    // The fixture's device manager, counting the handles opened and closed on it.
    class CountingManager : public ComObjectT<CountingManager, IMFDXGIDeviceManager>
    {
    public:
        explicit CountingManager(IMFDXGIDeviceManager* Manager) : m_Manager(Manager) {}

        HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* Handle) override
        {
            const HRESULT Result = m_Manager->OpenDeviceHandle(Handle);
            // SUCCEEDED yields true or false, which adds 1 or 0: a failed open is not counted.
            m_Opened += SUCCEEDED(Result);
            return Result;
        }
        HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE Handle) override
        {
            // Unlike opens, closes are counted before forwarding and whatever their result, so a
            // superfluous close shows up too.
            ++m_Closed;
            return m_Manager->CloseDeviceHandle(Handle);
        }
        HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE Handle, REFIID Identifier, void** Service) override
        {
            return m_Manager->GetVideoService(Handle, Identifier, Service);
        }
        HRESULT STDMETHODCALLTYPE LockDevice(HANDLE Handle, REFIID Identifier, void** Device, BOOL Block) override
        {
            return m_Manager->LockDevice(Handle, Identifier, Device, Block);
        }
        HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* Device, UINT Token) override { return m_Manager->ResetDevice(Device, Token); }
        HRESULT STDMETHODCALLTYPE TestDevice(HANDLE Handle) override { return m_Manager->TestDevice(Handle); }
        HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE Handle, BOOL SaveState) override { return m_Manager->UnlockDevice(Handle, SaveState); }

        ComPtr<IMFDXGIDeviceManager> m_Manager;
        int m_Opened = 0;
        int m_Closed = 0;
    };

    // A keyed mutex that records each acquire and release and answers them as told: the
    // acquire and release paths run even where the platform's textures have no keyed mutex.
    class FakeKeyedMutex : public ComObjectT<FakeKeyedMutex, IDXGIKeyedMutex>
    {
    public:
        HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** Object) override { *Object = nullptr; return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** Object) override { *Object = nullptr; return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 Key, DWORD Milliseconds) override
        {
            // The call is recorded before the answer is given, so failed acquires are in the list
            // as well.
            m_Calls.push_back({ true, Key, Milliseconds });
            return m_AcquireResult;
        }
        HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 Key) override
        {
            // A release has no time-out. The fixed 0 keeps the record comparable as a whole.
            m_Calls.push_back({ false, Key, 0 });
            return m_ReleaseResult;
        }

        struct Call
        {
            bool Acquire;
            UINT64 Key;
            DWORD Milliseconds;
            // Compares all three members, so comparing two vectors of calls checks their number,
            // order, keys and time-outs at once.
            bool operator==(const Call&) const = default;
        };
        std::vector<Call> m_Calls;
        HRESULT m_AcquireResult = S_OK;
        HRESULT m_ReleaseResult = S_OK;
    };

    // Runs Body and returns the code of the HresultError it throws, or S_OK if it returns
    // normally. Other exception types pass through. Body is a plain function pointer, so a lambda
    // given here cannot capture; whatever it needs goes through Context.
    HRESULT CaughtCode(void (*Body)(void*), void* Context)
    {
        try
        {
            Body(Context);
        }
        catch(const HresultError& Error)
        {
            return Error.code();
        }
        return S_OK;
    }

    // Makes a 16 by 16 texture whose MiscFlags decide whether a keyed mutex is requested. A failed
    // creation marks the test as failed but does not stop it, and the returned pointer is then
    // empty.
    ComPtr<ID3D11Texture2D> MakeTexture(ID3D11Device* Device, UINT MiscFlags)
    {
        D3D11_TEXTURE2D_DESC Description {};
        Description.Width = 16;
        Description.Height = 16;
        Description.MipLevels = 1;
        Description.ArraySize = 1;
        Description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        // The description starts zeroed, but Direct3D needs a sample count of at least 1.
        Description.SampleDesc.Count = 1;
        Description.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        Description.MiscFlags = MiscFlags;
        ComPtr<ID3D11Texture2D> Texture;
        EXPECT_HRESULT_SUCCEEDED(Device->CreateTexture2D(&Description, nullptr, Texture.put()));
        return Texture;
    }

    using ScopedOwnerTest = DeviceFixture;
}

TEST_F(ScopedOwnerTest, MediaBufferLockPairsLockAndUnlock)
{
    // Both buffers are declared outside the block so that their counters can be read after the
    // lock objects are destroyed.
    auto First = MakeComObject<CountingBuffer>();
    auto Second = MakeComObject<CountingBuffer>();
    {
        MF::MediaBufferLock Empty;
        EXPECT_FALSE(Empty.IsLocked());
        // Unlocking an object that holds nothing must be harmless.
        Empty.Unlock();

        MF::MediaBufferLock Lock(First.get());
        ASSERT_TRUE(Lock.IsLocked());
        ASSERT_TRUE(Lock.Data());
        EXPECT_EQ(Lock.DataCapacity(), 100u);
        EXPECT_EQ(Lock.DataSize(), 10u);
        // Index 99 is the last byte of the capacity and lies beyond the current length of 10, so
        // the whole capacity has to be writable. The value is read back at the end of the test.
        Lock.Data()[99] = 0x5A;

        // A second buffer while the first is locked: an assertion, the first stays locked.
        struct Context
        {
            // CaughtCode passes on a single pointer, so the lock and the second buffer travel
            // together in this struct.
            MF::MediaBufferLock* Lock;
            IMFMediaBuffer* Buffer;
        } Arguments { &Lock, Second.get() };
        EXPECT_EQ(CaughtCode([](void* Raw) { auto* C = static_cast<Context*>(Raw); C->Lock->Lock(C->Buffer); }, &Arguments), E_UNEXPECTED);
        EXPECT_EQ(Lock.MediaBuffer(), First.get());
        // Zero shows that the request was refused before the second buffer was touched.
        EXPECT_EQ(Second->m_Locks, 0);

        // The move hands the one lock over. Lock is looked at afterwards on purpose: if it still
        // counted as locked, both destructors would unlock and the count of 1 below would become
        // 2.
        MF::MediaBufferLock Moved(std::move(Lock));
        EXPECT_FALSE(Lock.IsLocked());
        EXPECT_TRUE(Moved.IsLocked());
    }
    EXPECT_EQ(First->m_Locks, 1);
    EXPECT_EQ(First->m_Unlocks, 1) << "the destructor unlocked once";
    BYTE* Data = nullptr;
    // Goes to the inner buffer, past the counters. The two lengths are optional for Lock, so null
    // is passed.
    ASSERT_HRESULT_SUCCEEDED(First->m_Buffer->Lock(&Data, nullptr, nullptr));
    EXPECT_EQ(Data[99], 0x5A);
    First->m_Buffer->Unlock();
}

// Platform failures of Lock and Unlock trace their expression and are thrown.
TEST_F(ScopedOwnerTest, MediaBufferLockFailuresTraceAndThrow)
{
    DebugOutputCapture Capture;
    auto Buffer = MakeComObject<CountingBuffer>();
    Buffer->m_LockResult = MF_E_INVALIDREQUEST;
    MF::MediaBufferLock Lock;
    try
    {
        Lock.Lock(Buffer.get());
        // Reached only if Lock returns normally; without it a missing exception would go
        // unnoticed.
        ADD_FAILURE() << "Lock did not throw";
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), MF_E_INVALIDREQUEST);
    }
    EXPECT_FALSE(Lock.IsLocked());
    // The refusing buffer wrote the address 1 into the data pointer, so null here means that the
    // lock object cleared it after the failure.
    EXPECT_EQ(Lock.Data(), nullptr) << "a failed lock leaves the object empty";

    // The same lock object is used again, which also shows that a failed lock does not spoil it
    // for the next one.
    Buffer->m_LockResult = S_OK;
    Buffer->m_UnlockResult = E_FAIL;
    Lock.Lock(Buffer.get());
    EXPECT_THROW(Lock.Unlock(), HresultError);
    EXPECT_TRUE(Lock.IsLocked()) << "still locked after a failed unlock";
    // With the refusal lifted, the retry succeeds because the object kept its buffer after the
    // failed unlock.
    Buffer->m_UnlockResult = S_OK;
    Lock.Unlock();
    EXPECT_FALSE(Lock.IsLocked());

    auto Lines = Capture.LinesContaining(L"Exception, 0x");
    // Stops the test on a wrong count, since both elements are indexed below. Two refusals give
    // two lines; the successful calls add none.
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(TraceTag(Lines[0]), L"MF::MediaBufferLock::Lock");
    // The expected text quotes the failing expression, names included, so renaming a member or
    // parameter in it means changing this string. The code is MF_E_INVALIDREQUEST in hexadecimal.
    EXPECT_EQ(TraceMessage(Lines[0]), L"Exception, 0xC00D36B2, expression MediaBuffer->Lock(&m_Data, &m_DataCapacity, &m_DataSize)\n");
    EXPECT_EQ(TraceTag(Lines[1]), L"MF::MediaBufferLock::Unlock");
    EXPECT_EQ(TraceMessage(Lines[1]), L"Exception, 0x80004005, expression m_MediaBuffer->Unlock()\n");
}

TEST_F(ScopedOwnerTest, KeyedMutexSyncTakesOnlyARealKeyedMutex)
{
    auto Plain = MakeTexture(m_Device.get(), 0);
    DXGI::KeyedMutexSync Sync(Plain.get());
    EXPECT_FALSE(Sync.HasKeyedMutex()) << "a texture made without a keyed mutex has none";
    // Without a keyed mutex Release does nothing, whereas Acquire and a null Initialize raise
    // E_UNEXPECTED.
    Sync.Release();
    EXPECT_FALSE(Sync.IsAcquired());
    EXPECT_EQ(CaughtCode([](void* Raw) { static_cast<DXGI::KeyedMutexSync*>(Raw)->Acquire(); }, &Sync), E_UNEXPECTED);
    EXPECT_EQ(CaughtCode([](void* Raw) { static_cast<DXGI::KeyedMutexSync*>(Raw)->Initialize(nullptr); }, &Sync), E_UNEXPECTED);

    // With the keyed-mutex flag: taken exactly when the platform answers the query (Wine's
    // textures do not), and then usable as a plain lock by one user after the other.
    auto Shared = MakeTexture(m_Device.get(), D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX);
    // Puts the query to the platform directly, so the expectations below follow its answer instead
    // of assuming one.
    const bool Answered = static_cast<bool>(Shared.try_as<IDXGIKeyedMutex>());
    EXPECT_EQ(Sync.Initialize(Shared.get()), Answered);
    EXPECT_EQ(Sync.HasKeyedMutex(), Answered);
    if(Answered)
    {
        ASSERT_EQ(Sync.Acquire(), S_OK);
        EXPECT_TRUE(Sync.IsAcquired());
        Sync.Release();
        EXPECT_FALSE(Sync.IsAcquired());
        {
            // A second owner of the same texture's mutex. It is left acquired at the end of the
            // block, so only its destructor can give the mutex back.
            DXGI::KeyedMutexSync Next(Shared.get());
            ASSERT_EQ(Next.Acquire(), S_OK);
        }
        EXPECT_EQ(Sync.Acquire(), S_OK) << "the destructor released the mutex for the next user";
    }
}

TEST_F(ScopedOwnerTest, KeyedMutexSyncPairsAcquireAndReleaseWithKeyZero)
{
    using Call = FakeKeyedMutex::Call;
    auto Mutex = MakeComObject<FakeKeyedMutex>();
    {
        DXGI::KeyedMutexSync Sync(Mutex.get());
        ASSERT_TRUE(Sync.HasKeyedMutex());
        ASSERT_EQ(Sync.Acquire(), S_OK);
        EXPECT_TRUE(Sync.IsAcquired());
        Sync.Release();
        EXPECT_FALSE(Sync.IsAcquired());
        // A second release must not reach the mutex; the expected list below has no entry for it.
        Sync.Release();
        ASSERT_EQ(Sync.Acquire(250), S_OK);
    }
    // Acquire without an argument waits with INFINITE, and the 250 is passed on unchanged. Acquire
    // and release both use key 0, which lets successive users follow one another without agreeing
    // on keys.
    EXPECT_EQ(Mutex->m_Calls, (std::vector<Call> { { true, 0, INFINITE }, { false, 0, 0 }, { true, 0, 250 }, { false, 0, 0 } }))
        << "one release per acquire, the last one by the destructor";

    // Taking another mutex releases the one held.
    auto Other = MakeComObject<FakeKeyedMutex>();
    // Drops the four calls recorded so far, so the next comparison sees only those of the second
    // block.
    Mutex->m_Calls.clear();
    {
        DXGI::KeyedMutexSync Sync(Mutex.get());
        ASSERT_EQ(Sync.Acquire(), S_OK);
        // The old mutex gets its release during this call. The new one is held but not acquired,
        // so the destructor has nothing to release and Other records no call.
        EXPECT_TRUE(Sync.Initialize(Other.get()));
        EXPECT_FALSE(Sync.IsAcquired());
    }
    EXPECT_EQ(Mutex->m_Calls, (std::vector<Call> { { true, 0, INFINITE }, { false, 0, 0 } }));
    EXPECT_TRUE(Other->m_Calls.empty());
}

TEST_F(ScopedOwnerTest, KeyedMutexSyncFailuresLeaveTheMutexAsItWas)
{
    // Time-outs and abandonment come back from AcquireSync as success codes: here they fail.
    struct Case
    {
        HRESULT Answer;
        HRESULT Expected;
    };
    // WAIT_TIMEOUT is 258, a positive value that SUCCEEDED accepts; HRESULT_FROM_WIN32 turns it
    // into the failure 0x80070102. Abandonment is reported with that same code, and a real failure
    // code passes through unchanged.
    const Case Cases[] = {
        { static_cast<HRESULT>(WAIT_TIMEOUT), HRESULT_FROM_WIN32(WAIT_TIMEOUT) },
        { static_cast<HRESULT>(WAIT_ABANDONED), HRESULT_FROM_WIN32(WAIT_TIMEOUT) },
        { DXGI_ERROR_DEVICE_REMOVED, DXGI_ERROR_DEVICE_REMOVED },
    };
    for(const Case& Item : Cases)
    {
        auto Mutex = MakeComObject<FakeKeyedMutex>();
        Mutex->m_AcquireResult = Item.Answer;
        {
            DXGI::KeyedMutexSync Sync(Mutex.get());
            // These failures are returned, not thrown, so callers have to check the result of
            // Acquire.
            EXPECT_EQ(Sync.Acquire(10), Item.Expected) << std::hex << Item.Answer;
            EXPECT_FALSE(Sync.IsAcquired());
        }
        EXPECT_EQ(Mutex->m_Calls.size(), 1u) << "nothing to release after a failed acquire";
    }

    // A failed release is traced and raised, and the mutex still counts as held; the destructor
    // tries once more and logs its failure.
    auto Mutex = MakeComObject<FakeKeyedMutex>();
    Mutex->m_ReleaseResult = E_FAIL;
    {
        DXGI::KeyedMutexSync Sync(Mutex.get());
        ASSERT_EQ(Sync.Acquire(), S_OK);
        // Started after the acquire and declared after Sync, so it is destroyed first and the line
        // logged by Sync's destructor falls outside it.
        DebugOutputCapture Capture;
        EXPECT_EQ(CaughtCode([](void* Raw) { static_cast<DXGI::KeyedMutexSync*>(Raw)->Release(); }, &Sync), E_FAIL);
        EXPECT_TRUE(Sync.IsAcquired());
        const auto Lines = Capture.Lines();
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(TraceTag(Lines[0]), L"DXGI::KeyedMutexSync::Release");
        EXPECT_EQ(TraceMessage(Lines[0]), L"Exception, 0x80004005, expression m_KeyedMutex->ReleaseSync(m_ReleaseKey)\n");
    }
    EXPECT_EQ(Mutex->m_Calls.size(), 3u) << "acquire, the failed release and the destructor's";
}

TEST_F(ScopedOwnerTest, DeviceManagerHandleOpensAndClosesOnce)
{
    auto Manager = MakeComObject<CountingManager>(m_DeviceManager.get());
    {
        MF::DeviceManagerHandle Handle;
        Handle.Close();
        EXPECT_EQ(Manager->m_Closed, 0) << "closing a closed handle does nothing";
        EXPECT_EQ(CaughtCode([](void* Raw) { static_cast<MF::DeviceManagerHandle*>(Raw)->GetDevice(); }, &Handle), E_UNEXPECTED);

        Handle.Open(Manager.get());
        EXPECT_TRUE(Handle.IsOpen());
        // The counting manager forwards to the fixture's manager, so the device that comes back is
        // the fixture's own.
        EXPECT_EQ(Handle.GetDevice(), m_Device);
        // Kept before closing so that the fixture's manager can be asked below whether this handle
        // is still valid.
        const HANDLE Opened = Handle.DeviceHandle();
        Handle.Close();
        EXPECT_FALSE(Handle.IsOpen());
        EXPECT_EQ(Handle.DeviceManager(), Manager.get()) << "the manager stays held";
        EXPECT_HRESULT_FAILED(m_DeviceManager->TestDevice(Opened)) << "the handle was really closed";
        Handle.Close();
        EXPECT_EQ(Manager->m_Closed, 1);

        // Opening again closes the handle still open.
        Handle.Open(Manager.get());
        Handle.Open(Manager.get());
        // One open earlier plus two here make 3. One close earlier plus the one made by the second
        // Open make 2, which leaves a single handle for the destructor.
        EXPECT_EQ(Manager->m_Opened, 3);
        EXPECT_EQ(Manager->m_Closed, 2);
    }
    EXPECT_EQ(Manager->m_Closed, 3) << "the destructor closed the open handle";
}
