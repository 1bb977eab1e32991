// VelmoraFeed.hpp: a scoped owner of a VelmoraFeed for C++ (C++17 or later), over the C API of
// VelmoraFeed.h. The feed is closed when its owner goes; results stay HRESULTs, nothing throws.
#pragma once

#include "VelmoraFeed.h"

#include <type_traits>
#include <utility>

namespace Velmora
{
    // Sole owner of one handle: m_Feed is either null or a feed that this object must close. The
    // member itself has no lock, so Open, Close and moves must not run beside other calls on the
    // same owner.
    class FeedProducer
    {
    public:
        FeedProducer() noexcept = default;
        FeedProducer(FeedProducer&& Other) noexcept : m_Feed(std::exchange(Other.m_Feed, nullptr)) {}
        FeedProducer& operator=(FeedProducer&& Other) noexcept
        {
            // Without this test a self-move would close the feed and leave the owner empty.
            if(this != &Other)
            {
                Close();
                m_Feed = std::exchange(Other.m_Feed, nullptr);
            }
            return *this;
        }
        FeedProducer(const FeedProducer&) = delete;
        FeedProducer& operator=(const FeedProducer&) = delete;
        ~FeedProducer() { Close(); }

        // VelmoraFeedOpen and VelmoraFeedOpenLink; a feed held before is closed first.
        HRESULT Open(const wchar_t* CameraName, uint32_t TimeoutMilliseconds) noexcept
        {
            // The C function overwrites m_Feed with null at once, so an older handle would be lost
            // with its writer lock still held. After a failed open the owner is therefore empty,
            // not back on its former feed.
            Close();
            return VelmoraFeedOpen(CameraName, TimeoutMilliseconds, &m_Feed);
        }
        HRESULT OpenLink(const wchar_t* SymbolicLink, uint32_t TimeoutMilliseconds) noexcept
        {
            Close();
            return VelmoraFeedOpenLink(SymbolicLink, TimeoutMilliseconds, &m_Feed);
        }

        // With no feed open, this and the next two calls pass null on and return E_POINTER.
        HRESULT CameraFormat(VelmoraFeedCameraFormat& Format) const noexcept { return VelmoraFeedGetCameraFormat(m_Feed, &Format); }
        HRESULT Write(const VelmoraFeedFrame& Frame) const noexcept { return VelmoraFeedWriteFrame(m_Feed, &Frame); }
        HRESULT Status(VelmoraFeedStatus& Status) const noexcept { return VelmoraFeedGetStatus(m_Feed, &Status); }

        void Close() noexcept
        {
            // The member is cleared as the handle is handed over, so a second Close, or the
            // destructor after Close, does nothing.
            if(m_Feed)
                VelmoraFeedClose(std::exchange(m_Feed, nullptr));
        }

        // Lends the handle; ownership stays here, so the caller must not close it.
        VelmoraFeed* get() const noexcept { return m_Feed; }
        explicit operator bool() const noexcept { return m_Feed != nullptr; }

    private:
        VelmoraFeed* m_Feed = nullptr;
    };
    static_assert(!std::is_copy_constructible_v<FeedProducer> && std::is_nothrow_move_constructible_v<FeedProducer>);
    static_assert(!std::is_copy_assignable_v<FeedProducer> && std::is_nothrow_move_assignable_v<FeedProducer>);
}
