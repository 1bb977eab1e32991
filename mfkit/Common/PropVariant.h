#pragma once

// A PROPVARIANT that owns what it holds. Values come in through CopyFrom or assignment, a deep
// copy, never by copying the structure's bytes, so a string or an interface is never owned
// twice. Not synchronised: its owner protects it.

#include "Common/Error.h"

#include <propidl.h>

#include <type_traits>

namespace MF
{
    class PropVariant : public PROPVARIANT
    {
    public:
        // All bytes zero: VT_EMPTY.
        PropVariant() noexcept : PROPVARIANT {}
        {
        }
        PropVariant(const PropVariant&) = delete;
        PropVariant(PropVariant&&) = delete;
        PropVariant& operator=(PropVariant&&) = delete;
        // A failure to clear cannot reach anyone here: it is traced and logged, and the value
        // (which the platform could not release) is left behind.
        ~PropVariant() noexcept
        {
            try
            {
                Clear();
            }
            catch(...)
            {
                LogCaught(__FILE__, __LINE__);
            }
        }

        // Releases what is held, then holds a deep copy of Value. Assigning a value to itself
        // keeps it.
        PropVariant& operator=(const PROPVARIANT& Value)
        {
            if(&Value != static_cast<const PROPVARIANT*>(this))
            {
                Clear();
                CopyFrom(Value);
            }
            return *this;
        }
        PropVariant& operator=(const PropVariant& Value)
        {
            return *this = static_cast<const PROPVARIANT&>(Value);
        }

        bool IsEmpty() const noexcept
        {
            return vt == VT_EMPTY;
        }
        // The trace tags of Clear and CopyFrom keep the names trace readers know them by.
        HRESULT Clear()
        {
            TRACE_SITE("MF::PropVariantT<1>::Clear");
            CHECK_TRACED(PropVariantClear(this));
            return S_OK;
        }
        // Only into an empty value: anything else fails with E_UNEXPECTED and changes nothing.
        void CopyFrom(const PROPVARIANT& Value)
        {
            TRACE_SITE("MF::PropVariantT<1>::CopyFrom");
            ASSERT_THAT(IsEmpty());
            CHECK_TRACED(PropVariantCopy(this, &Value));
        }
    };

    static_assert(sizeof(PropVariant) == sizeof(PROPVARIANT));
    static_assert(std::is_standard_layout_v<PropVariant>);
    static_assert(!std::is_copy_constructible_v<PropVariant>);
    static_assert(!std::is_move_constructible_v<PropVariant>);
    static_assert(!std::is_trivially_copy_assignable_v<PropVariant>);
    static_assert(std::is_nothrow_destructible_v<PropVariant>);
}
