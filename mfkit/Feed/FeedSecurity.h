#pragma once

// Who may open the feed's objects. The source runs as LOCAL SERVICE in session 0 and makes the
// section, the writer lock and the taken event in the global namespace; its objects would carry
// system integrity and the service's default DACL, which grants a producer in the user's session
// nothing. Each object gets an explicit descriptor instead:
//   DACL (protected, so nothing is inherited): SYSTEM and LOCAL SERVICE the object's full access;
//   the host's user, once the source has been told the user's SID, the object's producer access;
//   no entry for anyone else.
//   SACL: a medium mandatory label with no-write-up, so a medium-integrity producer may write.
// No owner is set: the object takes its creator's.
//
// Also the parse-back that the tests read a descriptor with, entry by entry.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Feed
{
    enum class ObjectKind
    {
        Section,     // the shared section
        WriterLock,  // the producers' mutex
        TakenEvent,  // the event the source sets after each frame it takes
    };

    // SYSTEM's and LOCAL SERVICE's access to an object of Kind: everything the object type has.
    ACCESS_MASK FullAccess(ObjectKind Kind) noexcept;
    // The user's: what a producer needs and no more (map for reading and writing; wait and release
    // the lock; wait on and set the event), and READ_CONTROL.
    ACCESS_MASK ProducerAccess(ObjectKind Kind) noexcept;

    // True for a well-formed SID of at most SECURITY_MAX_SID_SIZE bytes whose length is exactly
    // Length. No byte at or past Data + Length is read, whatever the bytes say.
    bool IsAcceptableSid(const void* Data, size_t Length) noexcept;

    // The SID bytes of this process's user (its token's TokenUser), as the host tells the source
    // whose producers may write. Failures are thrown.
    std::vector<BYTE> ProcessUserSid();

    // An absolute security descriptor for one object of Kind, owning its ACLs. User is null or an
    // acceptable SID (copied). Neither copied nor moved: the descriptor points into itself.
    class ObjectDescriptor
    {
    public:
        ObjectDescriptor(ObjectKind Kind, const SID* User);
        ObjectDescriptor(const ObjectDescriptor&) = delete;
        ObjectDescriptor& operator=(const ObjectDescriptor&) = delete;

        SECURITY_DESCRIPTOR* Descriptor() noexcept { return &m_Descriptor; }
        ACL* Dacl() noexcept { return reinterpret_cast<ACL*>(m_Dacl); }
        ACL* Sacl() noexcept { return reinterpret_cast<ACL*>(m_Sacl); }

        // Gives an object the caller holds with WRITE_DAC this descriptor's DACL (protected); a
        // failure is thrown with the Win32 error as an HRESULT.
        void ApplyDaclTo(HANDLE Object);
        // The DACL and the label, for an object the caller holds with WRITE_DAC and WRITE_OWNER.
        void ApplyTo(HANDLE Object);

    private:
        // Three access-allowed entries with the longest SIDs; ACLs start on DWORD boundaries.
        static constexpr size_t DaclBytes = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);
        static constexpr size_t SaclBytes = sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + SECURITY_MAX_SID_SIZE;
        DWORD m_Dacl[(DaclBytes + 3) / 4];
        DWORD m_Sacl[(SaclBytes + 3) / 4];
        SECURITY_DESCRIPTOR m_Descriptor;
    };

    // A descriptor read back into plain values, for checking entry by entry.
    struct AceEntry
    {
        BYTE Type;           // ACCESS_ALLOWED_ACE_TYPE, SYSTEM_MANDATORY_LABEL_ACE_TYPE, ...
        BYTE Flags;          // inheritance and audit flags
        ACCESS_MASK Mask;    // for a label: its policy (SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, ...)
        std::wstring Sid;    // "S-1-5-18"; for a label its level ("S-1-16-8192" is medium); empty for an entry of another kind
        bool operator==(const AceEntry&) const = default;
    };
    struct DescriptorEntries
    {
        std::wstring Owner;            // empty when none is set
        bool DaclPresent = false;      // false: no DACL, everyone has access
        bool DaclProtected = false;    // SE_DACL_PROTECTED
        std::vector<AceEntry> Dacl;
        std::vector<AceEntry> Sacl;    // the entries of the SACL as read (labels among them)
    };
    // Throws HresultError for a descriptor it cannot read.
    DescriptorEntries ReadDescriptor(PSECURITY_DESCRIPTOR Descriptor);
    // The descriptor of a kernel object the caller holds with READ_CONTROL (owner, DACL, label).
    DescriptorEntries ReadObjectDescriptor(HANDLE Object);

    // "S-1-..." of a SID; empty for null.
    std::wstring SidText(const SID* Sid);
}
