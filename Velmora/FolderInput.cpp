/*
 * Lists a folder's pictures and plays them in a loop, decoding one at a time. The constructor
 * decodes the first usable picture, and Next then chooses between three answers: the next picture,
 * the same one again, or a wait. Files that fail to decode are dropped from m_Paths for good with
 * a warning, so the list only shrinks, and it never becomes empty once the constructor has
 * succeeded.
 */
#include "FolderInput.h"

#include "Common/Error.h"
#include "Common/Handles.h"
#include "ConsoleWriter.h"
#include "PictureInput.h"

#include <shlwapi.h>

#include <algorithm>
#include <utility>

namespace
{
    // A search handle is invalid as INVALID_HANDLE_VALUE and must be closed with FindClose, not
    // CloseHandle, so it needs traits of its own.
    struct FindHandleTraits
    {
        using Type = HANDLE;
        static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
        static void Close(HANDLE Value) noexcept { FindClose(Value); }
    };
    using UniqueFindHandle = UniqueHandleT<FindHandleTraits>;

    constexpr const wchar_t* PictureExtensions[] = { L".png", L".jpg", L".jpeg", L".bmp", L".gif" };

    // Goes by the last extension alone, in any case: "a.PNG" matches and "a.png.txt" does not. The
    // content is tested only when the file is decoded.
    bool IsPictureName(const wchar_t* Name) noexcept
    {
        const wchar_t* Extension = PathFindExtensionW(Name);
        for(const wchar_t* Candidate : PictureExtensions)
            if(CompareStringOrdinal(Extension, -1, Candidate, -1, TRUE) == CSTR_EQUAL)
                return true;
        return false;
    }

    void WarnLeftOut(const std::wstring& Path, HRESULT Result) noexcept
    {
        ConsoleWriter::WriteLineFormat(L"Warning, the feed picture %ls cannot be decoded and is left out: 0x%08X", Path.c_str(), static_cast<unsigned>(Result));
    }
}

std::vector<std::wstring> FolderInput::ListPictures(const std::wstring& Folder)
{
    TRACE_SITE("FolderInput::ListPictures");
    std::wstring Prefix = Folder;
    if(!Prefix.empty() && Prefix.back() != L'\\' && Prefix.back() != L'/')
        Prefix += L'\\';
    const std::wstring Pattern = Prefix + L"*";
    WIN32_FIND_DATAW Found {};
    UniqueFindHandle Find(FindFirstFileExW(Pattern.c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<std::wstring> Names;
    if(!Find)
    {
        // An empty folder has no entry at all where the platform leaves out "." and "..".
        if(GetLastError() == ERROR_FILE_NOT_FOUND)
            return Names;
        FailTraced(Site, HresultFromLastError(), "FindFirstFileExW");
    }
    // The first entry is already in Found, so it is tested before FindNextFileW is called.
    do
    {
        if(!(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsPictureName(Found.cFileName))
            Names.emplace_back(Found.cFileName);
    } while(FindNextFileW(Find.get(), &Found));
    // The loop also ends on a read error, and a list cut short must not pass for the whole folder.
    if(GetLastError() != ERROR_NO_MORE_FILES)
        FailTraced(Site, HresultFromLastError(), "FindNextFileW");
    // Compares character by character without case, so "10.png" comes before "2.png". Names that
    // differ only in case keep the order they were found in.
    std::stable_sort(Names.begin(), Names.end(), [](const std::wstring& Left, const std::wstring& Right) {
        return CompareStringOrdinal(Left.c_str(), static_cast<int>(Left.size()), Right.c_str(), static_cast<int>(Right.size()), TRUE) == CSTR_LESS_THAN;
    });
    for(std::wstring& Name : Names)
        Name.insert(0, Prefix);
    return Names;
}

FolderInput::FolderInput(PictureDecoder Decoder, std::vector<std::wstring> Paths, int64_t Interval)
    : m_Decoder(std::move(Decoder)), m_Paths(std::move(Paths)), m_Interval(Interval)
{
    TRACE_SITE("FolderInput::FolderInput");
    // Reported only when the list is empty from the start; otherwise the last decoding failure
    // replaces it.
    HRESULT Last = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    while(!m_Paths.empty())
    {
        try
        {
            m_Picture = m_Decoder.Decode(m_Paths.front());
            return;
        }
        catch(const HresultError& Error)
        {
            Last = Error.code();
            WarnLeftOut(m_Paths.front(), Last);
            m_Paths.erase(m_Paths.begin());
        }
    }
    FailTraced(Site, Last, "a picture of the folder decodes");
}

// Moves to the next picture that decodes and returns false when no other is left. Each failure
// removes a path, so the loop ends, and m_Picture keeps the old picture because it is assigned
// only after Decode succeeds.
bool FolderInput::Advance()
{
    while(m_Paths.size() > 1)
    {
        const size_t Index = (m_Current + 1) % m_Paths.size();
        try
        {
            m_Picture = m_Decoder.Decode(m_Paths[Index]);
            m_Current = Index;
            return true;
        }
        catch(const HresultError& Error)
        {
            WarnLeftOut(m_Paths[Index], Error.code());
            m_Paths.erase(m_Paths.begin() + static_cast<std::ptrdiff_t>(Index));
            // Removing an earlier path moves the current one down. With three paths and the last
            // shown, a failure at index 0 changes m_Current from 2 to 1, still the same picture.
            if(Index < m_Current)
                --m_Current;
        }
    }
    return false;
}

FeedStep FolderInput::Next(int64_t Now)
{
    FeedStep Step;
    // Both schedules start at the first call and not at construction, so time spent before it does
    // not shorten the first picture.
    if(!m_Started)
    {
        m_Started = true;
        m_PictureDue = Now + m_Interval;
        m_RepeatDue = Now + RepeatInterval;
        Step.Kind = FeedStepKind::Frame;
        Step.Time = Now;
        Step.Frame = PictureFrame(m_Picture, false);
        return Step;
    }
    // Tested before the repeat, so when both are due the new picture is handed and the repeat time
    // starts afresh. With a 5 s interval from time 0, repeats fall at 1, 2, 3 and 4 s and the
    // change at 5 s.
    if(Now >= m_PictureDue)
    {
        const bool Changed = Advance();
        Step.Kind = FeedStepKind::Frame;
        Step.Time = m_PictureDue;
        // When Advance finds no other picture, the old one goes out marked as repeated.
        Step.Frame = PictureFrame(m_Picture, !Changed);
        // A late call moves on by one picture only: due at 5 s but asked at 12 s, the next change
        // is at 17 s.
        m_PictureDue = NextCadenceTime(m_PictureDue, m_Interval, Now);
        m_RepeatDue = Now + RepeatInterval;
        return Step;
    }
    if(Now >= m_RepeatDue)
    {
        Step.Kind = FeedStepKind::Frame;
        Step.Time = m_RepeatDue;
        Step.Frame = PictureFrame(m_Picture, true);
        m_RepeatDue = NextCadenceTime(m_RepeatDue, RepeatInterval, Now);
        return Step;
    }
    // Both times are later than Now here, as the tests above failed, so the default Wait step
    // names a time still to come.
    Step.Time = std::min(m_PictureDue, m_RepeatDue);
    return Step;
}
