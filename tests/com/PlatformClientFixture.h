#pragma once

// The registered source as the platform's own clients (Source Reader, Media Session) receive it:
// created through CoCreateInstance, on the memory path or with a DXGI device manager that the
// test hands over itself (Wine's clients never call SetD3DManager), the whole test bounded.

#include "PlatformFixture.h"
#include "MediaSourceClient.h"
#include "SourceClient.h"
#include "Watchdog.h"

#include <memory>

namespace PlatformClients
{
    constexpr UINT32 Width = MediaSourceIdentity::FrameWidth;
    constexpr UINT32 Height = MediaSourceIdentity::FrameHeight;
    constexpr DWORD FrameBytes = Width * Height * 4;
    constexpr LONGLONG FrameDuration = 400'000;

    // The parameter is the path: true hands the source a device.
    class PlatformClientTest : public PlatformFixture, public testing::WithParamInterface<bool>
    {
    protected:
        void SetUp() override
        {
            m_Bound = std::make_unique<Watchdog>("the test", std::chrono::seconds(45));
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            m_CreatedBefore = MFGetSystemTime();
            ASSERT_EQ(CoCreateInstance(MediaSourceClient::MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFMediaSourceEx),
                                       m_Source.put_void()),
                      S_OK);
            if(GetParam())
            {
                m_Graphics = SourceClient::Device::Create();
                ASSERT_EQ(m_Source->SetD3DManager(m_Graphics.Manager.get()), S_OK);
            }
        }

        void TearDown() override
        {
            // The client may have shut the source down already.
            if(m_Source)
                m_Source->Shutdown();
            m_Source = nullptr;
            m_Graphics = {};
            PlatformFixture::TearDown();
            m_Bound.reset();
        }

        // What every frame carries whichever client hands it on: one buffer of a full picture,
        // on the GPU path a Direct3D texture.
        void ExpectFrame(IMFSample* Sample)
        {
            DWORD Count = 0;
            ASSERT_EQ(Sample->GetBufferCount(&Count), S_OK);
            ASSERT_EQ(Count, 1u);
            ComPtr<IMFMediaBuffer> Buffer;
            ASSERT_EQ(Sample->GetBufferByIndex(0, Buffer.put()), S_OK);
            auto Surface = Buffer.try_as<IMFDXGIBuffer>();
            EXPECT_EQ(static_cast<bool>(Surface), GetParam()) << "a DXGI buffer on the GPU path, a memory buffer otherwise";
            if(Surface)
            {
                ComPtr<ID3D11Texture2D> Texture;
                EXPECT_EQ(Surface->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void()), S_OK);
                DWORD Length = 0;
                EXPECT_EQ(Buffer.as<IMF2DBuffer>()->GetContiguousLength(&Length), S_OK);
                EXPECT_EQ(Length, FrameBytes);
            }
            else
            {
                DWORD Length = 0;
                EXPECT_EQ(Buffer->GetCurrentLength(&Length), S_OK);
                EXPECT_EQ(Length, FrameBytes);
            }
        }

        std::unique_ptr<Watchdog> m_Bound;
        LONGLONG m_CreatedBefore = 0;  // no later than the source's live time origin
        ComPtr<IMFMediaSourceEx> m_Source;
        SourceClient::Device m_Graphics;
    };
}
