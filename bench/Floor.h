#pragma once

// The floor of a frame: the media source's picture drawn by the benchmark itself with the
// source's own painter (the same graphics calls: two rectangles, three text layouts created,
// measured and drawn) and the same move of the picture (a texture copy flushed and waited for,
// or the rows copied bottom-up into memory), and nothing else: no media source, no work queues,
// no events, no samples.

#include "Common/ComPtr.h"
#include "VideoMediaSource/FramePainter.h"

#include <d3d11.h>

#include <cstdint>
#include <vector>

namespace SourceClient
{
    struct Device;
}

class FloorRenderer
{
public:
    // GPU path on Device, memory path when Device is null.
    FloorRenderer(ID3D11Device* Device, UINT32 Width, UINT32 Height, UINT32 FrameRateNumerator, UINT32 FrameRateDenominator);
    ~FloorRenderer();

    // Draws frame Index, whose clock reads Origin + SampleTime, and moves it like the source does.
    void Frame(uint32_t Index, LONGLONG Origin, LONGLONG SampleTime);

    // GPU path: whether a frame waits for the GPU to finish it (the default), or is only flushed,
    // as the source's frames are where the context offers no Flush1.
    void SetWaitForGpu(bool Wait) { m_WaitForGpu = Wait; }

    // The move alone, for scale: the GPU copy with its flush and wait, or one memcpy of a frame.
    void BareCopy();
    // What the memory path adds per frame beyond the floor's copy: a new frame-sized memory
    // buffer, locked, filled with one memcpy and released.
    void BareNewBuffer();

private:
    void WaitForGpu();

    const UINT32 m_Width;
    const UINT32 m_Height;
    bool m_WaitForGpu = true;
    ComPtr<ID3D11Device> m_Device;
    ComPtr<ID3D11DeviceContext> m_Context;
    ComPtr<ID3D11Texture2D> m_Target;
    ComPtr<ID3D11Query> m_Query;
    ComPtr<FramePainter> m_Painter;
    ComPtr<FramePainter::ResourceSet> m_Set;
    std::vector<uint8_t> m_Memory;
    std::vector<uint8_t> m_CopySource;
};

// The start-up floor: on Graphics' device, what the source makes before its first sample (the
// painter with its factories and SetCount resource sets, an allocator with 2 x SetCount textures
// in tracked samples) and the first picture drawn into one of them and flushed, timed by the
// benchmark itself; milliseconds. Throws on a failure.
double StartUpFloorMilliseconds(const SourceClient::Device& Graphics, UINT32 Width, UINT32 Height, uint32_t SetCount);
