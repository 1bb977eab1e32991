// The source read through the platform's Source Reader: synchronous reads and asynchronous reads
// with a flush, on the memory path and on the GPU path.

#include "Common/ComObject.h"
#include "PlatformClientFixture.h"

#include <mfreadwrite.h>

#include <condition_variable>
#include <mutex>

using namespace PlatformClients;

namespace
{
    constexpr DWORD FirstVideo = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    constexpr uint32_t Reads = 12;

    class SourceReaderTest : public PlatformClientTest
    {
    protected:
        void CreateReader(IMFSourceReaderCallback* Callback = nullptr)
        {
            ComPtr<IMFAttributes> Attributes;
            ASSERT_EQ(MFCreateAttributes(Attributes.put(), 2), S_OK);
            if(Callback)
            {
                ASSERT_EQ(Attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, Callback), S_OK);
            }
            ASSERT_EQ(MFCreateSourceReaderFromMediaSource(m_Source.get(), Attributes.get(), m_Reader.put()), S_OK);
        }

        void TearDown() override
        {
            {
                Watchdog Bound("releasing the reader", std::chrono::seconds(10));
                m_Reader = nullptr;
            }
            PlatformClientTest::TearDown();
        }

        // Sample K (from 0) of the reader: after the previous one, and paced from the source's
        // creation on the system clock that stamps it.
        void ExpectInOrder(IMFSample* Sample, LONGLONG Time, uint32_t K, LONGLONG& Previous)
        {
            SCOPED_TRACE(testing::Message() << "read " << K);
            LONGLONG Own = 0;
            ASSERT_EQ(Sample->GetSampleTime(&Own), S_OK);
            EXPECT_EQ(Time, Own) << "the reader hands the source's stamp on";
            EXPECT_GT(Time, Previous);
            EXPECT_GE(Time, m_CreatedBefore + static_cast<LONGLONG>(K) * FrameDuration);
            EXPECT_LE(Time, static_cast<LONGLONG>(MFGetSystemTime()));
            Previous = Time;
            ExpectFrame(Sample);
        }

        ComPtr<IMFSourceReader> m_Reader;
    };

    // The reader offers the source's one format and reads frames one by one, in order.
    TEST_P(SourceReaderTest, SynchronousReadsGiveOrderedFramesOfTheOfferedFormat)
    {
        CreateReader();
        ComPtr<IMFMediaType> Type;
        ASSERT_EQ(m_Reader->GetCurrentMediaType(FirstVideo, Type.put()), S_OK);
        GUID Major {}, Subtype {};
        EXPECT_EQ(Type->GetGUID(MF_MT_MAJOR_TYPE, &Major), S_OK);
        EXPECT_EQ(Major, MFMediaType_Video);
        EXPECT_EQ(Type->GetGUID(MF_MT_SUBTYPE, &Subtype), S_OK);
        EXPECT_EQ(Subtype, MFVideoFormat_ARGB32);
        UINT32 FrameWidth = 0, FrameHeight = 0;
        EXPECT_EQ(MFGetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, &FrameWidth, &FrameHeight), S_OK);
        EXPECT_EQ(FrameWidth, Width);
        EXPECT_EQ(FrameHeight, Height);

        // A synchronous read waits without a time-out of its own.
        Watchdog Bound("synchronous ReadSample", std::chrono::seconds(20));
        LONGLONG Previous = 0;
        for(uint32_t K = 0; K < Reads; ++K)
        {
            DWORD Index = 0, Flags = 0;
            LONGLONG Time = 0;
            ComPtr<IMFSample> Sample;
            ASSERT_EQ(m_Reader->ReadSample(FirstVideo, 0, &Index, &Flags, &Time, Sample.put()), S_OK);
            EXPECT_EQ(Index, 0u);
            ASSERT_TRUE(Sample) << "read " << K << " gave no sample, flags 0x" << std::hex << Flags;
            EXPECT_EQ(Flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM), 0u);
            ExpectInOrder(Sample.get(), Time, K, Previous);
        }
    }

    // What the asynchronous reader hands its callback, kept in arrival order.
    class ReaderCallback final : public ComObjectT<ReaderCallback, IMFSourceReaderCallback>
    {
    public:
        struct Read
        {
            HRESULT Status = S_OK;
            DWORD Index = 0;
            DWORD Flags = 0;
            LONGLONG Time = 0;
            ComPtr<IMFSample> Sample;
        };

        HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT Status, DWORD Index, DWORD Flags, LONGLONG Time, IMFSample* Sample) override
        {
            {
                std::lock_guard Lock(m_Mutex);
                m_Reads.push_back({ Status, Index, Flags, Time, Sample });
            }
            m_Changed.notify_all();
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override
        {
            {
                std::lock_guard Lock(m_Mutex);
                ++m_Flushes;
            }
            m_Changed.notify_all();
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

        // Read K (from 0), waiting at most Timeout for it; a status of MF_E_NO_EVENTS_AVAILABLE
        // when it did not come. The sample moves to the caller: the source has only so many,
        // and a consumer that kept them all would starve it.
        Read Take(size_t K, std::chrono::milliseconds Timeout = std::chrono::seconds(5))
        {
            std::unique_lock Lock(m_Mutex);
            if(!m_Changed.wait_for(Lock, Timeout, [&] { return m_Reads.size() > K; }))
            {
                Read Missing;
                Missing.Status = MF_E_NO_EVENTS_AVAILABLE;
                return Missing;
            }
            return std::move(m_Reads[K]);
        }
        bool WaitForFlush(std::chrono::milliseconds Timeout = std::chrono::seconds(5))
        {
            std::unique_lock Lock(m_Mutex);
            return m_Changed.wait_for(Lock, Timeout, [&] { return m_Flushes > 0; });
        }

    private:
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        std::vector<Read> m_Reads;
        int m_Flushes = 0;
    };

    // Reads made one after the other reach the callback in order; a flush is answered, and the
    // reader reads on after it.
    TEST_P(SourceReaderTest, AsynchronousReadsArriveInOrderAndSurviveAFlush)
    {
        auto Callback = MakeComObject<ReaderCallback>();
        CreateReader(Callback.get());
        LONGLONG Previous = 0;
        for(uint32_t K = 0; K < Reads; ++K)
        {
            ASSERT_EQ(m_Reader->ReadSample(FirstVideo, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
            const ReaderCallback::Read Read = Callback->Take(K);
            ASSERT_EQ(Read.Status, S_OK) << "read " << K;
            EXPECT_EQ(Read.Index, 0u);
            ASSERT_TRUE(Read.Sample) << "read " << K << " gave no sample, flags 0x" << std::hex << Read.Flags;
            ExpectInOrder(Read.Sample.get(), Read.Time, K, Previous);
        }
        ASSERT_EQ(m_Reader->Flush(FirstVideo), S_OK);
        EXPECT_TRUE(Callback->WaitForFlush()) << "no OnFlush";
        ASSERT_EQ(m_Reader->ReadSample(FirstVideo, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
        const ReaderCallback::Read After = Callback->Take(Reads);
        ASSERT_EQ(After.Status, S_OK) << "nothing read after the flush";
        ASSERT_TRUE(After.Sample);
        EXPECT_GT(After.Time, Previous);
    }

    INSTANTIATE_TEST_SUITE_P(Paths, SourceReaderTest, testing::Bool(), MediaSourceClient::PathName);
}
