// Who may open the feed's objects: the descriptor built for each object, read back entry by
// entry, with and without the user; the same entries on the objects the reader makes, before
// and after the user is granted; and which SID blobs are taken.

#include "FeedTestKit.h"
#include "Feed/FeedReader.h"
#include "Feed/FeedSecurity.h"

#include <gtest/gtest.h>

#include <sddl.h>

namespace
{
    using Feed::AceEntry;
    using Feed::ObjectKind;

    constexpr BYTE Allowed = ACCESS_ALLOWED_ACE_TYPE;
    constexpr BYTE Label = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    constexpr ACCESS_MASK NoWriteUp = 0x1;
    const std::wstring SystemSid = L"S-1-5-18";
    const std::wstring LocalServiceSid = L"S-1-5-19";
    const std::wstring MediumLevel = L"S-1-16-8192";

    // The documented masks, typed here rather than taken from the code under test.
    struct ObjectCase
    {
        ObjectKind Kind;
        const wchar_t* Suffix;
        ACCESS_MASK Full;      // the object type's all-access
        ACCESS_MASK Producer;  // map read and write / wait and release / wait and set, and READ_CONTROL
        const char* Name;
    };
    const ObjectCase Objects[] = {
        { ObjectKind::Section, Feed::SectionSuffix, 0x000F001F, 0x00020006, "section" },
        { ObjectKind::WriterLock, Feed::WriterLockSuffix, 0x001F0001, 0x00120001, "writer lock" },
        { ObjectKind::TakenEvent, Feed::TakenEventSuffix, 0x001F0003, 0x00120002, "taken event" },
    };

    std::wstring CurrentUserText()
    {
        const std::vector<BYTE> User = Feed::ProcessUserSid();
        return Feed::SidText(reinterpret_cast<const SID*>(User.data()));
    }

    std::vector<AceEntry> ExpectedDacl(const ObjectCase& Object, const std::wstring& User)
    {
        std::vector<AceEntry> Entries = { { Allowed, 0, Object.Full, SystemSid }, { Allowed, 0, Object.Full, LocalServiceSid } };
        if(!User.empty())
            Entries.push_back({ Allowed, 0, Object.Producer, User });
        return Entries;
    }
    const std::vector<AceEntry> ExpectedSacl = { { Label, 0, NoWriteUp, MediumLevel } };

    std::string Describe(const std::vector<AceEntry>& Entries)
    {
        std::string Text;
        for(const AceEntry& Entry : Entries)
        {
            char Line[160];
            std::snprintf(Line, sizeof(Line), "{type %u flags 0x%X mask 0x%08lX %ls} ", Entry.Type, Entry.Flags, static_cast<unsigned long>(Entry.Mask), Entry.Sid.c_str());
            Text += Line;
        }
        return Text;
    }

    TEST(FeedSecurity, DescriptorHoldsExactlyItsEntries)
    {
        const std::vector<BYTE> UserBytes = Feed::ProcessUserSid();
        ASSERT_FALSE(UserBytes.empty());
        for(const ObjectCase& Object : Objects)
            for(const bool WithUser : { false, true })
            {
                SCOPED_TRACE(std::string(Object.Name) + (WithUser ? ", with the user" : ", before the user is known"));
                Feed::ObjectDescriptor Descriptor(Object.Kind, WithUser ? reinterpret_cast<const SID*>(UserBytes.data()) : nullptr);
                const Feed::DescriptorEntries Entries = Feed::ReadDescriptor(Descriptor.Descriptor());
                EXPECT_EQ(Entries.Owner, L"") << "no owner: the object takes its creator's";
                EXPECT_TRUE(Entries.DaclPresent);
                EXPECT_TRUE(Entries.DaclProtected);
                const std::vector<AceEntry> Dacl = ExpectedDacl(Object, WithUser ? CurrentUserText() : L"");
                EXPECT_EQ(Entries.Dacl, Dacl) << Describe(Entries.Dacl);
                EXPECT_EQ(Entries.Sacl, ExpectedSacl) << Describe(Entries.Sacl);
            }
    }

