/*
 * Keeps a number of threads converting pictures until the object goes: the constructor starts
 * them, each loops in Run on buffers of its own, and they share only the stop flag and the picture
 * counter.
 */
#include "BackgroundLoad.h"

#include "VideoMediaSource/ColorConversion.h"

#include <windows.h>

BackgroundLoad::BackgroundLoad(uint32_t Threads)
{
    try
    {
        for(uint32_t Index = 0; Index < Threads; ++Index)
            m_Threads.emplace_back([this] { Run(); });
    }
    catch(...)
    {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // thread ends the process, so the threads already started are joined here.
        Stop();
        throw;
    }
}

BackgroundLoad::~BackgroundLoad()
{
    Stop();
}

void BackgroundLoad::Stop() noexcept
{
    m_Stop = true;
    for(std::thread& Thread : m_Threads)
        if(Thread.joinable())
            Thread.join();
}

uint32_t BackgroundLoad::DefaultThreads()
{
    const DWORD Processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return Processors >= 2 ? Processors / 2 : 1;
}

void BackgroundLoad::Run()
{
    // 320x240: 300 KB of BGRA and 113 KB of NV12.
    constexpr uint32_t Width = 320, Height = 240;
    std::vector<uint8_t> Picture(static_cast<size_t>(Width) * Height * 4);
    for(size_t Index = 0; Index < Picture.size(); ++Index)
        Picture[Index] = static_cast<uint8_t>(Index * 13 + Index / 1000);
    std::vector<uint8_t> Target(static_cast<size_t>(Width) * Height * 3 / 2);
    const ColorConversion::BgraPicture Source { Picture.data(), static_cast<ptrdiff_t>(Width) * 4, Width, Height };
    uint64_t Done = 0;
    while(!m_Stop.load(std::memory_order_relaxed))
    {
        ColorConversion::BgraToNv12(Source, ColorConversion::Matrix::Bt601, Target.data(), Width, Target.data() + Width * Height, Width);
        // The result feeds the next picture, so no conversion can be left out.
        Picture[Done % Picture.size()] ^= Target[Done % Target.size()];
        if(++Done % 64 == 0)
            m_Pictures.fetch_add(64, std::memory_order_relaxed);
    }
    // Adds what is left after the last full batch: 130 pictures give 128 in the loop and 2 here.
    m_Pictures.fetch_add(Done % 64, std::memory_order_relaxed);
}
