/*
 * Builds the access rules for the feed's three kernel objects and reads such rules back as plain
 * values. ObjectDescriptor takes its masks from FullAccess and ProducerAccess, puts them in ACLs
 * held in its own members, and can then be applied to an open handle. In the other direction,
 * ReadObjectDescriptor fetches a descriptor and ReadDescriptor copies it out through ReadAcl,
 * ReadAce and SidText. SIDs arriving as raw bytes go through IsAcceptableSid before they are used
 * in an entry.
 */
#include "Feed/FeedSecurity.h"

#include "Common/Error.h"
#include "Common/Handles.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

namespace Feed
{
    namespace
    {
        // A well-known SID in a buffer of its own.
        struct WellKnownSid
        {
            explicit WellKnownSid(WELL_KNOWN_SID_TYPE Type)
            {
                DWORD Length = sizeof(Bytes);
                CHECK_LAST_ERROR(CreateWellKnownSid(Type, nullptr, Bytes, &Length));
            }
            SID* get() noexcept { return reinterpret_cast<SID*>(Bytes); }
            // DWORD elements give the buffer the alignment a SID needs; 68 bytes make 17 of them,
            // enough for the largest SID.
            DWORD Bytes[SECURITY_MAX_SID_SIZE / 4];
        };

        // An entry of a kind not listed keeps its type and flags, with a mask of 0 and an empty
        // Sid, so it still shows up in the list.
        AceEntry ReadAce(const ACE_HEADER* Header)
        {
            AceEntry Entry { Header->AceType, Header->AceFlags, 0, {} };
            // The entry kinds whose mask and SID lie where an access-allowed entry has them.
            switch(Header->AceType)
            {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_DENIED_ACE_TYPE:
            case SYSTEM_AUDIT_ACE_TYPE:
            case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
            {
                const auto* Ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(Header);
                Entry.Mask = Ace->Mask;
                // SidStart is only the first DWORD of the SID, which lies in place in the entry;
                // its address is therefore the SID's.
                Entry.Sid = SidText(reinterpret_cast<const SID*>(&Ace->SidStart));
                break;
            }
            default:
                break;
            }
            return Entry;
        }

        std::vector<AceEntry> ReadAcl(const ACL* Acl)
        {
            std::vector<AceEntry> Entries;
            if(!Acl)
                return Entries;
            for(DWORD Index = 0; Index < Acl->AceCount; ++Index)
            {
                void* Ace = nullptr;
                CHECK_LAST_ERROR(GetAce(const_cast<ACL*>(Acl), Index, &Ace));
                // GetAce returns a pointer into Acl. ReadAce copies what it needs, so the result
                // outlives the descriptor.
                Entries.push_back(ReadAce(static_cast<const ACE_HEADER*>(Ace)));
            }
            return Entries;
        }
    }

    ACCESS_MASK FullAccess(ObjectKind Kind) noexcept
    {
        switch(Kind)
        {
        case ObjectKind::Section:
            return SECTION_ALL_ACCESS;
        case ObjectKind::WriterLock:
            return MUTEX_ALL_ACCESS;
        case ObjectKind::TakenEvent:
            return EVENT_ALL_ACCESS;
        }
        // Reached only for a value outside the enumeration, which is granted nothing.
        return 0;
    }

    // The masks leave out WRITE_DAC and WRITE_OWNER, so this grant does not let a producer change
    // an object's descriptor. READ_CONTROL is what ReadObjectDescriptor needs of a handle.
    ACCESS_MASK ProducerAccess(ObjectKind Kind) noexcept
    {
        switch(Kind)
        {
        case ObjectKind::Section:
            return SECTION_MAP_READ | SECTION_MAP_WRITE | READ_CONTROL;
        case ObjectKind::WriterLock:
            return SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
        case ObjectKind::TakenEvent:
            return SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL;
        }
        return 0;
    }