    // The reader's objects carry the same entries, read back from the objects themselves; until
    // the user is granted nobody else opens them.
    TEST(FeedSecurity, ObjectsCarryTheDescriptorAndAdmitTheUserOnceGranted)
    {
        const std::wstring Link = FeedTestKit::UniqueLink();
        Feed::FeedReader Reader;
        Reader.Open(Feed::LinkHash(Link));
        auto OpenObject = [&](const ObjectCase& Object, DWORD Access) {
            wchar_t Name[Feed::NameCapacity];
            Feed::ObjectName(Name, Feed::LinkHash(Link), Object.Suffix);
            HANDLE Handle = Object.Kind == ObjectKind::Section ? OpenFileMappingW(Access, FALSE, Name)
                          : Object.Kind == ObjectKind::WriterLock ? OpenMutexW(Access, FALSE, Name) : OpenEventW(Access, FALSE, Name);
            const DWORD Error = Handle ? ERROR_SUCCESS : GetLastError();
            return std::make_pair(UniqueHandle(Handle), Error);
        };
        // (Asked for a producer's access: the objects' owner, which here is this process as their
        // creator, holds the standard rights whatever the DACL says.)
        for(const ObjectCase& Object : Objects)
        {
            SCOPED_TRACE(Object.Name);
            auto [Handle, Error] = OpenObject(Object, Object.Producer);
            EXPECT_FALSE(Handle);
            EXPECT_EQ(Error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }

        const std::vector<BYTE> User = Feed::ProcessUserSid();
        ASSERT_HRESULT_SUCCEEDED(Reader.GrantUser(User.data(), User.size()));
        EXPECT_EQ(Reader.State().UserKnown, 1u);
        // The owner is the creator's (this process's token owner).
        HANDLE Token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token));
        UniqueHandle OwnedToken(Token);
        alignas(8) BYTE OwnerBuffer[256];
        DWORD Length = 0;
        ASSERT_TRUE(GetTokenInformation(Token, TokenOwner, OwnerBuffer, sizeof(OwnerBuffer), &Length));
        const std::wstring Owner = Feed::SidText(static_cast<const SID*>(reinterpret_cast<TOKEN_OWNER*>(OwnerBuffer)->Owner));
        for(const ObjectCase& Object : Objects)
        {
            SCOPED_TRACE(Object.Name);
            auto [Handle, Error] = OpenObject(Object, Object.Producer);
            ASSERT_TRUE(Handle) << "error " << Error;
            const Feed::DescriptorEntries Entries = Feed::ReadObjectDescriptor(Handle.get());
            EXPECT_EQ(Entries.Owner, Owner);
            // (Wine keeps no SE_DACL_PROTECTED on a kernel object's descriptor: not checked here.)
            EXPECT_EQ(Entries.Dacl, ExpectedDacl(Object, CurrentUserText())) << Describe(Entries.Dacl);
            EXPECT_EQ(Entries.Sacl, ExpectedSacl) << Describe(Entries.Sacl);
        }
        // Only what a producer needs: a section mapped for execution or extended is refused. (The
        // standard rights are no test of it here: Wine gives them to the objects' owner.)
        auto [Wider, WiderError] = OpenObject(Objects[0], Objects[0].Producer | SECTION_MAP_EXECUTE | SECTION_EXTEND_SIZE);
        EXPECT_FALSE(Wider);
        EXPECT_EQ(WiderError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }

    TEST(FeedSecurity, OnlyWellFormedSidsOfTheirExactLengthAreTaken)
    {
        // Built from bytes: revision, sub-authority count, 6-byte authority, sub-authorities.
        auto Sid = [](BYTE Revision, BYTE Count, std::initializer_list<DWORD> SubAuthorities) {
            std::vector<BYTE> Bytes = { Revision, Count, 0, 0, 0, 0, 0, 5 };
            for(DWORD Value : SubAuthorities)
                for(int Shift = 0; Shift < 32; Shift += 8)
                    Bytes.push_back(static_cast<BYTE>(Value >> Shift));
            return Bytes;
        };
        const std::vector<BYTE> User = Feed::ProcessUserSid();
        const std::vector<BYTE> Largest = Sid(1, 15, { 21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1000 });
        struct Case
        {
            const char* What;
            std::vector<BYTE> Bytes;
            size_t Length;  // bytes given
            bool Taken;
        };
        const std::vector<Case> Cases = {
            { "this user", User, User.size(), true },
            { "a SID of 15 sub-authorities (the largest)", Largest, Largest.size(), true },
            { "local service", Sid(1, 1, { 19 }), 12, true },
            { "one byte short", User, User.size() - 1, false },
            { "one byte more", [&] { auto Longer = User; Longer.push_back(0); return Longer; }(), User.size() + 1, false },
            { "revision 2", Sid(2, 1, { 19 }), 12, false },
            { "16 sub-authorities", Sid(1, 16, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }), 68, false },
            { "a count claiming more than the data", Sid(1, 5, { 21 }), 12, false },
            { "the fixed part only, count 1", Sid(1, 1, {}), 8, false },
            { "shorter than the fixed part", Sid(1, 0, {}), 7, false },
            { "empty", {}, 0, false },
            { "longer than the largest SID", std::vector<BYTE>(SECURITY_MAX_SID_SIZE + 4, 1), SECURITY_MAX_SID_SIZE + 4, false },
        };
        const std::wstring Link = FeedTestKit::UniqueLink();
        Feed::FeedReader Reader;
        Reader.Open(Feed::LinkHash(Link));
        for(const Case& Each : Cases)
        {
            SCOPED_TRACE(Each.What);
            EXPECT_EQ(Feed::IsAcceptableSid(Each.Length ? Each.Bytes.data() : nullptr, Each.Length), Each.Taken);
            if(!Each.Taken)
            {
                EXPECT_EQ(Reader.GrantUser(Each.Bytes.data(), Each.Length), E_INVALIDARG);
            }
        }
        // Nothing refused changed anything: still nobody admitted.
        EXPECT_EQ(Reader.State().UserKnown, 0u);
        EXPECT_FALSE(FeedTestKit::RawSection(Link).IsOpen());
    }
}
