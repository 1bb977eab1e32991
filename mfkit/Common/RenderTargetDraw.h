#pragma once

// A BeginDraw/EndDraw bracket over one Direct2D render target: a drawing left open by a failure
// is ended when the scope goes.

#include "Common/ComPtr.h"
#include "Common/Error.h"

#include <d2d1.h>

#include <type_traits>

namespace D2D
{
    // Owned by one thread at a time.
    class RenderTargetDraw
    {
    public:
        // Keeps a reference to RenderTarget, which must not be null (E_UNEXPECTED).
        explicit RenderTargetDraw(ID2D1RenderTarget* RenderTarget) : m_RenderTarget(RenderTarget) { ASSERT_THAT(RenderTarget); }
        RenderTargetDraw(const RenderTargetDraw&) = delete;
        RenderTargetDraw& operator=(const RenderTargetDraw&) = delete;
        RenderTargetDraw(RenderTargetDraw&&) = delete;
        RenderTargetDraw& operator=(RenderTargetDraw&&) = delete;
        // Ends a drawing still open; its result is of no use here.
        ~RenderTargetDraw() { EndDraw(); }

        // A second BeginDraw without EndDraw is a caller's mistake (E_UNEXPECTED).
        void BeginDraw()
        {
            ASSERT_THAT(!m_Begin);
            ASSERT_THAT(m_RenderTarget);
            m_RenderTarget->BeginDraw();
            m_Begin = true;
        }

        // S_FALSE when no drawing is open; otherwise the target's EndDraw result. A failed end
        // leaves the drawing counted as open.
        HRESULT EndDraw() noexcept
        {
            if(!m_Begin)
                return S_FALSE;
            if(!m_RenderTarget)
                return E_UNEXPECTED;
            const HRESULT Result = m_RenderTarget->EndDraw(nullptr, nullptr);
            if(SUCCEEDED(Result))
                m_Begin = false;
            return Result;
        }

        bool IsDrawing() const noexcept { return m_Begin; }

    private:
        ComPtr<ID2D1RenderTarget> m_RenderTarget;
        bool m_Begin = false;
    };

    static_assert(!std::is_copy_constructible_v<RenderTargetDraw> && !std::is_copy_assignable_v<RenderTargetDraw>);
    static_assert(!std::is_move_constructible_v<RenderTargetDraw> && !std::is_move_assignable_v<RenderTargetDraw>);
}
