/*
 * Fills a record with an executable's file name and three named strings from its version block.
 * The running program's path goes through the same path-based read, which loads the block into one
 * buffer and searches it once per string. The lookups return pointers into that buffer, so each
 * text is copied out while the buffer lives.
 */
#include "ModuleVersion.h"

#include "Common/Error.h"

#include <windows.h>
#include <shlwapi.h>
#include <winver.h>

#include <iterator>
#include <vector>

namespace
{
    // The first (language, code page) pair of the translation table that holds Name with a
    // non-zero length gives its value.
    std::wstring StringValue(const std::vector<BYTE>& Block, const wchar_t* Name)
    {
        struct Translation
        {
            WORD Language;
            WORD CodePage;
        };
        void* TranslationData = nullptr;
        UINT TranslationSize = 0;
        if(!VerQueryValueW(Block.data(), L"\\VarFileInfo\\Translation", &TranslationData, &TranslationSize) || !TranslationData)
            return {};
        const auto* Translations = static_cast<const Translation*>(TranslationData);
        // The size is in bytes and a pair takes four, so 8 bytes give two passes.
        for(size_t Index = 0; Index < TranslationSize / sizeof(Translation); ++Index)
        {
            wchar_t SubBlock[256];
            // Language 0x0409 with code page 0x04b0 gives the key 040904b0; the zero padding is
            // part of its name.
            FormatTruncated(SubBlock, std::size(SubBlock), L"\\StringFileInfo\\%04x%04x\\%ls", Translations[Index].Language,
                            Translations[Index].CodePage, Name);
            void* Value = nullptr;
            UINT Length = 0;
            if(VerQueryValueW(Block.data(), SubBlock, &Value, &Length) && Value && Length > 0)
            {
                // The length counts the terminating zero, which is dropped.
                std::wstring Text(static_cast<const wchar_t*>(Value), Length);
                while(!Text.empty() && Text.back() == L'\0')
                    Text.pop_back();
                return Text;
            }
        }
        return {};
    }
}

ModuleVersion ModuleVersion::FromPath(const std::wstring& Path)
{
    ModuleVersion Version;
    // Set first, so that both early returns below still carry it.
    Version.FileName = PathFindFileNameW(Path.c_str());
    DWORD Handle = 0;
    const DWORD Size = GetFileVersionInfoSizeExW(0, Path.c_str(), &Handle);
    if(Size == 0)
        return Version;
    std::vector<BYTE> Block(Size);
    if(!GetFileVersionInfoExW(0, Path.c_str(), Handle, Size, Block.data()))
        return Version;
    // Each search walks the table afresh, so the three strings may come from different language
    // pairs.
    Version.GitLog = StringValue(Block, L"GitLog");
    Version.GitDescribe = StringValue(Block, L"GitDescribe");
    Version.Configuration = StringValue(Block, L"Configuration");
    return Version;
}

ModuleVersion ModuleVersion::OfExecutable()
{
    wchar_t Path[MAX_PATH];
    const DWORD Length = GetModuleFileNameW(nullptr, Path, static_cast<DWORD>(std::size(Path)));
    // A path that does not fit returns the buffer size, 260, and is refused; 259 characters still
    // pass.
    CHECK_LAST_ERROR(Length > 0 && Length < std::size(Path));
    return FromPath(Path);
}
