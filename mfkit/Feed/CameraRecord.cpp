/*
 * Publishes and looks up a small named shared-memory record that maps a camera's friendly name to
 * its symbolic link. Publishing creates the section, fills it through a temporary view and stores
 * the magic last; the object then keeps just the handle, which holds the record alive. Reading
 * derives the same name from the same hash, maps the section read-only and checks each field it
 * relies on before handing the link back.
 */
#include "Feed/CameraRecord.h"

#include "Common/Error.h"
#include "Feed/FeedLayout.h"

#include <cstring>

namespace Feed
{
    void PublishedCameraRecord::Publish(std::wstring_view FriendlyName, std::wstring_view Link)
    {
        if(FriendlyName.empty() || Link.empty() || Link.size() > MaximumLinkLength)
            FAIL_HR(E_INVALIDARG);
        wchar_t Name[NameCapacity];
        // The hash folds ASCII case, so "Cam" and "cam" name the same record.
        CameraRecordName(Name, LinkHash(FriendlyName));
        // The session's default descriptor: the record names a link, nothing more, and is the
        // user's own.
        SetLastError(ERROR_SUCCESS);
        // A new section backed by the paging file starts zeroed, so its magic reads 0 until the
        // final store.
        UniqueHandle Mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(CameraRecord), Name));
        CHECK_LAST_ERROR(Mapping);
        // Creation also succeeds on an existing name, returning a handle to that object; only the
        // last error tells the two apart.
        if(GetLastError() == ERROR_ALREADY_EXISTS)
            FAIL_HR(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        {
            UniqueMappedView View(MapViewOfFile(Mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(CameraRecord)));
            CHECK_LAST_ERROR(View);
            auto* Record = static_cast<CameraRecord*>(View.get());
            Record->Version = CameraRecordVersion;
            Record->ProcessId = GetCurrentProcessId();
            Record->LinkLength = static_cast<uint32_t>(Link.size());
            std::memcpy(Record->Link, Link.data(), Link.size() * sizeof(wchar_t));
            Record->Link[Link.size()] = L'\0';
            // Last: a reader that sees the magic sees the rest.
            Store(Record->Magic, CameraRecordMagic);
        }
        // Reached only on success: a throw above leaves the earlier record held.
        m_Mapping = std::move(Mapping);
    }

    HRESULT ReadCameraRecord(std::wstring_view FriendlyName, std::wstring& Link) noexcept
    {
        if(FriendlyName.empty())
            return E_INVALIDARG;
        try
        {
            wchar_t Name[NameCapacity];
            CameraRecordName(Name, LinkHash(FriendlyName));
            UniqueHandle Mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, Name));
            if(!Mapping)
                return GetLastError() == ERROR_FILE_NOT_FOUND ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : HresultFromLastError();
            // A mapping of that name made smaller by someone else is not a record.
            UniqueMappedView View(MapViewOfFile(Mapping.get(), FILE_MAP_READ, 0, 0, sizeof(CameraRecord)));
            MEMORY_BASIC_INFORMATION Region {};
            if(!View || VirtualQuery(View.get(), &Region, sizeof(Region)) != sizeof(Region) || Region.RegionSize < sizeof(CameraRecord))
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            const auto& Record = *static_cast<const CameraRecord*>(View.get());
            const uint32_t MagicRead = Load(Record.Magic);
            if(MagicRead == 0)
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // being written
            // One local copy serves the range check, the string's size and the terminator's index.
            // At the limit of 1024, the terminator is Link[1024], the array's last element.
            const uint32_t Length = Record.LinkLength;
            if(MagicRead != CameraRecordMagic || Record.Version != CameraRecordVersion || Length == 0 || Length > MaximumLinkLength)
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            std::wstring Read(Record.Link, Length);
            if(Record.Link[Length] != L'\0' || Read.find(L'\0') != std::wstring::npos)
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            // Assigned after every check, so a failed read leaves the caller's string as it was.
            Link = std::move(Read);
            return S_OK;
        }
        COM_CATCH_RETURN()
    }
}
