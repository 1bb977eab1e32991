// Sensor profiles and their collection, as the platform's sensor-group library offers them:
// objects that keep what they are given and hand it back.

#include "Common/ComObject.h"
#include "Common/Compat.h"
#include "Common/Error.h"
#include "Common/Handles.h"
#include "SensorProfileInspection.h"

#include <mfapi.h>
#include <mferror.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
    // The Unused member is left out of the comparison, so two identifiers that differ only there
    // name the same profile. FindIndex relies on this for both lookups and the duplicate check.
    bool SameProfileId(const SENSORPROFILEID& Left, const SENSORPROFILEID& Right) noexcept
    {
        return Left.Type == Right.Type && Left.Index == Right.Index;
    }

    // A filter string "((TERM;TERM;...))" against a media type: RES==WxH, FRT<=N,D / FRT>=N,D /
    // FRT==N,D and SUT==<subtype GUID text> each hold or not; a term with nothing after its
    // operator (RES==) takes any value. Our reading of the documented examples (a guess where they
    // say nothing); any other term is not evaluated (E_NOTIMPL).
    HRESULT FilterHolds(const std::wstring& Filter, IMFMediaType* Type, BOOL* Holds)
    {
        // Four characters are the least that hold both pairs without overlap. "(())" passes and
        // has no terms, so it holds for every type.
        if(Filter.size() < 4 || Filter.compare(0, 2, L"((") != 0 || Filter.compare(Filter.size() - 2, 2, L"))") != 0)
            return E_NOTIMPL;
        // "((RES==1280x720;FRT<=30,1))" leaves "RES==1280x720;FRT<=30,1", which the loop takes as
        // two terms that must both hold.
        const std::wstring Terms = Filter.substr(2, Filter.size() - 4);
        *Holds = TRUE;
        size_t Start = 0;
        // A term that does not hold does not end the loop. The rest are still parsed, so a later
        // term that cannot be evaluated gives E_NOTIMPL rather than a plain FALSE.
        while(Start < Terms.size())
        {
            size_t End = Terms.find(L';', Start);
            if(End == std::wstring::npos)
                End = Terms.size();
            const std::wstring Term = Terms.substr(Start, End - Start);
            // Moved on before any continue below, otherwise a skipped term would be read again
            // forever. After the last term Start is one past the size, which ends the loop.
            Start = End + 1;
            // Doubled or trailing semicolons give empty terms, which demand nothing.
            if(Term.empty())
                continue;
            // Three characters of name and two of operator are needed. With fewer, the substr
            // calls below could start past the end and throw.
            if(Term.size() < 5)
                return E_NOTIMPL;
            const std::wstring Name = Term.substr(0, 3), Operator = Term.substr(3, 2), Value = Term.substr(5);
            // Decided before the name is looked at, so "RES==" holds even for a type without a
            // frame size. "FRT<=" without a value is not skipped and ends in E_NOTIMPL at the
            // parsing below.
            if(Value.empty() && Operator == L"==")
                continue;
            if(Name == L"FRT")
            {
                UINT32 Numerator = 0, Denominator = 0, WantedNumerator = 0, WantedDenominator = 0;
                // Both numbers are required: "30,1" parses, "30" does not. A type with no frame
                // rate, or one with a zero denominator, counts as not evaluable rather than as not
                // matching.
                if(swscanf(Value.c_str(), L"%u,%u", &WantedNumerator, &WantedDenominator) != 2 || WantedDenominator == 0 ||
                   FAILED(MFGetAttributeRatio(Type, MF_MT_FRAME_RATE, &Numerator, &Denominator)) || Denominator == 0)
                    return E_NOTIMPL;
                // Compared as quotients, so 60/2 equals 30/1. A type at 30000/1001, about 29.97,
                // holds for FRT<=30,1 but not for FRT==30,1.
                const double Rate = static_cast<double>(Numerator) / Denominator, Wanted = static_cast<double>(WantedNumerator) / WantedDenominator;
                const bool Holds_ = Operator == L"<=" ? Rate <= Wanted : Operator == L">=" ? Rate >= Wanted : Operator == L"==" ? Rate == Wanted : false;
                // An unknown operator has made Holds_ false above; returning here keeps that from
                // being taken for a real mismatch.
                if(Operator != L"<=" && Operator != L">=" && Operator != L"==")
                    return E_NOTIMPL;
                *Holds = *Holds && Holds_;
            }
            else if(Name == L"RES" && Operator == L"==")
            {
                // Both dimensions must match exactly; 1280x720 does not hold for a 1280x960 type.
                UINT32 Width = 0, Height = 0, WantedWidth = 0, WantedHeight = 0;
                if(swscanf(Value.c_str(), L"%ux%u", &WantedWidth, &WantedHeight) != 2 || FAILED(MFGetAttributeSize(Type, MF_MT_FRAME_SIZE, &Width, &Height)))
                    return E_NOTIMPL;
                *Holds = *Holds && Width == WantedWidth && Height == WantedHeight;
            }
            else
                return E_NOTIMPL;
        }
        return S_OK;
    }

    // The identifier and constraints are set at construction and not changed afterwards, so
    // GetProfileId reads without the lock. Filters and blocked controls can grow at any time and
    // are reached under m_Lock.
    class SensorProfile final : public ComObjectT<SensorProfile, IMFSensorProfile, ISensorProfileInspection>
    {
    public:
        // A null Constraints is kept as an empty string, because a std::wstring must not be built
        // from a null pointer.
        SensorProfile(const GUID& Type, UINT32 Index, LPCWSTR Constraints) : m_Constraints(Constraints ? Constraints : L"")
        {
            m_Id.Type = Type;
            m_Id.Index = Index;
            m_Id.Unused = 0;
        }

        HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* Id) override
        {
            if(!Id)
                return E_POINTER;
            *Id = m_Id;
            return S_OK;
        }

        // One filter string per stream; a later one for the same stream replaces it.
        HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 StreamId, LPCWSTR FilterSetString) override
        {
            try
            {
                if(!FilterSetString)
                    return E_INVALIDARG;
                // Taken inside the try block because storing the string can allocate and throw,
                // and no exception may cross the COM boundary.
                ExclusiveLockGuard Guard(m_Lock);
                m_Filters[StreamId] = FilterSetString;
                return S_OK;
            }
            COM_CATCH_RETURN()
        }

        // A stream without a filter takes every type; a filter is evaluated as FilterHolds reads it.
        HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 StreamId, IMFMediaType* MediaType, BOOL* Supported) override
        {
            if(!MediaType || !Supported)
                return E_POINTER;
            try
            {
                // Held until FilterHolds is done, since it reads the stored string by reference
                // and AddProfileFilter could replace it meanwhile.
                SharedLockGuard Guard(m_Lock);
                const auto Found = m_Filters.find(StreamId);
                *Supported = TRUE;
                if(Found == m_Filters.end())
                    return S_OK;
                const HRESULT Result = FilterHolds(Found->second, MediaType, Supported);
                // FilterHolds may have left TRUE behind when it gave up midway, so a caller that
                // looks only at the flag sees the type as unsupported.
                if(FAILED(Result))
                    *Supported = FALSE;
                return Result;
            }
            COM_CATCH_RETURN()
        }

        HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR BlockedControl) override
        {
            try
            {
                if(!BlockedControl)
                    return E_INVALIDARG;
                ExclusiveLockGuard Guard(m_Lock);
                // Appended without a duplicate check: a control added twice is kept twice.
                m_BlockedControls.emplace_back(BlockedControl);
                return S_OK;
            }
            COM_CATCH_RETURN()
        }

        // Hands out a copy in COM task memory, which the caller releases with CoTaskMemFree. The
        // output is null on every failure after the pointer check.
        HRESULT STDMETHODCALLTYPE GetProfileFilter(UINT32 StreamId, LPWSTR* FilterSetString) override
        {
            if(!FilterSetString)
                return E_POINTER;
            *FilterSetString = nullptr;
            SharedLockGuard Guard(m_Lock);
            const auto Found = m_Filters.find(StreamId);
            if(Found == m_Filters.end())
                return MF_E_NOT_FOUND;
            // In bytes, with the terminator: the nine characters of "((RES==))" need 10 * 2 = 20.
            const size_t Size = (Found->second.size() + 1) * sizeof(wchar_t);
            auto* Copy = static_cast<LPWSTR>(CoTaskMemAlloc(Size));
            if(!Copy)
                return E_OUTOFMEMORY;
            std::memcpy(Copy, Found->second.c_str(), Size);
            *FilterSetString = Copy;
            return S_OK;
        }

    private:
        SENSORPROFILEID m_Id {};
        const std::wstring m_Constraints;
        SrwLock m_Lock;
        std::map<UINT32, std::wstring> m_Filters;     // guarded by m_Lock
        std::vector<std::wstring> m_BlockedControls;  // guarded by m_Lock
    };

    // Keeps profiles in the order they were added, with identifiers checked for duplicates on
    // entry. Each call locks for itself, so an index taken from GetProfileCount can be out of
    // range by the time GetProfile runs, which then answers E_INVALIDARG.
    class SensorProfileCollection final : public ComObjectT<SensorProfileCollection, IMFSensorProfileCollection>
    {
    public:
        DWORD STDMETHODCALLTYPE GetProfileCount() override
        {
            SharedLockGuard Guard(m_Lock);
            return static_cast<DWORD>(m_Profiles.size());
        }

        HRESULT STDMETHODCALLTYPE GetProfile(DWORD Index, IMFSensorProfile** Profile) override
        {
            if(!Profile)
                return E_POINTER;
            *Profile = nullptr;
            SharedLockGuard Guard(m_Lock);
            if(Index >= m_Profiles.size())
                return E_INVALIDARG;
            // Copied out under the lock, so a concurrent removal cannot erase the entry in
            // between.
            m_Profiles[Index].copy_to(Profile);
            return S_OK;
        }

        // A profile whose identifier is already present is refused. Guess: the code.
        HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* Profile) override
        {
            try
            {
                if(!Profile)
                    return E_INVALIDARG;
                SENSORPROFILEID Id {};
                // Asked before the lock is taken, so a profile that cannot give its identifier
                // leaves the collection untouched and holds nobody up.
                CHECK_HR(Profile->GetProfileId(&Id));
                ExclusiveLockGuard Guard(m_Lock);
                // The search and the insertion share one exclusive lock; otherwise two threads
                // adding the same identifier could both find it absent.
                if(FindIndex(Id) != m_Profiles.size())
                    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
                m_Profiles.emplace_back(Profile);
                return S_OK;
            }
            COM_CATCH_RETURN()
        }

        HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* ProfileId, IMFSensorProfile** Profile) override
        {
            if(!ProfileId || !Profile)
                return E_POINTER;
            *Profile = nullptr;
            SharedLockGuard Guard(m_Lock);
            const size_t Index = FindIndex(*ProfileId);
            if(Index == m_Profiles.size())
                return MF_E_NOT_FOUND;
            m_Profiles[Index].copy_to(Profile);
            return S_OK;
        }

        void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD Index) override
        {
            ExclusiveLockGuard Guard(m_Lock);
            // An index out of range is ignored, as there is no result to report it with. Later
            // profiles move down by one: after removing index 0 of three, the former index 1 is
            // found at 0.
            if(Index < m_Profiles.size())
                m_Profiles.erase(m_Profiles.begin() + Index);
        }

        void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* ProfileId) override
        {
            if(!ProfileId)
                return;
            ExclusiveLockGuard Guard(m_Lock);
            const size_t Index = FindIndex(*ProfileId);
            // An unknown identifier changes nothing. The position is valid for the erase because
            // the exclusive lock has been held since the search.
            if(Index != m_Profiles.size())
                m_Profiles.erase(m_Profiles.begin() + static_cast<ptrdiff_t>(Index));
        }

    private:
        // The position of the profile with Id, or the count when there is none. Callers hold m_Lock.
        size_t FindIndex(const SENSORPROFILEID& Id) const
        {
            for(size_t Index = 0; Index < m_Profiles.size(); ++Index)
            {
                SENSORPROFILEID Candidate {};
                // A profile that fails to give its identifier is passed over, not treated as an
                // error. This calls into the profile while m_Lock is held, so its GetProfileId
                // must not call back into the collection.
                if(SUCCEEDED(m_Profiles[Index]->GetProfileId(&Candidate)) && SameProfileId(Candidate, Id))
                    return Index;
            }
            return m_Profiles.size();
        }

        SrwLock m_Lock;
        std::vector<ComPtr<IMFSensorProfile>> m_Profiles;   // guarded by m_Lock
    };
}

// The caller owns the one reference that detach releases to it. If creation throws, *Profile is
// not written, so callers must go by the result.
extern "C" HRESULT WINAPI MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints, IMFSensorProfile** Profile)
{
    try
    {
        if(!Profile)
            return E_POINTER;
        *Profile = MakeComObject<SensorProfile>(ProfileType, ProfileIndex, Constraints).detach();
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Every call makes a new, empty collection, whose reference passes to the caller as in
// MFCreateSensorProfile.
extern "C" HRESULT WINAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** Collection)
{
    try
    {
        if(!Collection)
            return E_POINTER;
        *Collection = MakeComObject<SensorProfileCollection>().detach();
        return S_OK;
    }
    COM_CATCH_RETURN()
}