    std::vector<BYTE> ProcessUserSid()
    {
        TRACE_SITE("Feed::ProcessUserSid");
        HANDLE Token = nullptr;
        if(!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token))
            FailTraced(Site, HresultFromLastError(), "OpenProcessToken");
        const UniqueHandle Owned(Token);
        DWORD Length = 0;
        // This call has no buffer and is expected to fail; it only fills in Length, which is why
        // Length is tested and not the result.
        GetTokenInformation(Token, TokenUser, nullptr, 0, &Length);
        if(Length < sizeof(TOKEN_USER))
            FailTraced(Site, HresultFromLastError(), "GetTokenInformation(TokenUser) size");
        // TOKEN_USER holds a pointer: the buffer is aligned for it.
        std::vector<ULONG_PTR> Buffer((Length + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
        // The size passed is the rounded one: with 8-byte elements, a Length of 44 gives 6
        // elements, or 48 bytes.
        if(!GetTokenInformation(Token, TokenUser, Buffer.data(), static_cast<DWORD>(Buffer.size() * sizeof(ULONG_PTR)), &Length))
            FailTraced(Site, HresultFromLastError(), "GetTokenInformation(TokenUser)");
        const PSID Sid = reinterpret_cast<const TOKEN_USER*>(Buffer.data())->User.Sid;
        if(!IsValidSid(Sid))
            FailTraced(Site, HRESULT_FROM_WIN32(ERROR_INVALID_SID), "IsValidSid");
        // Sid points into Buffer, which goes when the function returns, so the bytes are copied
        // out.
        const auto* Bytes = static_cast<const BYTE*>(Sid);
        return std::vector<BYTE>(Bytes, Bytes + GetLengthSid(Sid));
    }

    bool IsAcceptableSid(const void* Data, size_t Length) noexcept
    {
        // The fixed part (revision, count, authority) first: IsValidSid would read as many
        // sub-authorities as the count claims, past the data given.
        constexpr size_t FixedBytes = 8;
        if(!Data || Length < FixedBytes || Length > SECURITY_MAX_SID_SIZE)
            return false;
        const auto* Bytes = static_cast<const BYTE*>(Data);
        // The count must account for the whole length: S-1-5-18 has one sub-authority, so 8 + 4 *
        // 1 = 12 bytes. A count of 2 with 12 bytes is refused here, before anything trusts it.
        if(Bytes[0] != SID_REVISION || Bytes[1] > SID_MAX_SUB_AUTHORITIES || FixedBytes + 4u * Bytes[1] != Length)
            return false;
        DWORD Copy[SECURITY_MAX_SID_SIZE / 4];
        // Data may have any alignment, so the SID functions get an aligned copy. The length check
        // above keeps the copy within the array.
        std::memcpy(Copy, Data, Length);
        return IsValidSid(Copy) && GetLengthSid(Copy) == Length;
    }

    ObjectDescriptor::ObjectDescriptor(ObjectKind Kind, const SID* User)
    {
        // The length comes from the SID itself, so User must already point to a readable SID; raw
        // bytes of a claimed length belong in IsAcceptableSid first.
        if(User && !IsAcceptableSid(User, GetLengthSid(const_cast<SID*>(User))))
            FAIL_HR(E_INVALIDARG);
        // These may be locals because adding an entry copies the SID into the ACL.
        WellKnownSid System(WinLocalSystemSid);
        WellKnownSid LocalService(WinLocalServiceSid);
        WellKnownSid Medium(WinMediumLabelSid);

        CHECK_LAST_ERROR(InitializeAcl(Dacl(), sizeof(m_Dacl), ACL_REVISION));
        CHECK_LAST_ERROR(AddAccessAllowedAceEx(Dacl(), ACL_REVISION, 0, FullAccess(Kind), System.get()));
        CHECK_LAST_ERROR(AddAccessAllowedAceEx(Dacl(), ACL_REVISION, 0, FullAccess(Kind), LocalService.get()));
        // Without a user the DACL holds just the two service entries, so no producer is granted
        // access yet.
        if(User)
            CHECK_LAST_ERROR(AddAccessAllowedAceEx(Dacl(), ACL_REVISION, 0, ProducerAccess(Kind), const_cast<SID*>(User)));

        CHECK_LAST_ERROR(InitializeAcl(Sacl(), sizeof(m_Sacl), ACL_REVISION));
        CHECK_LAST_ERROR(AddMandatoryAce(Sacl(), ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, Medium.get()));

        CHECK_LAST_ERROR(InitializeSecurityDescriptor(&m_Descriptor, SECURITY_DESCRIPTOR_REVISION));
        // The descriptor stores the addresses of m_Dacl and m_Sacl, not copies, so it is usable
        // only while this object lives.
        CHECK_LAST_ERROR(SetSecurityDescriptorDacl(&m_Descriptor, TRUE, Dacl(), FALSE));
        CHECK_LAST_ERROR(SetSecurityDescriptorSacl(&m_Descriptor, TRUE, Sacl(), FALSE));
        CHECK_LAST_ERROR(SetSecurityDescriptorControl(&m_Descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    }

    void ObjectDescriptor::ApplyDaclTo(HANDLE Object)
    {
        // The new DACL replaces the old one whole, so a user granted earlier loses the entry. The
        // label is not named in the flags and stays as it is. SetSecurityInfo returns its error
        // instead of setting the last error.
        const DWORD Result = SetSecurityInfo(Object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
            nullptr, nullptr, Dacl(), nullptr);
        if(Result != ERROR_SUCCESS)
            FAIL_HR(HRESULT_FROM_WIN32(Result));
    }

    void ObjectDescriptor::ApplyTo(HANDLE Object)
    {
        // LABEL_SECURITY_INFORMATION makes the call take just the mandatory label from the SACL,
        // not audit entries.
        const DWORD Result = SetSecurityInfo(Object, SE_KERNEL_OBJECT,
            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
            nullptr, nullptr, Dacl(), Sacl());
        if(Result != ERROR_SUCCESS)
            FAIL_HR(HRESULT_FROM_WIN32(Result));
    }

    DescriptorEntries ReadDescriptor(PSECURITY_DESCRIPTOR Descriptor)
    {
        DescriptorEntries Entries;
        PSID Owner = nullptr;
        BOOL Defaulted = FALSE;
        CHECK_LAST_ERROR(GetSecurityDescriptorOwner(Descriptor, &Owner, &Defaulted));
        // A descriptor without an owner yields a null pointer here, which SidText turns into an
        // empty string.
        Entries.Owner = SidText(static_cast<const SID*>(Owner));

        SECURITY_DESCRIPTOR_CONTROL Control = 0;
        DWORD Revision = 0;
        CHECK_LAST_ERROR(GetSecurityDescriptorControl(Descriptor, &Control, &Revision));
        Entries.DaclProtected = (Control & SE_DACL_PROTECTED) != 0;

        BOOL Present = FALSE;
        ACL* Acl = nullptr;
        CHECK_LAST_ERROR(GetSecurityDescriptorDacl(Descriptor, &Present, &Acl, &Defaulted));
        Entries.DaclPresent = Present != FALSE;
        if(Present)
            Entries.Dacl = ReadAcl(Acl);
        // Without a SACL the next call leaves Acl unwritten, so the DACL's pointer is cleared
        // first.
        Present = FALSE;
        Acl = nullptr;
        CHECK_LAST_ERROR(GetSecurityDescriptorSacl(Descriptor, &Present, &Acl, &Defaulted));
        if(Present)
            Entries.Sacl = ReadAcl(Acl);
        return Entries;
    }

    DescriptorEntries ReadObjectDescriptor(HANDLE Object)
    {
        PSECURITY_DESCRIPTOR Descriptor = nullptr;
        // The separate owner and ACL outputs stay null because ReadDescriptor finds those parts in
        // the descriptor itself.
        const DWORD Result = GetSecurityInfo(Object, SE_KERNEL_OBJECT,
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
            nullptr, nullptr, nullptr, nullptr, &Descriptor);
        if(Result != ERROR_SUCCESS)
            FAIL_HR(HRESULT_FROM_WIN32(Result));
        // GetSecurityInfo allocates the descriptor for the caller to free. Owning it before the
        // read frees it also when ReadDescriptor throws.
        UniqueLocalMemory Owned(Descriptor);
        return ReadDescriptor(Descriptor);
    }

    std::wstring SidText(const SID* Sid)
    {
        if(!Sid)
            return {};
        wchar_t* Text = nullptr;
        CHECK_LAST_ERROR(ConvertSidToStringSidW(const_cast<SID*>(Sid), &Text));
        UniqueLocalMemory Owned(Text);
        // The returned string is built from Text before Owned releases the memory.
        return Text;
    }
}
