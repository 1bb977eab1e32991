#pragma once

// The picture of the camera: the graphics factories, the frame resource sets, the drawing of a
// frame (black background, the swinging box, three lines of text) and the copies of a drawn
// picture into a sample. Every picture constant lives here. The stream asks for a picture; the
// benchmark's floor draws with the same calls.
//
// Threads: made and closed with the stream's lock held; drawing and copying run outside that
// lock, one frame at a time (the stream never starts a second drawing while one runs), on the
// resource set that the drawing request owns. Taking and returning sets is thread-safe (the
// set pool has its own lock).

#include "Feed/FeedPicture.h"
#include "VideoMediaSource/ColorConversion.h"
#include "Common/ComObject.h"
#include "VideoMediaSource/GpuColorConverter.h"
#include "VideoMediaSource/MediaTypeList.h"
#include "Common/Pool.h"
#include "VideoSampleAllocator/VideoSampleAllocator.h"

#include <d2d1.h>
#include <d3d11_3.h>
#include <dwrite.h>
#include <mfobjects.h>
#include <wincodec.h>

#include <cstdint>
#include <memory>

// What one frame shows: a producer's frame (scaled to the picture, no text), or the pattern,
// captioned "No signal" when the camera's feed has no producer.
struct FrameContent
{
    const FeedPicture::Frame* Feed = nullptr;
    bool NoSignal = false;
};

class FramePainter final : public ComObjectT<FramePainter, IUnknown>
{
public:
    class ResourceSet;

    struct Settings
    {
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t FrameRateNumerator = 0;
        uint32_t FrameRateDenominator = 0;
        uint32_t BoxColour = 0x0000008B;  // 0x00RRGGBB
        int64_t LiveTimeOrigin = 0;       // the clock line shows origin + sample time
        uint32_t SetCount = 4;
        // The layout of the samples: ARGB32 as drawn, or NV12 / YUY2 converted with Matrix.
        MediaTypeList::PixelFormat Format = MediaTypeList::PixelFormat::Argb32;
        ColorConversion::Matrix Matrix = ColorConversion::Matrix::Bt709;
        // How the allocator makes the sample textures DrawToTexture writes: the GPU conversion's
        // check makes one texture so.
        VideoSampleAllocator::TextureOptions SampleTextures;
        // The camera has a frame feed: frames show a producer's picture where one is given, and
        // the pattern says "No signal" where none is.
        bool ShowsFeed = false;
    };

    using Content = FrameContent;

    // The largest frame side the painter draws: the texture limit of Direct3D 11 hardware, and
    // small enough that a frame's byte size fits 32 bits.
    static constexpr uint32_t MaximumSide = 16384;
    // How long a copy waits for the keyed mutex of a sample's texture.
    static constexpr DWORD KeyedMutexTimeoutMilliseconds = 500;

    // Creates the factories and SetCount filled resource sets; Device null draws into memory
    // bitmaps. Failures are thrown (E_INVALIDARG for a size of 0 or above MaximumSide).
    FramePainter(const Settings& Picture, ID3D11Device* Device);

    const Settings& Picture() const noexcept { return m_Settings; }
    // Whether frames go out in the device's textures (DrawToTexture): ARGB32 as drawn, NV12 and
    // YUY2 where the device converts into them (GpuColorConverter's check, made once here).
    // Otherwise a device draws and the picture is read back and converted on the CPU into a
    // memory sample (DrawToMemorySample).
    bool DeliversTextures() const noexcept { return m_Device && (m_Settings.Format == MediaTypeList::PixelFormat::Argb32 || m_GpuConverter); }
    // Whether the painter draws on a device (else into memory bitmaps).
    bool UsesDevice() const noexcept { return static_cast<bool>(m_Device); }
    // The bytes of one frame in the samples' layout: a memory sample's buffer holds at least these.
    uint32_t FrameBytes() const noexcept { return MediaTypeList::FrameBytes(m_Settings.Format, m_Settings.Width, m_Settings.Height); }

    // A free set for one frame, or null when all are in use; it comes back when its last
    // reference goes, and SetAvailableEvent is then set. Null after Close.
    ComPtr<ResourceSet> TryTakeSet() noexcept;
    HANDLE SetAvailableEvent() noexcept;

