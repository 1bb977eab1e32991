#pragma once

// Trace sites of class templates: the tag is composed at compile time from fixed parts and the
// names that the type arguments give, so every instantiation traces under its own type's name.
// A type argument names itself with a static constexpr character array TraceTypeName, written
// as the traces show it ("class VideoMediaSource", "class VideoMediaSource::Stream").

#include "Common/Trace.h"

#include <array>
#include <cstddef>

namespace MF::Details
{
    constexpr size_t TextLength(const char* Text) noexcept
    {
        size_t Length = 0;
        while(Text[Length])
            ++Length;
        return Length;
    }

    template <typename... Parts>
    constexpr size_t TagSize(const Parts*... Texts) noexcept
    {
        return (TextLength(Texts) + ... + 1);
    }

    template <size_t Size, typename... Parts>
    constexpr std::array<char, Size> JoinTag(const Parts*... Texts) noexcept
    {
        std::array<char, Size> Result {};
        size_t Position = 0;
        for(const char* Text : { Texts... })
            for(; *Text; ++Text)
                Result[Position++] = *Text;
        return Result;
    }
}

// Declares Site, as TRACE_SITE does, with the tag joined from the given texts.
#define TEMPLATE_TRACE_SITE(...)                                                                              \
    static constexpr auto SiteTag = ::MF::Details::JoinTag<::MF::Details::TagSize(__VA_ARGS__)>(__VA_ARGS__); \
    static constexpr TraceSite Site { __FILE__, __LINE__, SiteTag.data() }
