#pragma once

// The IMFAttributes methods of an object that shows its attribute store as its own: each one
// traced and forwarded to the store, with no lock and no shutdown check (the store locks
// itself). Keyed methods trace the key.
//
// Interface is the COM interface that derives from IMFAttributes (IMFActivate for the source);
// the mix-in takes its place in the object's interface list as QiImplemented<Interface,
// AttributeStoreForwarderT<T, Interface>>, so the object declares none of the thirty methods.
//
// Requirements on T (reachable from the mix-in: public, or the mix-in a friend):
// - static constexpr char TraceClassName[]: the class part of the trace tags ("VideoMediaSource");
// - AttributeStore(): the IMFAttributes* that the calls go to, set while T is alive;
// - TraceAddress(): the address that traces show; the shared COM object base provides it.

#include "Common/ComObject.h"
#include "Common/Error.h"
#include "Common/NameTables.h"
#include "Common/TraceTag.h"

#include <mfobjects.h>

namespace MF
{
    template <typename T, typename Interface>
    class AttributeStoreForwarderT : public Interface
    {
    private:
        T& Owner() noexcept { return static_cast<T&>(*this); }

#define VELMORA_FORWARD_KEYED(Method, Parameters, Arguments)                                        \
    public:                                                                                         \
        HRESULT STDMETHODCALLTYPE Method Parameters override                                        \
        {                                                                                           \
            TEMPLATE_TRACE_SITE(T::TraceClassName, "::" #Method);                                   \
            try                                                                                     \
            {                                                                                       \
                Trace(Site, L"this 0x%p, Key %ls\n", Owner().TraceAddress(), GuidText(Key).c_str()); \
                return Owner().AttributeStore()->Method Arguments;                                  \
            }                                                                                       \
            COM_CATCH_RETURN()                                                                      \
        }
#define VELMORA_FORWARD_PLAIN(Method, Parameters, Arguments)                                        \
    public:                                                                                         \
        HRESULT STDMETHODCALLTYPE Method Parameters override                                        \
        {                                                                                           \
            TEMPLATE_TRACE_SITE(T::TraceClassName, "::" #Method);                                   \
            Trace(Site, L"this 0x%p\n", Owner().TraceAddress());                                    \
            return Owner().AttributeStore()->Method Arguments;                                      \
        }

        VELMORA_FORWARD_KEYED(GetItem, (REFGUID Key, PROPVARIANT* Value), (Key, Value))
        VELMORA_FORWARD_KEYED(GetItemType, (REFGUID Key, MF_ATTRIBUTE_TYPE* Type), (Key, Type))
        VELMORA_FORWARD_PLAIN(CompareItem, (REFGUID Key, REFPROPVARIANT Value, BOOL* Result), (Key, Value, Result))
        VELMORA_FORWARD_PLAIN(Compare, (IMFAttributes* Attributes, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* Result), (Attributes, MatchType, Result))
        VELMORA_FORWARD_KEYED(GetUINT32, (REFGUID Key, UINT32* Value), (Key, Value))
        VELMORA_FORWARD_KEYED(GetUINT64, (REFGUID Key, UINT64* Value), (Key, Value))
        VELMORA_FORWARD_KEYED(GetDouble, (REFGUID Key, double* Value), (Key, Value))
        VELMORA_FORWARD_KEYED(GetGUID, (REFGUID Key, GUID* Value), (Key, Value))
        VELMORA_FORWARD_KEYED(GetStringLength, (REFGUID Key, UINT32* Length), (Key, Length))
        VELMORA_FORWARD_KEYED(GetString, (REFGUID Key, LPWSTR Value, UINT32 Size, UINT32* Length), (Key, Value, Size, Length))
        VELMORA_FORWARD_KEYED(GetAllocatedString, (REFGUID Key, LPWSTR* Value, UINT32* Length), (Key, Value, Length))
        VELMORA_FORWARD_KEYED(GetBlobSize, (REFGUID Key, UINT32* Size), (Key, Size))
        VELMORA_FORWARD_KEYED(GetBlob, (REFGUID Key, UINT8* Buffer, UINT32 BufferSize, UINT32* BlobSize), (Key, Buffer, BufferSize, BlobSize))
        VELMORA_FORWARD_KEYED(GetAllocatedBlob, (REFGUID Key, UINT8** Buffer, UINT32* Size), (Key, Buffer, Size))
        VELMORA_FORWARD_KEYED(GetUnknown, (REFGUID Key, REFIID InterfaceIdentifier, LPVOID* Object), (Key, InterfaceIdentifier, Object))
        VELMORA_FORWARD_KEYED(SetItem, (REFGUID Key, REFPROPVARIANT Value), (Key, Value))
        VELMORA_FORWARD_KEYED(DeleteItem, (REFGUID Key), (Key))
        VELMORA_FORWARD_PLAIN(DeleteAllItems, (), ())
        VELMORA_FORWARD_KEYED(SetUINT32, (REFGUID Key, UINT32 Value), (Key, Value))
        VELMORA_FORWARD_KEYED(SetUINT64, (REFGUID Key, UINT64 Value), (Key, Value))
        VELMORA_FORWARD_KEYED(SetDouble, (REFGUID Key, double Value), (Key, Value))
        VELMORA_FORWARD_KEYED(SetGUID, (REFGUID Key, REFGUID Value), (Key, Value))
        VELMORA_FORWARD_KEYED(SetString, (REFGUID Key, LPCWSTR Value), (Key, Value))
        VELMORA_FORWARD_KEYED(SetBlob, (REFGUID Key, const UINT8* Buffer, UINT32 Size), (Key, Buffer, Size))
        VELMORA_FORWARD_KEYED(SetUnknown, (REFGUID Key, IUnknown* Object), (Key, Object))
        VELMORA_FORWARD_PLAIN(LockStore, (), ())
        VELMORA_FORWARD_PLAIN(UnlockStore, (), ())
        VELMORA_FORWARD_PLAIN(GetCount, (UINT32* Count), (Count))
        VELMORA_FORWARD_PLAIN(CopyAllItems, (IMFAttributes* Destination), (Destination))

#undef VELMORA_FORWARD_KEYED
#undef VELMORA_FORWARD_PLAIN

    public:
        HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 Index, GUID* Key, PROPVARIANT* Value) override
        {
            TEMPLATE_TRACE_SITE(T::TraceClassName, "::GetItemByIndex");
            Trace(Site, L"this 0x%p, Index %u\n", Owner().TraceAddress(), Index);
            return Owner().AttributeStore()->GetItemByIndex(Index, Key, Value);
        }

    protected:
        AttributeStoreForwarderT() noexcept = default;
        ~AttributeStoreForwarderT() = default;
    };
}