    // Whether feed frames can be drawn into this painter's pictures (a feed, and a frame size the
    // feed's picture takes).
    bool AcceptsFeed() const noexcept { return static_cast<bool>(m_FeedScratch); }
    // Draws frame Index (sample time SampleTime, 100-ns units past the origin) into Set: the
    // pattern, or What's feed frame.
    void Draw(ResourceSet* Set, uint32_t Index, int64_t SampleTime, const Content& What = {});
    // GPU path: draws into Set and copies the picture into Texture's subresource (converted on
    // the device for NV12 and YUY2), holding the keyed mutexes (bounded wait) for the copy only.
    void DrawToTexture(ResourceSet* Set, uint32_t Index, int64_t SampleTime, ID3D11Texture2D* Texture, UINT SubresourceIndex, const Content& What = {});
    // GPU path, after the copy: true when Set's copy-done event will be set once the GPU has
    // finished (Flush1); false when the context was flushed and the sample can go at once.
    bool FlushCopy(ResourceSet* Set);
    // Whether frames are drawn on the device and read back into memory samples (NV12 and YUY2 on
    // a device that cannot convert into textures of the format).
    bool ReadsBack() const noexcept { return m_Device && !DeliversTextures(); }
    // The read-back in two steps, so that the drawing of the next frame overlaps the GPU's work on
    // this one: draws into Set and copies the picture into Set's staging texture (flushed); then,
    // later, maps it (waiting for the GPU if it is not done) and writes the picture into Sample
    // as DrawToMemorySample does.
    void DrawForReadBack(ResourceSet* Set, uint32_t Index, int64_t SampleTime, const Content& What = {});
    void ReadBackToMemorySample(ResourceSet* Set, IMFSample* Sample);
    // Memory samples: draws into Set and writes the picture into Sample's first buffer, which
    // holds at least FrameBytes() (MF_E_BUFFERTOOSMALL otherwise, nothing written into it):
    // ARGB32 bottom-up (as the uncompressed RGB layout is), NV12 and YUY2 top-down, converted on
    // the CPU (read back from the device where one draws), into a 2D buffer's own rows.
    void DrawToMemorySample(ResourceSet* Set, uint32_t Index, int64_t SampleTime, IMFSample* Sample, const Content& What = {});

    // Clears the set pool: free sets go now, sets in use with their last holder.
    void Close() noexcept;

    // A frame-sized BGRA texture that Direct2D draws into and that copies read: a set's frame
    // texture (and the benchmark's stand-in for a sample's texture).
    static D3D11_TEXTURE2D_DESC FrameTextureDescription(uint32_t Width, uint32_t Height) noexcept;

    // The overlay's caption ("(1280x720@25)") and clock ("hh:mm:ss.mmm" local time of Time, a
    // system time in 100-ns units) into Buffer, cut at Capacity; the length is returned.
    static size_t CaptionText(wchar_t* Buffer, size_t Capacity, uint32_t Width, uint32_t Height, uint32_t FrameRateNumerator,
                              uint32_t FrameRateDenominator) noexcept;
    static size_t ClockText(wchar_t* Buffer, size_t Capacity, int64_t Time) noexcept;

private:
    ~FramePainter() override;
    friend class ComObjectT;

    using ResourceSetPool = Pool::PoolT<ResourceSet, Pool::Strategy::StaticStrategy>;

    // The capability check of the GPU conversion, traced either way.
    void CreateGpuConverter();
    void FillResourceSet(ResourceSet* Set);
    void DrawOverlayText(ResourceSet* Set, uint32_t Index, int64_t SampleTime, const D2D1_RECT_F& Box, bool NoSignal);
    // A feed frame into Set's surface in place of the drawing; failures are thrown.
    void DrawFeed(ResourceSet* Set, const FeedPicture::Frame& Frame);
    // Locks Sample's first buffer for the YUV layout: its 2D rows where it is a 2D buffer, else the
    // plain buffer at the type's stride (MF_E_BUFFERTOOSMALL when it cannot hold the frame), then
    // writes the picture with Write(Target, Pitch) and sets the buffer's length.
    template <typename Writer>
    void WriteYuvSample(IMFSample* Sample, Writer&& Write);
    // The drawn picture into Target in the YUV layout of the settings, top-down, Pitch bytes from
    // a row to the next (NV12: the chroma plane follows the Height luma rows).
    void Convert(const ColorConversion::BgraPicture& Picture, BYTE* Target, uint32_t Pitch) const noexcept;

    const Settings m_Settings;
    ComPtr<ID3D11Device> m_Device;  // null on the memory path
    std::unique_ptr<GpuColorConverter> m_GpuConverter;  // NV12 / YUY2 on a device that converts
    ComPtr<IWICImagingFactory> m_WicImagingFactory;
    ComPtr<ID2D1Factory> m_D2dFactory;
    ComPtr<IDWriteFactory> m_DWriteFactory;
    ComPtr<ResourceSetPool> m_ResourceSetPool;
    // With a feed: the feed picture's working rows, and on a device the picture in memory before
    // it goes into a set's texture (the frame's size, made with the painter).
    std::unique_ptr<FeedPicture::Scratch> m_FeedScratch;
    std::unique_ptr<uint8_t[]> m_FeedPicture;
};
